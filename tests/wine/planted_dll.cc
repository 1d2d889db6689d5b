// A DLL planted beside a program, named like a DLL of Windows' own that the
// program loads on demand (see SV_PLANTED_DLL in tests/CMakeLists.txt). When
// it is loaded it appends the loading program's path to the file named by
// SV_PLANTED_DLL_MARK and ends the process with kPlantedDllExitCode.
//
// It ends the process rather than refusing to load: Windows' own DLLs
// delay-load this one, and under Wine a delay load that fails aborts the
// calling function again at every call, so the program would never end.
#include <string>

#include "tests/wine/helper_common.h"
#include "tests/wine/planted_dll.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char program[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  // Plain kernel32 calls only: the C runtime may not be ready inside DllMain.
  std::string mark = sv::helper::Env("SV_PLANTED_DLL_MARK");
  HANDLE file = CreateFileA(mark.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    std::string line = std::string(program) + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  }
  TerminateProcess(GetCurrentProcess(), sv::helper::kPlantedDllExitCode);
  return FALSE;
}
