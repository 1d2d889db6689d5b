// The stand-in game: shows a visible window titled "Diablo II", records its
// command line and working folder, and ends by itself or on request.
//   SV_FAKEGAME_LOG   file that gets "cmdline=..." and "folder=..." lines, once
//                     its window is up
//   SV_FAKEGAME_MS    how long it runs (default 1500 ms)
//   SV_FAKEGAME_STOP  when set, it runs until this file exists instead
#include "platform/win32_working_window.h"
#include "tests/wine/helper_common.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace sv::helper;
  std::string log = Env("SV_FAKEGAME_LOG");
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  // The window first: a test that sees the log's lines may count on it (a
  // launcher whose game ends then finds this game's window).
  HWND window = MakeTitledWindow("Diablo II", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0);
  // Nothing of the launcher's may be left on screen over the game.
  for (HWND working = FindWindowExA(nullptr, nullptr, sv::kWorkingWindowClass, nullptr); working != nullptr;
       working = FindWindowExA(nullptr, working, sv::kWorkingWindowClass, nullptr)) {
    if (IsWindowVisible(working)) AppendLine(log, "working window on screen");
  }
  AppendLine(log, std::string("cmdline=") + GetCommandLineA());
  AppendLine(log, std::string("folder=") + folder);
  std::string stop = Env("SV_FAKEGAME_STOP");
  std::string ms = Env("SV_FAKEGAME_MS");
  if (!stop.empty()) {
    WaitForStop(stop, true);
  } else {
    PumpFor(ms.empty() ? 1500 : static_cast<DWORD>(std::stoul(ms)));
  }
  AppendLine(log, "ended");
  DestroyWindow(window);
  return 0;
}
