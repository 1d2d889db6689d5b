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
//   SV_FAKEGAME_WINDOW_AFTER_MS  when set, its window shows only after so many
//                     milliseconds ("never": not at all), as a game that loads
//                     slowly; it logs "window shown" then.
//   SV_FAKEGAME_LINGER_MS  when set, its window goes first and its process runs
//                     on so many milliseconds more, as a game that writes the
//                     saves after its window closed; it logs "window gone".
//   SV_FAKEGAME_LINGER_UNTIL  the same, until this file exists.
//   SV_FAKEGAME_LOADER  when set, it is a loader: it starts the program of that
//                     name beside it (the real game) with its own arguments
//                     and working folder, logs "loader started", and ends at
//                     once, or after SV_FAKEGAME_LOADER_MS milliseconds. The
//                     real game runs without SV_FAKEGAME_LOADER.
// The files are looked for every few milliseconds.
#include "platform/win32_working_window.h"
#include "tests/wine/helper_common.h"

#include <string>
#include <vector>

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

// Starts the real game beside this loader, with this program's arguments.
bool StartRealGame(const std::string& name) {
  char own[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, own, MAX_PATH);
  std::string program(own, length);
  program = program.substr(0, program.find_last_of('\\') + 1) + name;
  std::string line = GetCommandLineA();
  // The arguments: all after the program's own name, quoted or not.
  std::size_t cut = line[0] == '"' ? line.find('"', 1) + 1 : line.find(' ');
  const std::string arguments = cut == std::string::npos || cut > line.size() ? "" : line.substr(cut);
  std::string command = "\"" + program + "\"" + arguments;
  std::vector<char> text(command.begin(), command.end());
  text.push_back('\0');
  SetEnvironmentVariableA("SV_FAKEGAME_LOADER", nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace sv::helper;
  std::string log = Env("SV_FAKEGAME_LOG");
  const std::string loader = Env("SV_FAKEGAME_LOADER");
  if (!loader.empty()) {
    const bool started = StartRealGame(loader);
    AppendLine(log, started ? "loader started " + loader : "loader failed");
    const std::string loader_ms = Env("SV_FAKEGAME_LOADER_MS");
    if (!loader_ms.empty()) Sleep(static_cast<DWORD>(std::stoul(loader_ms)));
    AppendLine(log, "loader ended");
    return 0;
  }
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  // The window first: a test that sees the log's lines may count on it (a
  // launcher whose game ends then finds this game's window). One that shows
  // later is made hidden at once: making the first window of a process under
  // Wine takes a while, showing one does not.
  const std::string window_when = Env("SV_FAKEGAME_WINDOW_WHEN");
  const std::string window_after = Env("SV_FAKEGAME_WINDOW_AFTER_MS");
  const bool shows_at_once = window_when.empty() && window_after.empty();
  HWND window = MakeTitledWindow(
      "Diablo II", shows_at_once ? WS_OVERLAPPEDWINDOW | WS_VISIBLE : WS_OVERLAPPEDWINDOW, 0);
  if (!window_when.empty()) {
    AppendLine(log, "window waits");
    WaitForStop(window_when, true, kFilePoll);
    for (int i = 0; i < 60000 && AnotherGameWindow(window); ++i) Sleep(1);
    ShowWindow(window, SW_SHOW);
  }
  // A game that loads slowly: the log says it started before its window.
  bool window_pending = false;
  DWORD window_due = 0;
  if (!window_after.empty()) {
    AppendLine(log, "window waits");
    if (window_after != "never") {
      window_pending = true;
      window_due = GetTickCount() + static_cast<DWORD>(std::stoul(window_after));
    }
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
  const DWORD begun = GetTickCount();
  const DWORD run_ms = ms.empty() ? 1500 : static_cast<DWORD>(std::stoul(ms));
  for (;;) {
    if (window_pending && static_cast<LONG>(GetTickCount() - window_due) >= 0) {
      window_pending = false;
      ShowWindow(window, SW_SHOW);
      AppendLine(log, "window shown");
    }
    // Told to stop, or the test is gone without telling.
    const std::string stop_folder = stop.substr(0, stop.find_last_of("\\/") + 1);
    const bool stopped = FileExists(stop) || (!stop_folder.empty() && !FileExists(stop_folder));
    if (!stop.empty() ? stopped : GetTickCount() - begun >= run_ms) break;
    PumpFor(kFilePoll);
  }
  const std::string linger = Env("SV_FAKEGAME_LINGER_MS");
  const std::string linger_until = Env("SV_FAKEGAME_LINGER_UNTIL");
  if (!linger.empty() || !linger_until.empty()) {
    DestroyWindow(window);
    window = nullptr;
    AppendLine(log, "window gone");
    if (!linger.empty()) Sleep(static_cast<DWORD>(std::stoul(linger)));
    if (!linger_until.empty()) WaitForStop(linger_until, false, kFilePoll);
  }
  AppendLine(log, "ended");
  if (window != nullptr) DestroyWindow(window);
  return 0;
}
