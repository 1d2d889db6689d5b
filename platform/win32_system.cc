// The system services on Windows (see win32_system.h), by concern:
// win32_files.cc, win32_copy.cc and win32_paths.cc (files and folders),
// win32_processes.cc (the started programs and the windows),
// win32_lock.cc (the installation lock and the marks),
// win32_identity.cc (file identity and the process token) and
// win32_boxes.cc (what the player is shown). This file holds their core:
// what a refused call met, the command line, the clock and the end. Calls:
// GetFileAttributes, CreateFile and CloseHandle (whether an access denied
// passes), GetProcAddress and GetModuleHandleA (Wine), GetCommandLineA,
// Sleep, GetTickCount and GetLocalTime.
#include "platform/win32_system.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include "platform/win32_internal.h"
#include "platform/windows_support.h"

namespace sv {

using win32::CreateFileAt;
using win32::GetFileAttributesAt;

namespace {

// Whether the programs run on Wine, whose rules differ where noted.
bool OnWine() {
  static const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

}  // namespace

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

namespace win32 {

// What a refused file operation met. Another program holding the file for
// now is worth another try: a sharing violation (32: it is open without the
// sharing we ask for, as a virus scanner, the indexer or a sync tool opens a
// file just written), a lock violation (33), or an access denied (5) that
// AccessDeniedPasses finds passing for each of `files`; none given: 5 is held
// (a folder renamed while another program has a file in it open).
OsError Met(DWORD code, std::initializer_list<const std::string*> files) {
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

}  // namespace win32

std::string Win32System::CommandLine() {
  const char* line = GetCommandLineA();
  return line == nullptr ? "" : line;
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
  SetMark("", InstallationMark::kGame, false);
  SetMark("", InstallationMark::kQuestion, false);
}

std::string Win32System::LocalTime() {
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
}

}  // namespace sv
