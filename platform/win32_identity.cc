// Who is who to Windows: what it knows a file or folder by, whatever path
// reaches it (see win32_internal.h), and what it knows this process as, by
// its token: whether it runs elevated, whether its writes are virtualized,
// and whether a folder's permissions let it add a file. Calls: CreateFile,
// GetFileInformationByHandleEx (looked up), GetFileInformationByHandle,
// OpenProcessToken, GetTokenInformation, DuplicateToken, GetFileSecurityA,
// MapGenericMask and AccessCheck.
#include "platform/win32_system.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32_internal.h"
#include "platform/windows_support.h"

namespace sv {
namespace win32 {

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

namespace {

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

}  // namespace sv
