// The Windows services for files and folders: a path's size, a move, a
// delete, the read-only attribute, a new folder, a file's time, the folder
// scans, the data files read and written through a handle, a line appended
// to a log, and a file's date stamp; the copy is win32_copy.cc's. Calls:
// FindFirstFile, FindNextFileA, FindClose, GetDriveTypeA, MoveFile,
// DeleteFile, GetFileAttributes, SetFileAttributes, CreateDirectory,
// CreateFile, ReadFile, WriteFile, SetFilePointer, CloseHandle, GetFileTime,
// FileTimeToSystemTime and FileTimeToLocalFileTime (the file calls through
// win32_paths.cc, which reaches a long path).
#include "platform/win32_system.h"

#include <cstdio>
#include <string>

#include "platform/win32_internal.h"
#include "platform/windows_support.h"

namespace sv {

using win32::AsHandle;
using win32::AsOsHandle;
using win32::CreateDirectoryAt;
using win32::CreateFileAt;
using win32::DeleteFileAt;
using win32::FindFirstFileAt;
using win32::GetFileAttributesAt;
using win32::Met;
using win32::MoveFileAt;
using win32::SetFileAttributesAt;

namespace {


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
