// The stand-in game: shows a visible window titled "Diablo II", records its
// command line and working folder, and ends by itself or on request.
//   SV_FAKEGAME_LOG   file that gets "cmdline=..." and "folder=..." lines, once
//                     its window is up
//   SV_FAKEGAME_MS    how long it runs (default 1500 ms)
//   SV_FAKEGAME_STOP  when set, it runs until this file exists instead
//   SV_FAKEGAME_WINDOW_WHEN  when set, its window shows only once this file
//                     exists; it logs "window waits" first
// Both files are looked for every few milliseconds, so that a game told to
// stop and another told to show its window by one file do so within a few
// milliseconds of each other.
#include "tests/wine/helper_common.h"

namespace {

constexpr DWORD kFilePoll = 10;

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace sv::helper;
  std::string log = Env("SV_FAKEGAME_LOG");
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  const std::string window_when = Env("SV_FAKEGAME_WINDOW_WHEN");
  if (!window_when.empty()) {
    AppendLine(log, "window waits");
    WaitForStop(window_when, true, kFilePoll);
  }
  // The window first: a test that sees the log's lines may count on it (a
  // launcher whose game ends then finds this game's window).
  HWND window = MakeTitledWindow("Diablo II", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0);
  AppendLine(log, std::string("cmdline=") + GetCommandLineA());
  AppendLine(log, std::string("folder=") + folder);
  std::string stop = Env("SV_FAKEGAME_STOP");
  std::string ms = Env("SV_FAKEGAME_MS");
  if (!stop.empty()) {
    WaitForStop(stop, true, kFilePoll);
  } else {
    PumpFor(ms.empty() ? 1500 : static_cast<DWORD>(std::stoul(ms)));
  }
  AppendLine(log, "ended");
  DestroyWindow(window);
  return 0;
}
