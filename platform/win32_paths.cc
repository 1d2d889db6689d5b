// The paths of the Windows services: the file calls that reach a path too
// long for Windows' ANSI calls through their wide forms (see
// win32_internal.h), and a path's full form. Calls: MultiByteToWideChar,
// WideCharToMultiByte, GetFullPathNameA/W, and the A and W forms of
// GetFileAttributes, SetFileAttributes, DeleteFile, CreateDirectory,
// CreateFile, FindFirstFile, MoveFile and MoveFileEx.
#include "platform/win32_system.h"

#include <string>

#include "platform/win32_internal.h"
#include "platform/windows_support.h"

namespace sv {
namespace win32 {

namespace {

// Windows' ANSI file calls refuse a path whose full form reaches MAX_PATH
// (260 characters, 248 for a new folder), however short the path that the
// programs give: a Diablo II folder deep among the player's folders meets
// that limit first in the long, readable names of the kept folder. Such a
// path goes to the wide call in its extended-length form ("\\?\" and the
// full path, up to 32,767 characters); every other path goes to the ANSI
// call as it always has.
constexpr DWORD kAnsiPathLimit = MAX_PATH - 12;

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

}  // namespace

std::wstring Widened(const std::string& text) {
  const int count = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (count <= 0) return L"";
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], count);
  wide.resize(static_cast<std::size_t>(count - 1));
  return wide;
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
                    DWORD flags) {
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

}  // namespace win32

std::string Win32System::FullPath(const std::string& path) {
  char full[MAX_PATH * 2];
  DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return path;
  return std::string(full, length);
}

}  // namespace sv
