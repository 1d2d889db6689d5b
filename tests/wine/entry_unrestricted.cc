// The entry of the DLL search test's control programs: the programs' own
// entry without the restriction of the DLL search, so that the test can show
// that the planted DLL is loaded when nothing keeps it out.
#include "common/launch_log.h"
#include "common/program.h"
#include "platform/win32_system.h"
#include "platform/windows_support.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  sv::Win32System platform;
  sv::LaunchLog log(platform, sv::kLaunchLogName);
  sv::ProgramMain(platform, log);
  return 0;
}
