// The system services on Windows. See win32_system.h.
#include "platform/win32_system.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win32_internal.h"
#include "platform/windows_support.h"

namespace sv {

using win32::FileIdentity;
using win32::OwnForegroundWindow;
using win32::IdentityOf;
using win32::TitleOf;
using win32::Walked;

namespace {

HANDLE AsHandle(OsHandle handle) { return reinterpret_cast<HANDLE>(handle); }
OsHandle AsOsHandle(HANDLE handle) { return reinterpret_cast<OsHandle>(handle); }

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// Seconds since 1970 UTC, taken from the calendar fields of a UTC file time.
// The count is kept in 64 bits, so times after January 2038 stay right.
std::int64_t SecondsOf(const FILETIME& time) {
  SYSTEMTIME fields = {};
  if (!FileTimeToSystemTime(&time, &fields)) return 0;
  return DaysFromCivil(fields.wYear, fields.wMonth, fields.wDay) * 86400 +
         fields.wHour * 3600 + fields.wMinute * 60 + fields.wSecond;
}

void TakeEntry(const WIN32_FIND_DATAA& data, FolderEntry* entry) {
  entry->name = data.cFileName;
  entry->time = SecondsOf(data.ftLastWriteTime);
}

// The windows that AskUser disabled for the time of its box.
struct DisabledWindows {
  HWND foreground;
  DWORD thread;
  std::vector<HWND> windows;
};

BOOL CALLBACK DisableThreadWindow(HWND window, LPARAM context) {
  auto* state = reinterpret_cast<DisabledWindows*>(context);
  if (GetWindowThreadProcessId(window, nullptr) == state->thread && IsWindowVisible(window) &&
      IsWindowEnabled(window) && window != state->foreground) {
    EnableWindow(window, FALSE);
    state->windows.push_back(window);
  }
  return TRUE;
}

// EnumWindows hands the top-level windows from the top of the stack down.
BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  reinterpret_cast<std::vector<void*>*>(context)->push_back(window);
  return TRUE;
}

// Windows' ANSI file calls refuse a path whose full form reaches MAX_PATH
// (260 characters, 248 for a new folder), however short the path that the
// programs give: a Diablo II folder deep among the player's folders meets
// that limit first in the long, readable names of the kept folder. Such a
// path goes to the wide call in its extended-length form ("\\?\" and the
// full path, up to 32,767 characters); every other path goes to the ANSI
// call as it always has.
constexpr DWORD kAnsiPathLimit = MAX_PATH - 12;

std::wstring Widened(const std::string& path) {
  const int count = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (count <= 0) return L"";
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], count);
  wide.resize(static_cast<std::size_t>(count - 1));
  return wide;
}

// The extended-length form of a path whose full form is too long for the
// ANSI calls; "" for any other.
std::wstring ExtendedPath(const std::string& path) {
  if (path.empty()) return L"";
  const std::wstring wide = Widened(path);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0 || needed <= kAnsiPathLimit) return L"";
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
  if (length == 0 || length >= needed) return L"";
  full.resize(length);
  if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The file calls of the services, each reaching a long path as above.
DWORD GetFileAttributesAt(const std::string& path) {
  const std::wstring extended = ExtendedPath(path);
  return extended.empty() ? GetFileAttributesA(path.c_str()) : GetFileAttributesW(extended.c_str());
}

BOOL SetFileAttributesAt(const std::string& path, DWORD attributes) {
  const std::wstring extended = ExtendedPath(path);
  return extended.empty() ? SetFileAttributesA(path.c_str(), attributes)
                          : SetFileAttributesW(extended.c_str(), attributes);
}

BOOL DeleteFileAt(const std::string& path) {
  const std::wstring extended = ExtendedPath(path);
  return extended.empty() ? DeleteFileA(path.c_str()) : DeleteFileW(extended.c_str());
}

BOOL CreateDirectoryAt(const std::string& path) {
  const std::wstring extended = ExtendedPath(path);
  return extended.empty() ? CreateDirectoryA(path.c_str(), nullptr)
                          : CreateDirectoryW(extended.c_str(), nullptr);
}

HANDLE CreateFileAt(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  const std::wstring extended = ExtendedPath(path);
  return extended.empty()
             ? CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr)
             : CreateFileW(extended.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// A search; the entry it finds is handed back in the ANSI form.
HANDLE FindFirstFileAt(const std::string& path, WIN32_FIND_DATAA* data) {
  const std::wstring extended = ExtendedPath(path);
  if (extended.empty()) return FindFirstFileA(path.c_str(), data);
  WIN32_FIND_DATAW wide;
  HANDLE search = FindFirstFileW(extended.c_str(), &wide);
  if (search == INVALID_HANDLE_VALUE) return search;
  data->dwFileAttributes = wide.dwFileAttributes;
  data->ftCreationTime = wide.ftCreationTime;
  data->ftLastAccessTime = wide.ftLastAccessTime;
  data->ftLastWriteTime = wide.ftLastWriteTime;
  data->nFileSizeHigh = wide.nFileSizeHigh;
  data->nFileSizeLow = wide.nFileSizeLow;
  if (WideCharToMultiByte(CP_ACP, 0, wide.cFileName, -1, data->cFileName, sizeof data->cFileName, nullptr,
                          nullptr) == 0) {
    data->cFileName[0] = '\0';
  }
  data->cAlternateFileName[0] = '\0';
  return search;
}

// Whether the programs run on Wine, whose rules differ where noted.
bool OnWine() {
  static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Two paths: both go to the wide call when either is too long.
BOOL MoveFileAt(const std::string& source, const std::string& target, DWORD flags) {
  std::wstring from = ExtendedPath(source);
  std::wstring to = ExtendedPath(target);
  if (from.empty() && to.empty()) {
    return flags == 0 ? MoveFileA(source.c_str(), target.c_str())
                      : MoveFileExA(source.c_str(), target.c_str(), flags);
  }
  if (from.empty()) from = Widened(source);
  if (to.empty()) to = Widened(target);
  return flags == 0 ? MoveFileW(from.c_str(), to.c_str()) : MoveFileExW(from.c_str(), to.c_str(), flags);
}

}  // namespace

namespace win32 {

HWND OwnForegroundWindow() {
  HWND foreground = GetForegroundWindow();
  DWORD process = 0;
  if (foreground != nullptr) GetWindowThreadProcessId(foreground, &process);
  return process == GetCurrentProcessId() ? foreground : nullptr;
}

// A window the walk hands out (see win32_internal.h).
bool Walked(HWND window) {
  const LONG style = GetWindowLongA(window, GWL_STYLE);
  const LONG ex_style = GetWindowLongA(window, GWL_EXSTYLE);
  return (style & WS_VISIBLE) != 0 && (ex_style & WS_EX_TOOLWINDOW) == 0;
}

std::string TitleOf(HWND window) {
  char title[256];
  const int length = GetWindowTextA(window, title, sizeof title);
  return length > 0 ? std::string(title, static_cast<std::size_t>(length)) : std::string();
}

namespace {

// Wine makes a drive's serial number up from its letter once its mount
// manager runs, and gives 0 before: the same folder shows other serials
// through two drive letters, and may through one. Its file index is the
// folder's inode, which alone tells folders apart; two on different file
// systems may share one, and their programs then only take turns.
bool SerialsTellVolumes() {
  static const bool wine =
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  return !wine;
}

// FILE_ID_INFO and its class number (FileIdInfo, 18) of Windows 8, which
// the XP headers lack.
constexpr int kFileIdInfoClass = 18;
struct FileIdInfo {
  ULONGLONG volume_serial;
  BYTE file_id[16];
};

// The identity of an open file or folder. ReFS (a Dev Drive among them)
// numbers its files with 128 bits, of which GetFileInformationByHandle gives
// a part that need not tell two files apart; FileIdInfo gives the whole id
// and a 64-bit volume serial. Windows 8 and later answer it
// (GetFileInformationByHandleEx came with Vista, FileIdInfo with 8);
// before, and where it is refused, the older call.
bool IdentityOfOpen(HANDLE file, FileIdentity* identity) {
  using ByHandleEx = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
  static const auto by_handle_ex = reinterpret_cast<ByHandleEx>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx")));
  FileIdInfo id = {};
  if (by_handle_ex != nullptr && by_handle_ex(file, kFileIdInfoClass, &id, sizeof id)) {
    identity->volume = SerialsTellVolumes() ? id.volume_serial : 0;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (int i = 0; i < 8; ++i) low |= std::uint64_t{id.file_id[i]} << (8 * i);
    for (int i = 0; i < 8; ++i) high |= std::uint64_t{id.file_id[8 + i]} << (8 * i);
    identity->index = low;
    identity->index_high = high;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(file, &information)) return false;
  identity->volume = SerialsTellVolumes() ? information.dwVolumeSerialNumber : 0;
  identity->index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  identity->index_high = 0;
  return true;
}

// What an identity is read through: only the attributes, so no rights are
// needed beyond seeing the file; a folder opens with backup semantics.
constexpr DWORD kIdentityShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool IdentityOf(const std::string& path, FileIdentity* identity) {
  std::string name = path;
  // "..\" names the folder itself; "C:\" keeps its separator (without it,
  // it would name that drive's current folder).
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/') &&
         name[name.size() - 2] != ':') {
    name.pop_back();
  }
  ScopedHandle file(CreateFileAt(name, FILE_READ_ATTRIBUTES, kIdentityShare, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS));
  return file.Valid() && IdentityOfOpen(file.Get(), identity);
}

bool IdentityOf(const std::wstring& path, FileIdentity* identity) {
  ScopedHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kIdentityShare, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.Valid() && IdentityOfOpen(file.Get(), identity);
}

}  // namespace win32

// See win32_system.h. Windows gives 5 for lasting refusals and for passing
// ones alike, so it is asked which, with a few cheap calls made on the
// failure path only.
// - No attributes, with 5: the file was deleted while another program still
//   has it open (delete pending, what a scanner that shares delete leaves for
//   a moment). It passes.
// - No file there at all (2, 3): the folder refused to create it (a folder
//   the player may not write: "Program Files" without administrator rights).
//   Lasting.
// - A read-only file or a folder: lasting. The launcher clears a read-only
//   original itself, and must not wait first.
// - A file that another program has open (a scanner that does not share
//   delete, refusing a delete or a replace): it passes. Told by opening the
//   file for reading without any sharing, which fails with 32 while any other
//   handle reads, writes or deletes it, and is closed again at once.
// - A file nobody has open: its own or its folder's permissions refuse us.
//   Lasting.
bool AccessDeniedPasses(const std::string& file, bool* read_only) {
  const DWORD attributes = GetFileAttributesAt(file);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD why = GetLastError();
    return why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) *read_only = true;
  if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) return false;
  HANDLE probe = CreateFileAt(file, GENERIC_READ, 0, OPEN_EXISTING);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD why = GetLastError();
    return why == ERROR_SHARING_VIOLATION || why == ERROR_LOCK_VIOLATION;
  }
  CloseHandle(probe);
  // Nobody has it open for its data. The search indexer and some scanners
  // open a file for its attributes only, and such an open takes no part in
  // sharing, so the probe above does not see it; yet a file with any handle
  // open cannot be replaced by a rename, and Windows says 5. A file that we
  // may delete (an open asking for DELETE succeeds) was then refused by such
  // a holder, which lets go: held. One we may not delete is the permissions.
  // Wine never refuses for such a holder, and its DELETE open does not ask
  // the permissions that refused: there, this is the permissions.
  if (OnWine()) return false;
  ScopedHandle deletable(CreateFileAt(file, DELETE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      OPEN_EXISTING));
  return deletable.Valid();
}

namespace {

// What a refused file operation met. Another program holding the file for
// now is worth another try: a sharing violation (32: it is open without the
// sharing we ask for, as a virus scanner, the indexer or a sync tool opens a
// file just written), a lock violation (33), or an access denied (5) that
// AccessDeniedPasses finds passing for each of `files`; none given: 5 is held
// (a folder renamed while another program has a file in it open).
OsError Met(DWORD code, std::initializer_list<const std::string*> files = {}) {
  OsError error{static_cast<std::uint32_t>(code == 0 ? ERROR_GEN_FAILURE : code), false};
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
    error.held = true;
  } else if (code == ERROR_ACCESS_DENIED) {
    error.held = true;
    for (const std::string* file : files) {
      if (!AccessDeniedPasses(*file, &error.read_only)) error.held = false;
    }
  }
  return error;
}

// TOKEN_INFORMATION_CLASS values of Vista, which the XP headers lack.
constexpr int kTokenElevation = 20;
constexpr int kTokenVirtualizationEnabled = 24;

// One DWORD of the process token, or "unknown" where this Windows (XP, or
// Wine) does not answer the question.
std::string TokenFlag(HANDLE token, int which, const char* yes, const char* no) {
  DWORD value = 0;
  DWORD size = 0;
  if (token == nullptr ||
      !GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(which), &value,
                           sizeof value, &size)) {
    return "unknown";
  }
  return value != 0 ? yes : no;
}

}  // namespace

std::int64_t Win32System::PathSize(const std::string& path) {
  if (path.empty()) return kPathAbsent;
  if ((path.size() == 2 || path.size() == 3) && path[1] == ':') {
    std::string root = path.size() == 2 ? path + "\\" : path;
    UINT type = GetDriveTypeA(root.c_str());
    return type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR ? kPathAbsent : kPathIsFolder;
  }
  std::string look = path;
  if (look.back() == '\\') look.pop_back();
  WIN32_FIND_DATAA data;
  ScopedFindHandle search(FindFirstFileAt(look, &data));
  if (!search.Valid()) {
    last_ = Met(GetLastError());
    return kPathAbsent;
  }
  Succeeded();
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return kPathIsFolder;
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) + data.nFileSizeLow;
}

// A copy straight onto the target would leave a short file under the
// target's name when it is killed or the disk fills up. The copy is written
// beside it instead, given the source's last-write time and flushed through
// the one handle that wrote it, and only then renamed over the target in one
// step. The temporary copy is never opened a second time: an on-access
// scanner opens a freshly written file as soon as its writer lets go, and a
// second open for the flush would be refused by that hold.
//
// A file another program holds for a moment is ridden over where it stands,
// step by step, under one HeldRetry for the whole copy: a scanner that opens
// the temporary copy as soon as it is written holds up the rename, and
// copying the whole file again would only wake it once more. A temporary
// name that stays held (a leftover another program keeps open) is passed
// over for a spare name beside it, so it never blocks the copies to this
// target.
bool Win32System::CopyOver(const std::string& source, const std::string& target) {
  HeldRetry retry;
  copy_source_ = source;
  copy_target_ = target;
  copy_line_.reset();
  const std::string first = CopyTempPath(target);
  // A copy killed before its rename may have left a read-only file, which a
  // new copy could not be written over.
  SetFileAttributesAt(first, FILE_ATTRIBUTE_NORMAL);
  std::string temp;
  bool ok = WriteTemp(source, target, retry, &temp) && ReplaceTarget(temp, target, retry);
  last_retry_ = retry.report();
  if (copy_line_) window_.Show(*copy_line_);
  if (!ok) {
    const OsError failed = last_;
    if (!temp.empty()) {
      SetFileAttributesAt(temp, FILE_ATTRIBUTE_NORMAL);
      DeleteFileAt(temp);
    }
    last_ = failed;
    return false;
  }
  // The leftovers beside the target go as the first name's has gone: the
  // held one this copy passed over, if it is free by now, and spare names
  // an earlier copy left. One look tells whether there is any, so a copy
  // with none beside it makes no other call.
  WIN32_FIND_DATAA found;
  if (temp != first || ScopedFindHandle(FindFirstFileAt(first + "?", &found)).Valid()) {
    for (int spare = 0; spare <= kSpareCopyNames; ++spare) {
      const std::string name = CopyTempName(target, spare);
      if (name == temp) continue;
      SetFileAttributesAt(name, FILE_ATTRIBUTE_NORMAL);
      DeleteFileAt(name);
    }
  }
  return Succeeded();
}

namespace {

// The attributes a copy takes over from its source, read-only included, as
// CopyFile carries them; FILE_ATTRIBUTE_NORMAL when none is left. The handle
// that creates a read-only file may still write it.
DWORD CopiedAttributes(DWORD source) {
  const DWORD kept = source & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  return kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept;
}

constexpr DWORD kCopyChunk = 1u << 20;

// Reads the source in chunks and writes them, gives the copy the source's
// last-write time once the last byte is written, and flushes: the bytes and
// the time reach the disk before the copy takes the target's name. 0, or
// the error that stopped it (a full disk).
DWORD CopyBytes(HANDLE from, HANDLE to, const FILETIME& written) {
  std::vector<char> chunk(kCopyChunk);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, chunk.data(), kCopyChunk, &got, nullptr)) return GetLastError();
    if (got == 0) break;
    const char* bytes = chunk.data();
    while (got > 0) {
      DWORD put = 0;
      if (!WriteFile(to, bytes, got, &put, nullptr)) return GetLastError();
      if (put == 0) return ERROR_WRITE_FAULT;
      bytes += put;
      got -= put;
    }
  }
  if (!SetFileTime(to, nullptr, nullptr, &written) || !FlushFileBuffers(to)) return GetLastError();
  return 0;
}

}  // namespace

bool Win32System::WriteTemp(const std::string& source, const std::string& target, HeldRetry& retry,
                            std::string* temp) {
  HANDLE opened;
  for (;;) {
    // Shared with other readers, as CopyFile opens its source.
    opened = CreateFileAt(source, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (opened != INVALID_HANDLE_VALUE) break;
    last_ = Met(GetLastError(), {&source});
    // Only a refusal by a read-only target is worth clearing it for.
    last_.read_only = false;
    // Held, it is the source that another program holds (a sync tool).
    last_.held_source = last_.held;
    if (!AgainForCopy(retry)) return false;
  }
  ScopedHandle from(opened);
  BY_HANDLE_FILE_INFORMATION about;
  if (!GetFileInformationByHandle(from.Get(), &about)) {
    last_ = Met(GetLastError());
    last_.held = false;
    return false;
  }
  const DWORD attributes = CopiedAttributes(about.dwFileAttributes);
  for (;;) {
    for (int spare = 0; spare <= kSpareCopyNames; ++spare) {
      const std::string name = CopyTempName(target, spare);
      if (spare > 0) SetFileAttributesAt(name, FILE_ATTRIBUTE_NORMAL);
      ScopedHandle to(CreateFileAt(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, attributes));
      if (to.Valid()) {
        // From here on a failure (a full disk) leaves a part under this
        // name, which the caller takes away.
        *temp = name;
        const DWORD failed = CopyBytes(from.Get(), to.Get(), about.ftLastWriteTime);
        if (failed == 0) return Succeeded();
        last_ = Met(failed);
        last_.held = false;
        return false;
      }
      last_ = Met(GetLastError(), {&name});
      last_.read_only = false;
      // Only a held name is worth passing over; a missing folder or a
      // refusal fails the same under every name.
      if (!last_.held) return false;
    }
    if (!AgainForCopy(retry)) return false;
  }
}

bool Win32System::ReplaceTarget(const std::string& temp, const std::string& target,
                                HeldRetry& retry) {
  for (;;) {
    // Fails, like CopyFileA, on a read-only target, one in use or a folder.
    if (MoveFileAt(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Succeeded();
    }
    last_ = Met(GetLastError(), {&target});
    if (!AgainForCopy(retry)) return false;
  }
}

bool Win32System::AgainForCopy(HeldRetry& retry) {
  Progress shown;
  if (last_.held && !copy_line_ && window_.Working(&shown)) {
    window_.Show(HeldProgress(shown, last_.held_source ? copy_source_ : copy_target_));
    copy_line_ = shown;
  }
  return retry.Again(*this, last_);
}

bool Win32System::MovePath(const std::string& source, const std::string& target) {
  if (MoveFileAt(source, target, 0)) return Succeeded();
  // A folder renamed while another program has a file in it open gives 5
  // for as long as it does: held, like a file.
  last_ = Met(GetLastError());
  return false;
}

bool Win32System::DeleteOneFile(const std::string& path) { return DeleteFileAt(path) != FALSE; }

// A delete is done only when the file is gone. Wine's DeleteFileA, in a
// folder the player may not write (a system-wide install, Program Files in
// a Wine prefix), reports success and leaves the file; trusted, it would
// send the launch on with an original still in place. A file still there
// after a reported success is refused as a folder without write permission
// is on Windows: access denied, which no wait cures. A file that another
// program still has open goes once that program lets go (delete pending),
// as on Windows: Windows shows it as without attributes, Wine as present
// but open elsewhere; both are done.
bool Win32System::RemoveFile(const std::string& path) {
  if (!DeleteOneFile(path)) {
    last_ = Met(GetLastError(), {&path});
    return false;
  }
  const DWORD attributes = GetFileAttributesAt(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return Succeeded();
  ScopedHandle probe(CreateFileAt(path, GENERIC_READ, 0, OPEN_EXISTING));
  if (!probe.Valid()) {
    const DWORD why = GetLastError();
    if (why == ERROR_SHARING_VIOLATION || why == ERROR_LOCK_VIOLATION || why == ERROR_FILE_NOT_FOUND ||
        why == ERROR_PATH_NOT_FOUND) {
      return Succeeded();
    }
  }
  last_ = OsError{ERROR_ACCESS_DENIED, false};
  last_.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return false;
}

// Puts the read-only attribute on (`on`) or takes it off a file, keeping its
// other attributes; a file already so is left alone.
bool Win32System::ChangeReadOnly(const std::string& path, bool on) {
  const DWORD attributes = GetFileAttributesAt(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    last_ = Met(GetLastError());
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    last_ = OsError{ERROR_ACCESS_DENIED, false};
    return false;
  }
  if (((attributes & FILE_ATTRIBUTE_READONLY) != 0) == on) return Succeeded();
  // FILE_ATTRIBUTE_NORMAL is valid only alone, and a file left with no
  // attribute at all must be given it.
  DWORD wanted = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  if (on) wanted |= FILE_ATTRIBUTE_READONLY;
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (SetFileAttributesAt(path, wanted)) return Succeeded();
  // Sharing never stops an attribute change: a 5 here is the permissions,
  // unless the file went delete pending meanwhile.
  last_ = Met(GetLastError(), {&path});
  return false;
}

bool Win32System::ClearReadOnly(const std::string& path) { return ChangeReadOnly(path, false); }

bool Win32System::SetReadOnly(const std::string& path) { return ChangeReadOnly(path, true); }

bool Win32System::MakeFolder(const std::string& path) {
  std::string cut = path;
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\\' || cut.back() == '/')) {
    cut.pop_back();
  }
  if (cut.empty()) {
    last_ = OsError{ERROR_PATH_NOT_FOUND, false};
    return false;
  }
  if (CreateDirectoryAt(cut)) return Succeeded();
  last_ = Met(GetLastError());
  last_.held = false;
  return false;
}

std::int64_t Win32System::ModifiedTime(const std::string& path) {
  WIN32_FIND_DATAA data;
  ScopedFindHandle search(FindFirstFileAt(path, &data));
  if (!search.Valid()) {
    last_ = Met(GetLastError());
    return 0;
  }
  Succeeded();
  return SecondsOf(data.ftLastWriteTime);
}

OsHandle Win32System::FindFirst(const std::string& search, FolderEntry* entry) {
  WIN32_FIND_DATAA data;
  HANDLE handle = FindFirstFileAt(search, &data);
  if (handle == INVALID_HANDLE_VALUE) return kNoHandle;
  TakeEntry(data, entry);
  return AsOsHandle(handle);
}

bool Win32System::FindNext(OsHandle search, FolderEntry* entry) {
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(AsHandle(search), &data)) return false;
  TakeEntry(data, entry);
  return true;
}

void Win32System::FindClose(OsHandle search) { ::FindClose(AsHandle(search)); }

OsHandle Win32System::FileOpenForUpdate(const std::string& path) {
  HANDLE file = CreateFileAt(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    last_ = Met(GetLastError(), {&path});
    return kNoHandle;
  }
  Succeeded();
  return AsOsHandle(file);
}

OsHandle Win32System::FileOpenForReading(const std::string& path) {
  HANDLE file =
      CreateFileAt(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    last_ = Met(GetLastError(), {&path});
    return kNoHandle;
  }
  Succeeded();
  return AsOsHandle(file);
}

std::int64_t Win32System::FileRead(OsHandle file, void* buffer, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(AsHandle(file), buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return got;
}

bool Win32System::FileWrite(OsHandle file, const void* buffer, std::size_t size) {
  const char* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    DWORD put = 0;
    if (!WriteFile(AsHandle(file), bytes, static_cast<DWORD>(size), &put, nullptr) || put == 0) {
      return false;
    }
    bytes += put;
    size -= put;
  }
  return true;
}

bool Win32System::FileSeek(OsHandle file, std::int64_t position) {
  LONG high = static_cast<LONG>(position >> 32);
  DWORD low = SetFilePointer(AsHandle(file), static_cast<LONG>(position & 0xFFFFFFFF), &high,
                             FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

void Win32System::FileClose(OsHandle file) { CloseHandle(AsHandle(file)); }

std::string Win32System::CommandLine() {
  const char* line = GetCommandLineA();
  return line == nullptr ? "" : line;
}

int Win32System::AskUser(const std::string& title, const std::string& text, int buttons) {
  // The working window is gone before the box shows: the box alone asks.
  HideProgress();
  HWND foreground = GetForegroundWindow();
  HWND owner = OwnForegroundWindow();

  DisabledWindows disabled{foreground, GetCurrentThreadId(), {}};
  EnumWindows(DisableThreadWindow, reinterpret_cast<LPARAM>(&disabled));
  // In front of the player's windows even where the foreground lock keeps
  // this program out of the foreground (BoxStyle).
  int answer = MessageBoxA(owner, text.c_str(), title.c_str(), BoxStyle(buttons));
  for (HWND window : disabled.windows) EnableWindow(window, TRUE);
  return answer;
}

// The walk takes the whole list of top-level windows at its start and looks
// at each one only when it hands out its title. A walk that went from window
// to window (GetWindow with GW_HWNDNEXT) would end at a window closed while
// the walk stood on it, and miss every window below: a game window could
// then go uncounted while a cheat tool or another launcher closes a window.
// A window closed before its turn reads as invisible and untitled, and is
// passed over.
std::string Win32System::NextWindowTitle() {
  if (!walking_) {
    walk_windows_.clear();
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&walk_windows_));
    walk_next_ = 0;
    walking_ = true;
  }
  while (walk_next_ < walk_windows_.size()) {
    HWND window = static_cast<HWND>(walk_windows_[walk_next_++]);
    if (!Walked(window)) continue;
    std::string title = TitleOf(window);
    if (title.empty()) continue;
    return title;
  }
  walking_ = false;
  walk_windows_.clear();
  return "";
}

std::string Win32System::FileDateStamp(const std::string& path) {
  FILETIME written = {};
  FILETIME local = {};
  SYSTEMTIME fields = {};
  ScopedHandle file(CreateFileAt(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  if (file.Valid()) {
    Succeeded();
    GetFileTime(file.Get(), nullptr, nullptr, &written);
  } else {
    last_ = Met(GetLastError(), {&path});
  }
  // A step that fails leaves its output cleared.
  if (!FileTimeToLocalFileTime(&written, &local)) local = FILETIME{};
  if (!FileTimeToSystemTime(&local, &fields)) fields = SYSTEMTIME{};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02u/%02u/%u", static_cast<unsigned>(fields.wMonth % 100),
                static_cast<unsigned>(fields.wDay % 100), static_cast<unsigned>(fields.wYear));
  return stamp;
}

std::string Win32System::ErrorText(std::uint32_t code) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  std::string line(text, length);
  // One line: the system's text ends with ".\r\n", sometimes with a blank.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
  if (line.empty()) line = "Unknown error " + std::to_string(code);
  return line;
}

void Win32System::Pause(std::uint32_t milliseconds) { Sleep(milliseconds); }

// GetTickCount64 came with Vista; the 32-bit count, which every Windows has,
// is carried into 64 bits here. It wraps every 49.7 days, and the programs
// read the clock far more often than that: the watch reads it after each of
// its waits, none longer than the interval store's 24.8 days.
std::uint64_t Win32System::SteadyMilliseconds() {
  const std::uint32_t now = GetTickCount();
  if (now < tick_last_) tick_wraps_ += std::uint64_t{1} << 32;
  tick_last_ = now;
  return tick_wraps_ + now;
}

Win32System::~Win32System() {
  ReleaseInstallationLock();
  MarkGame("", false);
}

void Win32System::ShowProgress(const Progress& progress) { window_.Show(progress); }

void Win32System::HideProgress() { window_.Hide(); }

namespace {

// The installation lock's access for every program of the session: wait on
// it and take it (SYNCHRONIZE), let go of it (MUTEX_MODIFY_STATE), whoever
// made it. Without it, a mutex that an elevated launcher made (the guide's
// advice under Program Files) gets the default rights of an elevated
// program, and one that is not elevated could never take it.
constexpr DWORD kLockAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;
constexpr char kLockSecurity[] = "D:(A;;0x00100001;;;WD)";
static_assert(kLockAccess == 0x00100001, "the descriptor grants the rights the lock is opened with");

// Opens the named mutex with only the rights the lock needs, making it with
// the descriptor above when it is not there yet; nullptr when Windows
// refuses (last_error then says why).
HANDLE OpenOrMakeLock(const std::string& name, DWORD* last_error) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    HANDLE lock = OpenMutexA(kLockAccess, FALSE, name.c_str());
    if (lock != nullptr) return lock;
    *last_error = GetLastError();
    if (*last_error != ERROR_FILE_NOT_FOUND) return nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kLockSecurity, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      *last_error = GetLastError();
      return nullptr;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    lock = CreateMutexA(&attributes, FALSE, name.c_str());
    *last_error = GetLastError();
    LocalFree(descriptor);
    if (lock != nullptr) return lock;
    // Made by another program between the two calls: CreateMutexA asks an
    // existing mutex for every right, which the descriptor does not give.
    if (*last_error != ERROR_ACCESS_DENIED) return nullptr;
  }
  return nullptr;
}

}  // namespace

// A named mutex in the global namespace, named from the game folder's
// identity: every program of one installation meets on it, however it
// reached the folder, elevated or not, and whichever account of the PC runs
// it (fast user switching, Remote Desktop); two installations never do. A
// mutex, unlike a file mapping, needs no privilege to be made there. Windows
// gives a mutex whose owner ended without releasing it to a program waiting
// on it as abandoned: taken over. With no program waiting or keeping it
// open, the mutex is gone with its owner's last handle, and the next taker
// makes it anew: free.
LockTaken Win32System::TakeInstallationLock(const std::string& game_folder,
                                            std::uint32_t milliseconds) {
  if (lock_held_) return LockTaken::kTaken;
  FileIdentity folder;
  if (!IdentityOf(game_folder, &folder)) {
    last_ = Met(GetLastError());
    return LockTaken::kFailed;
  }
  const std::string name = "Global\\" + InstallationLockName(folder.volume, folder.index);
  if (lock_ != nullptr && name != lock_name_) ReleaseInstallationLock();
  if (lock_ == nullptr) {
    lock_name_ = name;
    DWORD error = 0;
    lock_ = OpenOrMakeLock(name, &error);
    if (lock_ == nullptr) {
      last_ = OsError{error == 0 ? static_cast<std::uint32_t>(ERROR_GEN_FAILURE) : error, false};
      return LockTaken::kFailed;
    }
  }
  switch (WaitForSingleObject(static_cast<HANDLE>(lock_), milliseconds)) {
    case WAIT_OBJECT_0:
      lock_held_ = true;
      return LockTaken::kTaken;
    case WAIT_ABANDONED:
      lock_held_ = true;
      return LockTaken::kTakenOver;
    case WAIT_TIMEOUT:
      return LockTaken::kTimedOut;
    default:
      break;
  }
  last_ = OsError{GetLastError(), false};
  CloseHandle(static_cast<HANDLE>(lock_));
  lock_ = nullptr;
  return LockTaken::kFailed;
}

namespace {

// The name of the game mark of the game folder: beside the lock's, in the
// global namespace; "" when the folder cannot be found.
std::string GameMarkName(const std::string& game_folder) {
  FileIdentity folder;
  if (!IdentityOf(game_folder, &folder)) return "";
  return "Global\\" + InstallationLockName(folder.volume, folder.index) + "-game";
}

}  // namespace

// The mark is a named event that exists for as long as one program has it
// open: Windows closes a program's handles when it ends or is killed, and
// the name is gone with the last of them. Nothing ever waits on it.
void Win32System::MarkGame(const std::string& game_folder, bool running) {
  if (!running) {
    if (mark_ != nullptr) CloseHandle(static_cast<HANDLE>(mark_));
    mark_ = nullptr;
    return;
  }
  if (mark_ != nullptr) return;
  const std::string name = GameMarkName(game_folder);
  if (name.empty()) return;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(kLockSecurity, SDDL_REVISION_1, &descriptor,
                                                           nullptr)) {
    attributes.lpSecurityDescriptor = descriptor;
  }
  HANDLE mark = CreateEventA(&attributes, TRUE, FALSE, name.c_str());
  if (descriptor != nullptr) LocalFree(descriptor);
  // Made by another account's program: opened with the right it grants.
  if (mark == nullptr) mark = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  mark_ = mark;
}

bool Win32System::GameMarked(const std::string& game_folder) {
  if (mark_ != nullptr) return true;
  const std::string name = GameMarkName(game_folder);
  if (name.empty()) return false;
  HANDLE mark = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  if (mark != nullptr) {
    CloseHandle(mark);
    return true;
  }
  // Not there; any other refusal (another account's mark) is one.
  return GetLastError() != ERROR_FILE_NOT_FOUND;
}

void Win32System::ReleaseInstallationLock() {
  if (lock_ == nullptr) return;
  if (lock_held_) ReleaseMutex(static_cast<HANDLE>(lock_));
  lock_held_ = false;
  CloseHandle(static_cast<HANDLE>(lock_));
  lock_ = nullptr;
}

std::string Win32System::LocalTime() {
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
}

std::string Win32System::FullPath(const std::string& path) {
  char full[MAX_PATH * 2];
  DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return path;
  return std::string(full, length);
}

// Whether the programs run elevated, and whether Windows redirects their
// writes below protected folders (UAC file virtualization): the two facts
// that decide which files a launch sees. Windows XP has neither and answers
// neither question.
std::string Win32System::ProcessFacts() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) token = nullptr;
  std::string facts = "elevated: " + TokenFlag(token, kTokenElevation, "yes", "no") +
                      "; file virtualization: " +
                      TokenFlag(token, kTokenVirtualizationEnabled, "on", "off");
  if (token != nullptr) CloseHandle(token);
  return facts;
}

namespace {

// Whether this process may add a file to `folder`, by the folder's own
// security descriptor checked against our token: the filtered token of a
// player without administrator rights, its Administrators group for deny
// only, and its integrity level. Nothing is written. -1 where it cannot be
// told.
int MayAddFile(const std::string& folder) {
  DWORD size = 0;
  const SECURITY_INFORMATION wanted =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  GetFileSecurityA(folder.c_str(), wanted, nullptr, 0, &size);
  if (size == 0) return -1;
  std::vector<char> descriptor(size);
  if (!GetFileSecurityA(folder.c_str(), wanted, descriptor.data(), size, &size)) return -1;
  HANDLE process_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process_token)) return -1;
  ScopedHandle token(process_token);
  HANDLE checked = nullptr;
  if (!DuplicateToken(token.Get(), SecurityImpersonation, &checked)) return -1;
  ScopedHandle impersonation(checked);
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  DWORD desired = FILE_ADD_FILE;
  MapGenericMask(&desired, &mapping);
  PRIVILEGE_SET privileges = {};
  DWORD privileges_size = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  if (!AccessCheck(descriptor.data(), impersonation.Get(), desired, &mapping, &privileges,
                   &privileges_size, &granted, &allowed)) {
    return -1;
  }
  return allowed ? 1 : 0;
}

}  // namespace

// Windows redirects a write into a folder only when the process runs with
// file virtualization on (a 32-bit program without administrator rights and
// without requestedExecutionLevel, as ours are) and the folder itself would
// refuse it. Both are asked without writing: the token, and the folder's
// permissions against it. A folder Windows answers nothing about (XP, a
// Wine that has no virtualization) is not redirected.
bool Win32System::WritesVirtualized(const std::string& folder) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const bool virtualizing = TokenFlag(token, kTokenVirtualizationEnabled, "on", "off") == "on";
  CloseHandle(token);
  if (!virtualizing) return false;
  std::string name = folder;
  if (name.empty()) name = ".";
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/') && name[name.size() - 2] != ':') {
    name.pop_back();
  }
  return MayAddFile(name) == 0;
}

bool Win32System::AppendToFile(const std::string& path, const std::string& text) {
  // Shared for reading, writing and deleting: a second program writing the
  // same log, or a reader, never stops a line.
  ScopedHandle file(CreateFileAt(path, FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS));
  if (!file.Valid()) {
    last_ = Met(GetLastError(), {&path});
    return false;
  }
  const char* bytes = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD put = 0;
    if (!WriteFile(file.Get(), bytes, static_cast<DWORD>(left), &put, nullptr) || put == 0) {
      last_ = Met(GetLastError());
      last_.held = false;
      return false;
    }
    bytes += put;
    left -= put;
  }
  return Succeeded();
}

}  // namespace sv
