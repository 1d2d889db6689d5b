// Windows entry point of a GUI-subsystem program whose only windows are its
// boxes and its working window.
#include "common/launch_log.h"
#include "common/program.h"
#include "platform/win32_system.h"
#include "platform/windows_support.h"

namespace {

// Both programs live in a game folder full of DLLs downloaded from mod sites,
// and Windows loads some DLLs on demand (for a message box, for the shell
// start of the game). Before anything else, every later load by name looks
// in the system folder only, never in the program's folder or the working
// folder. The setting is the process's own: the game, started later, keeps
// Windows' usual search, which finds its DLLs in its working folder.
//
// SetDefaultDllDirectories is missing on Vista and on Windows 7 without its
// update KB2533623, so it is looked up, never imported: an import would stop
// the program from starting there. Where it is missing, the search stays
// Windows' own. Its one stand-in, SetDllDirectoryA(""), is not taken: child
// processes inherit it, so the game would lose the working folder (the mod
// folder, where its DLLs are while the game folder is switched over) from
// its search and could not start; and it would protect little, since Windows
// looks in the program's own folder, the mod folder, first anyway.
void KeepDllSearchInSystemFolder() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  FARPROC found = kernel32 != nullptr ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
  // Through void(*)(), the one function type that converts to any other.
  auto set_default_dll_directories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void (*)()>(found));
  if (set_default_dll_directories != nullptr) set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  KeepDllSearchInSystemFolder();
  sv::Win32System platform;
  sv::LaunchLog log(platform, sv::kLaunchLogName, sv::LaunchLog::Start::kOnceOpened);
  sv::ProgramMain(platform, log);
  return 0;
}
