// Windows entry point of a GUI-subsystem program without a window.
#include "common/program.h"
#include "common/windows_support.h"
#include "common/system_win32.h"

namespace {

// Both programs live in a game folder full of DLLs downloaded from mod sites,
// and Windows loads some DLLs on demand (for a message box, for the shell
// start of the game). Before anything else, every later load by name looks
// in the system folder only, never in the program's folder or the working
// folder.
//
// SetDefaultDllDirectories is missing on Vista and on Windows 7 without its
// update KB2533623, so it is looked up, never imported: an import would stop
// the program from starting there. Where it is missing, SetDllDirectoryA("")
// at least takes the working folder out of the search.
[[maybe_unused]] void KeepDllSearchInSystemFolder() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  FARPROC found = kernel32 != nullptr ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
  // Through void(*)(), the one function type that converts to any other.
  auto set_default_dll_directories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void (*)()>(found));
  if (set_default_dll_directories == nullptr ||
      !set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    SetDllDirectoryA("");
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
#ifndef SV_TEST_DLL_SEARCH_UNRESTRICTED  // set only for the DLL search test's control program
  KeepDllSearchInSystemFolder();
#endif
  sv::Win32System system;
  sv::ProgramMain(system);
  return 0;
}
