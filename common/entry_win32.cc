// Windows entry point of a GUI-subsystem program without a window.
#include "common/program.h"
#include "common/windows_support.h"
#include "common/system_win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  sv::Win32System system;
  sv::ProgramMain(system);
  return 0;
}
