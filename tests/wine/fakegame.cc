// The stand-in game: shows a visible window titled "Diablo II", records its
// command line and working folder, and ends by itself or on request.
//   SV_FAKEGAME_LOG   file that gets "cmdline=..." and "folder=..." lines, once
//                     its window is up
//   SV_FAKEGAME_MS    how long it runs (default 1500 ms)
//   SV_FAKEGAME_STOP  when set, it runs until this file exists instead
//   SV_FAKEGAME_WINDOW_WHEN  when set, its window shows only once this file
//                     exists and no other window titled "Diablo II" is left:
//                     it takes the place of a game that ends then, at once,
//                     so that the count of game windows stays the same. It
//                     logs "window waits" first.
// The files are looked for every few milliseconds.
#include "platform/win32_working_window.h"
#include "tests/wine/helper_common.h"

namespace {

constexpr DWORD kFilePoll = 10;

// Whether a window titled "Diablo II" other than `own` shows.
bool AnotherGameWindow(HWND own) {
  for (HWND window = FindWindowExA(nullptr, nullptr, nullptr, "Diablo II"); window != nullptr;
       window = FindWindowExA(nullptr, window, nullptr, "Diablo II")) {
    if (window != own && IsWindowVisible(window)) return true;
  }
  return false;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace sv::helper;
  std::string log = Env("SV_FAKEGAME_LOG");
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  // The window first: a test that sees the log's lines may count on it (a
  // launcher whose game ends then finds this game's window). One that shows
  // later is made hidden at once: making the first window of a process under
  // Wine takes a while, showing one does not.
  const std::string window_when = Env("SV_FAKEGAME_WINDOW_WHEN");
  HWND window = MakeTitledWindow(
      "Diablo II", window_when.empty() ? WS_OVERLAPPEDWINDOW | WS_VISIBLE : WS_OVERLAPPEDWINDOW, 0);
  if (!window_when.empty()) {
    AppendLine(log, "window waits");
    WaitForStop(window_when, true, kFilePoll);
    for (int i = 0; i < 60000 && AnotherGameWindow(window); ++i) Sleep(1);
    ShowWindow(window, SW_SHOW);
  }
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
    WaitForStop(stop, true, kFilePoll);
  } else {
    PumpFor(ms.empty() ? 1500 : static_cast<DWORD>(std::stoul(ms)));
  }
  AppendLine(log, "ended");
  DestroyWindow(window);
  return 0;
}
