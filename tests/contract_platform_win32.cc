// The contract tests' platform on Windows, and the contract cases that need
// real windows and message boxes: the window walk and closing a box.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/held_retry.h"
#include "common/session.h"
#include "common/services.h"
#include "platform/win32_system.h"
#include "platform/windows_support.h"
#include "tests/contract_platform.h"
#include "tests/sandbox.h"

namespace sv {
namespace test {

std::unique_ptr<System> MakePlatformSystem() { return std::make_unique<Win32System>(); }

namespace {

// Wine's DeleteFileA in a folder the player may not write: success, and the
// file stays.
class LyingDeleteSystem : public Win32System {
 protected:
  bool DeleteOneFile(const std::string& path) override {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES || Win32System::DeleteOneFile(path);
  }
};

// Windows 7 with the program already in a job: no job of its own for what
// it starts.
class NoJobSystem : public Win32System {
 protected:
  bool JobsAllowed() override { return false; }
};

}  // namespace

std::vector<ContractSubject> ContractSubjects() {
  return {{"win32", [] { return std::make_unique<DiskFiles>([] { return MakePlatformSystem(); }); }, "", "", "",
           [] { return std::make_unique<DiskFiles>([] { return std::make_unique<LyingDeleteSystem>(); }); }}};
}

std::string OwnProgramPath() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, length);
}

bool StartPlainly(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = "\"" + program + "\"";
  for (const std::string& argument : arguments) line += " " + argument;
  std::vector<char> text(line.begin(), line.end());
  text.push_back('\0');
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

void SetReadOnly(const std::string& path, bool read_only) {
  SetFileAttributesA(path.c_str(), read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

bool IsReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::string OwnCommandLine() { return GetCommandLineA(); }

bool CopyHonoursReadOnly() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr;
}

namespace {

HWND MakeWindow(const char* title, DWORD style, DWORD ex_style) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = "SvContractWindow";
  RegisterClassA(&window_class);  // fails harmlessly once registered
  return CreateWindowExA(ex_style, "SvContractWindow", title, style, 0, 0, 100, 100, nullptr,
                         nullptr, GetModuleHandleA(nullptr), nullptr);
}

std::vector<std::string> OneWalk(System& system) {
  std::vector<std::string> titles;
  for (std::string t = system.NextWindowTitle(); !t.empty(); t = system.NextWindowTitle()) {
    titles.push_back(t);
    if (titles.size() > 10000) break;
  }
  return titles;
}

int Count(const std::vector<std::string>& titles, const std::string& title) {
  int n = 0;
  for (const auto& t : titles) n += t == title;
  return n;
}

}  // namespace

TEST(Win32OnlyContract, WindowWalkSeesVisibleNonToolTitledWindows) {
  Win32System system;
  HWND shown = MakeWindow("sv-contract visible", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0);
  HWND hidden = MakeWindow("sv-contract hidden", WS_OVERLAPPEDWINDOW, 0);
  HWND tool = MakeWindow("sv-contract tool", WS_OVERLAPPEDWINDOW | WS_VISIBLE, WS_EX_TOOLWINDOW);
  HWND minimised = MakeWindow("sv-contract minimised", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MINIMIZE, 0);
  HWND untitled = MakeWindow("", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0);
  ASSERT_TRUE(shown && hidden && tool && minimised && untitled);

  std::vector<std::string> first = OneWalk(system);
  EXPECT_EQ(1, Count(first, "sv-contract visible"));
  EXPECT_EQ(1, Count(first, "sv-contract minimised"));
  EXPECT_EQ(0, Count(first, "sv-contract hidden"));
  EXPECT_EQ(0, Count(first, "sv-contract tool"));
  EXPECT_EQ(0, Count(first, ""));
  // The call after "" starts again from the top.
  std::vector<std::string> second = OneWalk(system);
  EXPECT_EQ(1, Count(second, "sv-contract visible"));

  for (HWND w : {shown, hidden, tool, minimised, untitled}) DestroyWindow(w);
}

// A window closed while the walk stands on it must not end the walk: the
// game windows below it are still there and must all be counted.
TEST(Win32OnlyContract, WindowWalkGoesOnPastAWindowClosedWhileItStandsOnIt) {
  Win32System system;
  std::vector<HWND> games;
  for (int i = 0; i < 3; ++i) games.push_back(MakeWindow("Diablo II", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0));
  HWND standing = MakeWindow("sv-contract standing", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0);
  ASSERT_TRUE(standing && games[0] && games[1] && games[2]);
  // The window the walk will stand on lies above the game windows.
  SetWindowPos(standing, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  std::string title = system.NextWindowTitle();
  for (int steps = 0; title != "sv-contract standing" && !title.empty() && steps < 10000; ++steps) {
    title = system.NextWindowTitle();
  }
  ASSERT_EQ("sv-contract standing", title);
  DestroyWindow(standing);
  int counted = 0;
  for (title = system.NextWindowTitle(); !title.empty(); title = system.NextWindowTitle()) {
    counted += title == "Diablo II";
  }
  EXPECT_EQ(3, counted);
  // The walk ended with "" once; the next count starts from the top.
  EXPECT_EQ(3, CountWindowsTitled(system, "Diablo II"));

  for (HWND w : games) DestroyWindow(w);
  EXPECT_EQ(0, CountWindowsTitled(system, "Diablo II"));
}

// Another thread opens and closes windows all the time; every count of the
// windows that stay open throughout must be exact.
TEST(Win32OnlyContract, WindowCountStaysExactWhileOtherWindowsOpenAndClose) {
  Win32System system;
  std::vector<HWND> games;
  for (int i = 0; i < 3; ++i) games.push_back(MakeWindow("Diablo II", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0));
  ASSERT_TRUE(games[0] && games[1] && games[2]);

  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::thread churn([&] {
    std::deque<HWND> open;
    MSG message;
    for (int n = 0; !stop; ++n) {
      // New windows go on top of the stack, above the game windows, where
      // the walk stands on them; each lives for a few turns.
      HWND w = MakeWindow(("sv-contract churn " + std::to_string(n)).c_str(), WS_POPUP,
                          WS_EX_NOACTIVATE);
      if (w != nullptr) {
        ShowWindow(w, SW_SHOWNOACTIVATE);
        open.push_back(w);
        ++opened;
      }
      if (open.size() > 4) {
        DestroyWindow(open.front());
        open.pop_front();
        ++closed;
      }
      // The counting thread reads titles with messages to this thread.
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    for (HWND w : open) DestroyWindow(w);
  });

  int wrong = 0;
  int counts = 0;
  const int closed_before = closed;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  MSG message;
  for (; counts < 200 || closed - closed_before < 200; ++counts) {
    if (std::chrono::steady_clock::now() > give_up) break;
    // Messages the other thread sends to this thread's windows.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    int n = CountWindowsTitled(system, "Diablo II");
    if (n != 3) {
      ++wrong;
      ADD_FAILURE() << "count " << counts << " found " << n << " game windows, not 3";
      if (wrong >= 5) break;
    }
  }
  stop = true;
  churn.join();
  EXPECT_EQ(0, wrong);
  // The windows really did open and close all through the counts.
  EXPECT_GE(closed - closed_before, 200) << "after " << counts << " counts";
  EXPECT_GE(counts, 200);
  for (HWND w : games) DestroyWindow(w);
}

// A started program's own window: only its visible, non-tool window of
// exactly the title counts (the same test as the walk's), and not the same
// title shown by another program (here this test's own window).
TEST(Win32OnlyContract, AProgramShowsOnlyItsOwnVisibleNonToolWindowOfTheTitle) {
  Win32System system;
  TempFolder work;
  const std::string program = OwnProgramPath();
  const std::string window_maker = program.substr(0, program.find_last_of('\\') + 1) + "winmaker.exe";
  HWND ours = MakeWindow("Diablo II", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0);
  ASSERT_TRUE(ours);
  struct Kind {
    const char* name;
    bool shows;
  };
  const Kind kinds[] = {{"visible", true}, {"tool", false}, {"hidden", false}};
  std::vector<std::unique_ptr<ChildProcess>> makers;
  for (const Kind& kind : kinds) {
    makers.push_back(std::make_unique<ChildProcess>(system));
    const std::string stop = (work.path() / kind.name).string();
    ASSERT_TRUE(makers.back()->Start(window_maker, "\"Diablo II\" " + std::string(kind.name) + " \"" + stop + "\"", ""))
        << window_maker;
  }
  for (const Kind& kind : kinds) {
    const fs::path ready = work.path() / (std::string(kind.name) + ".ready");
    for (int i = 0; i < 1200 && !Exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Exists(ready)) << kind.name;
  }
  for (std::size_t i = 0; i < makers.size(); ++i) {
    EXPECT_EQ(kinds[i].shows, makers[i]->ShowsWindow("Diablo II")) << kinds[i].name;
    EXPECT_FALSE(makers[i]->ShowsWindow("Diablo I")) << kinds[i].name;
    EXPECT_FALSE(makers[i]->ShowsWindow("Diablo II ")) << kinds[i].name;
  }
  // A window closed with its program is shown no more.
  for (const Kind& kind : kinds) WriteFile(work.path() / kind.name, "");
  for (std::size_t i = 0; i < makers.size(); ++i) {
    EXPECT_TRUE(makers[i]->WaitFor(60000)) << kinds[i].name;
    EXPECT_FALSE(makers[i]->ShowsWindow("Diablo II")) << kinds[i].name;
    makers[i]->Release();
  }
  DestroyWindow(ours);
}

// The window of a game that a loader started, the loader gone: the game's.
TEST(Win32OnlyContract, AWindowOfWhatALoaderStartedIsTheGamesOwn) {
  Win32System system;
  TempFolder work;
  const std::string program = OwnProgramPath();
  const std::string window_maker = program.substr(0, program.find_last_of('\\') + 1) + "winmaker.exe";
  const std::string stop = (work.path() / "loaded").string();
  ChildProcess loader(system);
  ASSERT_TRUE(loader.Start(program, "--child-loader \"" + window_maker + "\" \"Diablo II\" visible \"" + stop + "\"", ""));
  const fs::path ready = work.path() / "loaded.ready";
  for (int i = 0; i < 1200 && !Exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Exists(ready));
  EXPECT_TRUE(loader.ShowsWindow("Diablo II"));
  EXPECT_FALSE(loader.WaitFor(0));
  WriteFile(stop, "");
  EXPECT_TRUE(loader.WaitFor(60000));
  EXPECT_FALSE(loader.ShowsWindow("Diablo II"));
  loader.Release();
}

// Where no job can be had, a loader's game is followed through the process
// list: by the parent ids of what descends from the program started.
TEST(Win32OnlyContract, WithoutAJobALoadersGameIsFollowedThroughTheProcessList) {
  NoJobSystem system;
  TempFolder work;
  const std::string stop = (work.path() / "stop.txt").string();
  const std::string ended = (work.path() / "ended.txt").string();
  const std::string arguments = "--child-loader --child-until \"" + stop + "\" \"" + ended + "\"";
  ChildProcess loader(system);
  ASSERT_TRUE(loader.Start(OwnProgramPath(), arguments, ""));
  EXPECT_FALSE(loader.WaitFor(1500)) << "the loader's end is no end of the game";
  EXPECT_FALSE(loader.WaitFailed());
  WriteFile(stop, "");
  EXPECT_TRUE(loader.WaitFor(30000));
  EXPECT_TRUE(Exists(ended)) << "the wait ended before the real game";
  loader.Release();

  fs::remove(stop);
  fs::remove(ended);
  ChildProcess terminated(system);
  ASSERT_TRUE(terminated.Start(OwnProgramPath(), arguments, ""));
  EXPECT_FALSE(terminated.WaitFor(1500));
  terminated.Terminate();
  EXPECT_TRUE(terminated.WaitFor(30000));
  terminated.Release();
  WriteFile(stop, "");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(Exists(ended)) << "the real game ran on after the end";
}

TEST(Win32OnlyContract, PathSizeOfABareDriveAsksForTheDriveOnly) {
  Win32System system;
  char folder[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, folder), 2u);
  const std::string here(folder, 2);  // the current drive, "X:"
  std::string absent;
  const DWORD drives = GetLogicalDrives();
  for (int letter = 25; letter >= 0 && absent.empty(); --letter) {
    if ((drives & (1u << letter)) == 0) absent = std::string(1, static_cast<char>('A' + letter)) + ":";
  }
  ASSERT_FALSE(absent.empty());
  EXPECT_EQ(-2, system.PathSize(here));
  EXPECT_EQ(-2, system.PathSize(here + "\\"));
  EXPECT_EQ(-1, system.PathSize(absent));
  EXPECT_EQ(-1, system.PathSize(absent + "\\"));
}

TEST(Win32OnlyContract, AskUserClosedWithoutAnAnswerGivesCancel) {
  Win32System system;
  std::thread closer([] {
    for (int i = 0; i < 200; ++i) {
      HWND box = FindWindowA("#32770", "sv-contract box");
      if (box != nullptr) {
        PostMessageA(box, WM_CLOSE, 0, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  int answer = system.AskUser("sv-contract box", "Close me", MB_YESNOCANCEL);
  closer.join();
  EXPECT_EQ(IDCANCEL, answer);
}

// ------------------------------------------------------ the working window

namespace {

// This process's working windows on screen now.
std::vector<HWND> WorkingOnScreen() {
  std::vector<HWND> found;
  for (HWND window = FindWindowExA(nullptr, nullptr, kWorkingWindowClass, nullptr); window != nullptr;
       window = FindWindowExA(nullptr, window, kWorkingWindowClass, nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(window)) found.push_back(window);
  }
  return found;
}

// Waits up to `milliseconds` for a working window on screen.
HWND WaitForWorking(int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 10) {
    std::vector<HWND> on_screen = WorkingOnScreen();
    if (!on_screen.empty()) return on_screen.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

std::string TextOf(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

Progress Work(const std::string& line, std::uint64_t done, std::uint64_t total) {
  Progress progress;
  progress.title = "sv-contract working";
  progress.line = line;
  progress.done = done;
  progress.total = total;
  return progress;
}

}  // namespace

// Work done within the delay shows nothing; work that goes on shows the
// window after about a second, with its title, line and bar, without the
// focus, and a hide takes it off the screen before it returns.
TEST(Win32WorkingWindow, ShowsOnlyForWorkThatLastsAndNeverTakesTheFocus) {
  Win32System system;
  system.ShowProgress(Work("Copying", 3, 10));
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(500)) {
    ASSERT_TRUE(WorkingOnScreen().empty()) << "shown for work done within half a second";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  system.HideProgress();
  // A hide stops the clock: the next work counts from its own start.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  system.ShowProgress(Work("Copying", 3, 10));
  const auto again = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(WorkingOnScreen().empty()) << "the time before the hide counted";
  HWND window = WaitForWorking(20000);
  ASSERT_NE(nullptr, window);
  EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(kProgressDelayMs - 50));
  EXPECT_EQ("sv-contract working", TextOf(window));
  HWND line = FindWindowExA(window, nullptr, "Static", nullptr);
  ASSERT_NE(nullptr, line);
  EXPECT_EQ("Copying", TextOf(line));
  EXPECT_NE(window, GetForegroundWindow());
  EXPECT_NE(0, GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
  char class_name[64] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  EXPECT_STRNE("#32770", class_name);
  // A wait of unknown length: the bar moves on its own.
  system.ShowProgress(Work("Waiting", 0, 0));
  HWND bar = FindWindowExA(window, nullptr, "msctls_progress32", nullptr);
  ASSERT_NE(nullptr, bar);
  for (int i = 0; i < 500 && TextOf(line) != "Waiting"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ("Waiting", TextOf(line));
  EXPECT_NE(0, GetWindowLongA(bar, GWL_STYLE) & 0x08 /* PBS_MARQUEE */);
  system.HideProgress();
  EXPECT_FALSE(IsWindowVisible(window));
}

// Nothing of the working window is on screen while a box asks, nor when a
// program is started: both take it away first.
TEST(Win32WorkingWindow, IsGoneBeforeABoxShowsAndBeforeAProgramStarts) {
  Win32System system;
  system.ShowProgress(Work("Copying", 1, 2));
  ASSERT_NE(nullptr, WaitForWorking(20000));
  std::atomic<int> on_screen_at_box{-1};
  std::thread closer([&on_screen_at_box] {
    for (int i = 0; i < 400; ++i) {
      HWND box = FindWindowA("#32770", "sv-contract box");
      if (box != nullptr && IsWindowVisible(box)) {
        on_screen_at_box = static_cast<int>(WorkingOnScreen().size());
        PostMessageA(box, WM_CLOSE, 0, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  system.AskUser("sv-contract box", "Close me", MB_OK);
  closer.join();
  EXPECT_EQ(0, on_screen_at_box.load());

  system.ShowProgress(Work("Copying", 1, 2));
  ASSERT_NE(nullptr, WaitForWorking(20000));
  // A start that fails takes the window away all the same: it goes first.
  const OsHandle started = system.ProcessStart("\"absent\\game.exe\"", "absent\\game.exe", "", "");
  EXPECT_EQ(kNoHandle, started);
  EXPECT_TRUE(WorkingOnScreen().empty());
}

// A line longer than the window is wide is wrapped and shown whole, however
// many lines it takes: a long file name, or a large font for message text
// (the player's setting), must not cut off the end of what the window says.
TEST(Win32WorkingWindow, ALongLineIsShownWholeAboveTheBar) {
  Win32System system;
  system.ShowProgress(Work("Copying", 0, 0));
  HWND window = WaitForWorking(20000);
  ASSERT_NE(nullptr, window);
  const std::string name(90, 'N');
  const std::string long_line = "Waiting for " + name + " Patch_D2 2011-03-22 10.15.00 UTC 34406400 bytes (2)"
                                ".mpq: another program is using it, and after it the rest of this line";
  system.ShowProgress(Work(long_line, 0, 0));
  HWND line = FindWindowExA(window, nullptr, "Static", nullptr);
  ASSERT_NE(nullptr, line);
  for (int i = 0; i < 500 && TextOf(line) != long_line; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(long_line, TextOf(line));
  // Laid out by the window's thread once it has taken the line.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RECT line_area = {};
  GetClientRect(line, &line_area);
  HDC dc = GetDC(line);
  HGDIOBJ before = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(line, WM_GETFONT, 0, 0)));
  RECT needed = {0, 0, line_area.right, 0};
  DrawTextA(dc, long_line.c_str(), -1, &needed,
            DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX);
  SelectObject(dc, before);
  ReleaseDC(line, dc);
  EXPECT_LE(needed.bottom, line_area.bottom) << "the line is cut off at its foot";
  EXPECT_LE(needed.right, line_area.right) << "the line is cut off at its side";
  // The line and the bar both lie inside the window, one above the other.
  RECT client = {}, line_place = {}, bar_place = {};
  GetClientRect(window, &client);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  GetWindowRect(line, &line_place);
  HWND bar = FindWindowExA(window, nullptr, "msctls_progress32", nullptr);
  ASSERT_NE(nullptr, bar);
  GetWindowRect(bar, &bar_place);
  EXPECT_LE(line_place.bottom, bar_place.top);
  EXPECT_LE(bar_place.bottom, client.bottom);
  EXPECT_GE(line_place.top, client.top);
  system.HideProgress();
  EXPECT_FALSE(IsWindowVisible(window));
}

// A box of another program, centred on the screen as boxes are, stays clear
// of the working window, its buttons included, whenever the screen leaves
// room for both: a large box (a long text, or the player's large font for
// message text) too. A launch that waits for another one's welcome must
// leave that welcome to be answered.
TEST(Win32WorkingWindow, LeavesACentredBoxClear) {
  Win32System system;
  system.ShowProgress(Work("Waiting", 0, 0));
  HWND window = WaitForWorking(20000);
  ASSERT_NE(nullptr, window);
  // A box about half the screen high, whatever the screen and the font: one
  // that reaches below three quarters of the screen, with room left under it
  // for the window.
  RECT area = {};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  NONCLIENTMETRICSA metrics = {};
  metrics.cbSize = sizeof metrics;
  long line_px = 16;
  if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    line_px = std::max(8L, std::labs(metrics.lfMessageFont.lfHeight) * 5 / 4);
  }
  const long lines = std::max(2L, ((area.bottom - area.top) * 11 / 20 - 100) / line_px);
  std::string text = "A box of another program";
  for (long i = 1; i < lines; ++i) text += "\nline " + std::to_string(i + 1);
  RECT box_place = {}, window_place = {};
  std::atomic<bool> seen{false};
  std::thread closer([&] {
    for (int i = 0; i < 400; ++i) {
      HWND box = FindWindowA("#32770", "sv-contract other box");
      if (box != nullptr && IsWindowVisible(box)) {
        GetWindowRect(box, &box_place);
        GetWindowRect(window, &window_place);
        seen = IsWindowVisible(window);
        PostMessageA(box, WM_CLOSE, 0, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  // Shown as another program shows its box: not through this one's services.
  MessageBoxA(nullptr, text.c_str(), "sv-contract other box", MB_YESNO);
  closer.join();
  system.HideProgress();
  ASSERT_TRUE(seen.load()) << "no box beside the working window";
  // The screen has room for both, one above the other.
  ASSERT_LE(box_place.bottom + (window_place.bottom - window_place.top), area.bottom)
      << "box " << box_place.top << "-" << box_place.bottom << ", screen to " << area.bottom;
  RECT both = {};
  EXPECT_FALSE(IntersectRect(&both, &box_place, &window_place))
      << "the working window (" << window_place.top << "-" << window_place.bottom
      << ") covers the foot of a centred box of " << lines << " lines (" << box_place.top << "-" << box_place.bottom << ")";
}

// ------------------------------------------------------ installation lock

namespace {

bool UnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// The lock as another program of the session takes it: services of its own,
// on a thread of its own (a mutex belongs to the thread that took it).
LockTaken TakeAsAnotherProgram(const std::string& folder) {
  LockTaken taken = LockTaken::kFailed;
  std::thread([&] {
    Win32System other;
    taken = other.TakeInstallationLock(folder, 0);
  }).join();
  return taken;
}

// Under Wine, a link or a drive letter is made on the Linux side: Wine
// starts a Linux program as it starts a Windows one (though its exit code
// does not come back: the caller looks at what it made).
void RunLinuxCommand(const std::string& program, const std::string& arguments) {
  std::string line = program + " " + arguments;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string application = "Z:" + program;
  for (char& c : application) {
    if (c == '/') c = '\\';
  }
  if (!CreateProcessA(application.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return;
  }
  WaitForSingleObject(process.hProcess, 20000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

std::string UnixPath(const std::string& path) {
  using Convert = char*(CDECL*)(LPCWSTR);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  const std::wstring wide(path.begin(), path.end());
  char* unix_path = convert != nullptr ? convert(wide.c_str()) : nullptr;
  if (unix_path == nullptr) return "";
  const std::string result = unix_path;
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Whether a path made on the Linux side shows; Wine looks at its drives
// again only once a second has passed.
bool Shows(const std::string& path) {
  for (int i = 0; i < 30; ++i) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(100);
  }
  return false;
}

// Another way to reach a folder, made for a test and gone after it: a
// symbolic link to it, or a drive letter that names it (subst's, or a
// mapped drive's).
class OtherPath {
 public:
  static OtherPath Link(const std::string& link, const std::string& folder) {
    OtherPath other;
    if (UnderWine()) {
      other.unix_link_ = UnixPath(link);
      RunLinuxCommand("/usr/bin/ln", "-s " + Quoted(UnixPath(folder)) + " " + Quoted(other.unix_link_));
    } else {
      using MakeLink = BOOLEAN(WINAPI*)(LPCSTR, LPCSTR, DWORD);
      const auto make = reinterpret_cast<MakeLink>(reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkA")));
      // A folder link, made without administrator rights where developer
      // mode allows it.
      if (make != nullptr && make(link.c_str(), folder.c_str(), 0x1 | 0x2)) other.windows_link_ = link;
    }
    if (Shows(link)) other.path_ = link;
    return other;
  }
  static OtherPath Drive(const std::string& folder) {
    OtherPath other;
    const DWORD drives = GetLogicalDrives();
    for (char letter = 'Y'; letter > 'D' && other.drive_.empty(); --letter) {
      if ((drives & (1u << (letter - 'A'))) != 0) continue;
      const std::string drive = std::string(1, letter) + ":";
      char prefix[MAX_PATH];
      if (GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix) > 0) {
        std::string device = std::string(prefix) + "/dosdevices/" + static_cast<char>(letter - 'A' + 'a') + ":";
        RunLinuxCommand("/usr/bin/ln", "-sfn " + Quoted(UnixPath(folder)) + " " + Quoted(device));
        other.unix_link_ = device;
      } else if (!UnderWine() && DefineDosDeviceA(0, drive.c_str(), folder.c_str())) {
        other.subst_ = folder;
      }
      other.drive_ = drive;
    }
    if (!other.drive_.empty() && Shows(other.drive_ + "\\")) {
      other.path_ = other.drive_ + "\\";
    }
    return other;
  }
  OtherPath(OtherPath&& other) noexcept { *this = std::move(other); }
  OtherPath& operator=(OtherPath&& other) noexcept {
    std::swap(path_, other.path_);
    std::swap(unix_link_, other.unix_link_);
    std::swap(windows_link_, other.windows_link_);
    std::swap(drive_, other.drive_);
    std::swap(subst_, other.subst_);
    return *this;
  }
  ~OtherPath() {
    if (!unix_link_.empty()) RunLinuxCommand("/usr/bin/rm", "-f " + Quoted(unix_link_));
    if (!windows_link_.empty()) RemoveDirectoryA(windows_link_.c_str());
    if (!subst_.empty()) DefineDosDeviceA(DDD_REMOVE_DEFINITION, drive_.c_str(), subst_.c_str());
  }
  // The path through it; "" when it could not be made here.
  const std::string& path() const { return path_; }

 private:
  OtherPath() = default;
  std::string path_, unix_link_, windows_link_, drive_, subst_;
};

}  // namespace

// The installation lock follows the folder, not the path that names it:
// another drive letter for it, a symbolic link to it, its 8.3 short name,
// its name in other letters and a way through a folder inside it all meet
// the program that holds it through its own name; another folder does not,
// nor does one that is not there.
TEST(Win32OnlyContract, EveryPathToAFolderMeetsOnOneLockAndTwoFoldersOnTwo) {
  TempFolder temp;
  const std::string game = (temp.path() / "Diablo II").string();
  const std::string copy = (temp.path() / "Diablo II copy").string();
  ASSERT_TRUE(CreateDirectoryA(game.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((game + "\\ra300z").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(copy.c_str(), nullptr));
  char short_name[MAX_PATH] = {};
  GetShortPathNameA(game.c_str(), short_name, MAX_PATH);
  OtherPath drive = OtherPath::Drive(game);
  OtherPath link = OtherPath::Link((temp.path() / "link to it").string(), game);
  struct Path {
    const char* what;
    std::string path;
  };
  std::string lower = game;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Path paths[] = {
      {"its own name and a separator", game + "\\"},
      {"other letters", lower},
      {"through a folder inside it", game + "\\ra300z\\..\\"},
      {"its short name", short_name},
      {"another drive letter", drive.path()},
      {"a folder of the drive's", drive.path().empty() ? "" : drive.path() + "ra300z\\.."},
      {"a symbolic link", link.path()},
  };
  // Wine makes all three; Windows makes a link only with the right to.
  if (UnderWine()) {
    EXPECT_NE(game, short_name);
    EXPECT_FALSE(drive.path().empty());
    EXPECT_FALSE(link.path().empty());
  }
  Win32System holder;
  ASSERT_EQ(LockTaken::kTaken, holder.TakeInstallationLock(game, 0));
  for (const Path& p : paths) {
    if (p.path.empty()) {
      std::printf("[ platform ] the lock by %s: not tried, it cannot be made here\n", p.what);
      continue;
    }
    EXPECT_EQ(LockTaken::kTimedOut, TakeAsAnotherProgram(p.path)) << p.what << ": " << p.path;
  }
  EXPECT_EQ(LockTaken::kTaken, TakeAsAnotherProgram(copy));
  EXPECT_EQ(LockTaken::kFailed, TakeAsAnotherProgram((temp.path() / "Diablo III").string()));
  holder.ReleaseInstallationLock();
  EXPECT_EQ(LockTaken::kTaken, TakeAsAnotherProgram(short_name));
}

// Every program of the session may wait on the lock and take it, whoever
// made it (an elevated launcher, the guide's advice under Program Files,
// and one that is not), and a name the platform will not give as a lock
// fails plainly instead of passing for one held.
TEST(Win32OnlyContract, TheLockServesEveryProgramOfTheSessionAndARefusedOneFails) {
  TempFolder temp;
  const std::string game = (temp.path() / "Diablo II").string();
  ASSERT_TRUE(CreateDirectoryA(game.c_str(), nullptr));
  std::string name;
  {
    Win32System maker;
    ASSERT_EQ(LockTaken::kTaken, maker.TakeInstallationLock(game, 0));
    name = maker.LockName();
    // Its maker may read its descriptor (as its owner): everyone may wait
    // on it and take it (SYNCHRONIZE | MUTEX_MODIFY_STATE), and nothing more.
    HANDLE look = OpenMutexA(READ_CONTROL, FALSE, name.c_str());
    ASSERT_NE(nullptr, look);
    char descriptor[4096];
    DWORD needed = 0;
    ASSERT_TRUE(GetKernelObjectSecurity(look, DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor,
                                        &needed));
    char* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_STREQ("D:(A;;0x100001;;;WD)", text);
    LocalFree(text);
    CloseHandle(look);
  }
  {
    // Made and held by a program whose rights the taker does not share: it
    // asks only for what the descriptor gives everyone.
    PSECURITY_DESCRIPTOR only_wait = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;;0x100001;;;WD)", SDDL_REVISION_1,
                                                                     &only_wait, nullptr));
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, only_wait, FALSE};
    HANDLE held = CreateMutexA(&attributes, TRUE, name.c_str());
    LocalFree(only_wait);
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(LockTaken::kTimedOut, TakeAsAnotherProgram(game));
    ReleaseMutex(held);
    CloseHandle(held);
  }
  {
    // The name taken by something that is no mutex.
    HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(nullptr, squatter);
    Win32System refused;
    EXPECT_EQ(LockTaken::kFailed, refused.TakeInstallationLock(game, 0));
    EXPECT_EQ(static_cast<std::uint32_t>(ERROR_INVALID_HANDLE), refused.LastError().code);
    CloseHandle(squatter);
  }
  EXPECT_EQ(LockTaken::kTaken, TakeAsAnotherProgram(game));
}

// ------------------------------------------- files another program holds

namespace {

// Another program's hold on a file, as an on-access virus scanner takes it
// right after a file was written: open for reading, others may read but not
// write, rename or delete (or, with `sharing` 0, nothing at all).
class Hold {
 public:
  Hold(const std::string& path, DWORD sharing)
      : file_(CreateFileA(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Hold() { Release(); }
  bool Valid() const { return file_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (Valid()) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  // Lets go of the file after `milliseconds`, on another thread.
  std::thread ReleaseAfter(int milliseconds) {
    return std::thread([this, milliseconds] {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
      Release();
    });
  }
  // The same, counted from the moment `sign` exists: a step of the work
  // under test that comes just before the one the hold is meant to meet, so
  // that a slow machine cannot let the hold end before the work reaches it.
  std::thread ReleaseAfterSeen(const std::string& sign, int milliseconds) {
    return std::thread([this, sign, milliseconds] {
      for (int i = 0; i < 20000 && GetFileAttributesA(sign.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
      Release();
    });
  }

 private:
  HANDLE file_;
};

class HeldFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (temp_.path() / name).string(); }
  double Seconds(std::chrono::steady_clock::time_point since) const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }
  TempFolder temp_;
  Win32System platform_;
};

}  // namespace

TEST_F(HeldFileTest, AHeldFileIsRefusedWithASharingViolationWorthAnotherTry) {
  WriteFile(Path("D2Game.dll"), "original");
  Hold scanner(Path("D2Game.dll"), FILE_SHARE_READ);
  ASSERT_TRUE(scanner.Valid());
  EXPECT_FALSE(platform_.RemoveFile(Path("D2Game.dll")));
  EXPECT_EQ(32u, platform_.LastError().code);
  EXPECT_TRUE(platform_.LastError().held);
  EXPECT_FALSE(platform_.MovePath(Path("D2Game.dll"), Path("moved.dll")));
  EXPECT_EQ(32u, platform_.LastError().code);
  EXPECT_TRUE(platform_.LastError().held);
  // A reader that shares reading does not stop the date stamp.
  EXPECT_NE("01/01/1601", platform_.FileDateStamp(Path("D2Game.dll")));
  EXPECT_EQ(0u, platform_.LastError().code);
  EXPECT_EQ("original", ReadFile(Path("D2Game.dll")));
}

TEST_F(HeldFileTest, AHoldOfAMomentIsRiddenOver) {
  WriteFile(Path("D2Game.dll"), "original");
  WriteFile(Path("new.dll"), "new bytes");
  {
    Hold scanner(Path("D2Game.dll"), FILE_SHARE_READ);
    ASSERT_TRUE(scanner.Valid());
    // Held on until well after the copy is written beside it, so the copy
    // meets the hold when it puts itself in place, however slow the machine.
    std::thread release = scanner.ReleaseAfterSeen(Path("D2Game.dll") + kCopyTempSuffix, 900);
    // The copy rides over it inside, where it stands, within the bound.
    EXPECT_TRUE(platform_.CopyOver(Path("new.dll"), Path("D2Game.dll")));
    release.join();
    EXPECT_GT(platform_.LastRetry().waits, 0);
    EXPECT_LE(platform_.LastRetry().waited_ms, HeldAllowance::kFutileMs);
    EXPECT_EQ(0u, platform_.LastError().code);
  }
  EXPECT_EQ("new bytes", ReadFile(Path("D2Game.dll")));
  {
    Hold scanner(Path("D2Game.dll"), FILE_SHARE_READ);
    std::thread release = scanner.ReleaseAfter(300);
    Session retrying(platform_, nullptr);
    EXPECT_TRUE(retrying.RemoveFile(Path("D2Game.dll")));
    release.join();
    EXPECT_GT(retrying.LastRetry().waits, 0);
  }
  EXPECT_FALSE(Exists(Path("D2Game.dll")));
  EXPECT_FALSE(Exists(Path("D2Game.dll") + kCopyTempSuffix));
}

// While a copy waits inside itself for a held target, the working window
// names the file in the held-file line of the work under way, and says the
// work's own line again once the copy is done.
TEST_F(HeldFileTest, ACopyThatWaitsNamesTheHeldFileInTheWorkingWindow) {
  WriteFile(Path("D2Game.dll"), "original");
  WriteFile(Path("new.dll"), "new bytes");
  Progress work = Work("Copying", 1, 2);
  work.held_line = [](const std::string& file) { return "Waiting for " + file; };
  // The copy's own waits ask the session's patience, which names the file.
  Session session(platform_, nullptr);
  session.ShowProgress(work);
  std::atomic<bool> copied{false};
  std::string held_line;
  std::thread watch([&] {
    while (!copied) {
      std::vector<HWND> on_screen = WorkingOnScreen();
      HWND line = on_screen.empty() ? nullptr : FindWindowExA(on_screen.front(), nullptr, "Static", nullptr);
      // Read once: the line may go back to the work's own between two reads.
      const std::string text = line != nullptr ? TextOf(line) : "Copying";
      if (!text.empty() && text != "Copying") held_line = text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  {
    Hold scanner(Path("D2Game.dll"), FILE_SHARE_READ);
    ASSERT_TRUE(scanner.Valid());
    // Held for a while once the copy is written beside it (the window shows
    // already), well inside the 5 s a copy may wait on a file that stays held,
    // so that a loaded machine does not make the copy give up first.
    std::thread release = scanner.ReleaseAfterSeen(Path("D2Game.dll") + kCopyTempSuffix, 1500);
    EXPECT_TRUE(session.CopyOver(Path("new.dll"), Path("D2Game.dll")));
    EXPECT_GT(platform_.LastRetry().waits, 0) << "waited inside the copy";
    release.join();
  }
  copied = true;
  watch.join();
  EXPECT_EQ("Waiting for D2Game.dll", held_line);
  HWND window = WaitForWorking(20000);
  ASSERT_NE(nullptr, window);
  HWND line = FindWindowExA(window, nullptr, "Static", nullptr);
  ASSERT_NE(nullptr, line);
  for (int i = 0; i < 500 && TextOf(line) != "Copying"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ("Copying", TextOf(line));
  session.HideProgress();
  EXPECT_EQ("new bytes", ReadFile(Path("D2Game.dll")));
}

// An on-access scanner opens a freshly written file the moment its writer
// lets go, here sharing reading and deleting, and keeps it open for longer
// than any wait. The copy was flushed through the handle that wrote it, so
// nothing of it needs the file again but the rename, which such a reader
// does not refuse: every copy goes through at once, whenever the reader
// gets in.
TEST_F(HeldFileTest, AReaderThatTakesTheFreshCopyAtOnceNeverHoldsItUp) {
  WriteFile(Path("new.dll"), std::string(64 * 1024, 'n'));
  int caught = 0;
  for (int round = 0; round < 12; ++round) {
    const std::string target = Path("D2Game" + std::to_string(round) + ".dll");
    const std::string temp = CopyTempPath(target);
    std::atomic<bool> copied{false};
    std::atomic<bool> held{false};
    std::thread scanner([&] {
      HANDLE file = INVALID_HANDLE_VALUE;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!copied && file == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < give_up) {
        file = CreateFileA(temp.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      }
      if (file == INVALID_HANDLE_VALUE) return;
      held = true;
      for (int i = 0; i < 2500 && !copied; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      CloseHandle(file);
    });
    const bool ok = platform_.CopyOver(Path("new.dll"), target);
    const RetryReport report = platform_.LastRetry();
    copied = true;
    scanner.join();
    caught += held;
    EXPECT_TRUE(ok) << "round " << round << ": error " << platform_.LastError().code;
    EXPECT_EQ(0, report.waits) << "round " << round;
    EXPECT_EQ(ReadFile(Path("new.dll")), ReadFile(target)) << "round " << round;
  }
  std::printf("[ platform ] the reader got the fresh copy before its rename in %d of 12 copies\n", caught);
}

TEST_F(HeldFileTest, AFileHeldForGoodFailsAfterTheBoundOnceWithTheOldFileKept) {
  WriteFile(Path("D2Game.dll"), "original");
  WriteFile(Path("new.dll"), "new bytes");
  Hold scanner(Path("D2Game.dll"), FILE_SHARE_READ);
  // A run allowed 2 s of futile waits, to keep the test short: 1650 ms,
  // then one wait of 275 ms.
  Session retrying(platform_, nullptr, 2000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(retrying.CopyOver(Path("new.dll"), Path("D2Game.dll")));
  const double waited = Seconds(start);
  // Replacing a file held without delete sharing: 5 on Windows.
  const OsError met = retrying.LastError();
  std::printf("[ platform ] replacing a held file: error %u\n", static_cast<unsigned>(met.code));
  EXPECT_EQ(5u, met.code);
  EXPECT_TRUE(met.held);
  EXPECT_EQ(12, retrying.LastRetry().waits);
  // The bound holds once: the layer above did not retry the copy again.
  EXPECT_GE(waited, 1.9);
  EXPECT_LT(waited, 3.8);
  EXPECT_EQ("original", ReadFile(Path("D2Game.dll")));
  EXPECT_FALSE(Exists(Path("D2Game.dll") + kCopyTempSuffix));
}

TEST_F(HeldFileTest, AHeldPartialCopyNeverBlocksTheCopiesToItsTarget) {
  WriteFile(Path("new.exe"), "new program");
  WriteFile(Path("game.exe"), "old program");
  const std::string partial = CopyTempPath(Path("game.exe"));
  WriteFile(partial, "half of a copy");
  {
    Hold stuck(partial, 0);
    ASSERT_TRUE(stuck.Valid());
    EXPECT_TRUE(platform_.CopyOver(Path("new.exe"), Path("game.exe")));
    EXPECT_EQ(0, platform_.LastRetry().waits);
    EXPECT_EQ(0u, platform_.LastRetry().waited_ms);
    EXPECT_EQ("new program", ReadFile(Path("game.exe")));
    // The held leftover stays until it is free; no spare is left beside it.
    EXPECT_TRUE(Exists(partial));
    for (int spare = 1; spare <= kSpareCopyNames; ++spare) {
      EXPECT_FALSE(Exists(CopyTempName(Path("game.exe"), spare))) << spare;
    }
  }
  // Once free, the next copy to that target takes the leftover's name again.
  WriteFile(Path("old.exe"), "old program");
  EXPECT_TRUE(platform_.CopyOver(Path("old.exe"), Path("game.exe")));
  EXPECT_EQ("old program", ReadFile(Path("game.exe")));
  EXPECT_FALSE(Exists(partial));
}

TEST_F(HeldFileTest, ADeletePendingFileIsHeldAReadOnlyFileIsNot) {
  WriteFile(Path("pending.dll"), "x");
  Hold sharing_scanner(Path("pending.dll"), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(sharing_scanner.Valid());
  // Deleted while the scanner still has it open: Windows keeps the name,
  // delete pending, until the scanner lets go, and refuses every open of it
  // with 5 meanwhile; Wine lets it be opened.
  ASSERT_TRUE(platform_.RemoveFile(Path("pending.dll")));
  const OsHandle file = platform_.FileOpenForUpdate(Path("pending.dll"));
  const OsError met = platform_.LastError();
  if (file != kNoHandle) {
    platform_.FileClose(file);
    std::printf("[ platform ] a file deleted while open elsewhere opens again (Wine's way)\n");
  } else {
    EXPECT_EQ(5u, met.code);
    EXPECT_TRUE(met.held);
  }
  sharing_scanner.Release();
  EXPECT_FALSE(Exists(Path("pending.dll")));

  WriteFile(Path("locked.dll"), "x");
  SetReadOnly(Path("locked.dll"), true);
  EXPECT_FALSE(platform_.RemoveFile(Path("locked.dll")));
  EXPECT_EQ(5u, platform_.LastError().code);
  EXPECT_FALSE(platform_.LastError().held);
  SetReadOnly(Path("locked.dll"), false);
}

// What tells an access denied that passes from one that lasts: another
// program having the file open, whatever it shares. Nothing else passes, and
// the look leaves the file as it was.
TEST_F(HeldFileTest, AnAccessDeniedPassesOnlyWhileAnotherProgramHasTheFileOpen) {
  WriteFile(Path("free.dll"), "free");
  WriteFile(Path("locked.dll"), "locked");
  SetReadOnly(Path("locked.dll"), true);
  ASSERT_TRUE(CreateDirectoryA(Path("folder.dll").c_str(), nullptr));
  struct Case {
    const char* name;
    bool read_only;
  };
  const Case lasting[] = {{"free.dll", false},      {"absent.dll", false}, {"no folder\\absent.dll", false},
                          {"folder.dll", false},    {"locked.dll", true}};
  for (const Case& c : lasting) {
    bool read_only = false;
    EXPECT_FALSE(AccessDeniedPasses(Path(c.name), &read_only)) << c.name;
    EXPECT_EQ(c.read_only, read_only) << c.name;
  }
  for (DWORD sharing : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    Hold scanner(Path("free.dll"), sharing);
    ASSERT_TRUE(scanner.Valid());
    bool read_only = false;
    EXPECT_TRUE(AccessDeniedPasses(Path("free.dll"), &read_only)) << sharing;
    EXPECT_FALSE(read_only);
    scanner.Release();
    EXPECT_FALSE(AccessDeniedPasses(Path("free.dll"), &read_only)) << sharing;
  }
  EXPECT_EQ("free", ReadFile(Path("free.dll")));
  EXPECT_TRUE(platform_.RemoveFile(Path("free.dll")));
  SetReadOnly(Path("locked.dll"), false);
}

// The same answers from a folder as deep as a Diablo II folder may be, for
// a long name in it, from above it and from inside it.
TEST_F(HeldFileTest, AnAccessDeniedIsToldApartInADeepFolderAsInAShallowOne) {
  std::string deep;
  for (int level = 0; deep.size() < 180; ++level) {
    deep += "level " + std::to_string(level) + " " + std::string(20, 'd') + "\\";
    ASSERT_TRUE(CreateDirectoryA(Path(deep).c_str(), nullptr)) << deep;
  }
  const std::string name = "Patch_D2 2011-03-22 10.15.00 UTC 34406400 bytes (2) " + std::string(30, 'k') + ".mpq";
  const std::string full = Path(deep + name);
  ASSERT_GT(full.size(), 262u);
  const std::wstring extended = L"\\\\?\\" + std::wstring(full.begin(), full.end());
  {
    HANDLE file = CreateFileW(extended.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    ::WriteFile(file, "bytes", 5, &written, nullptr);
    CloseHandle(file);
  }
  char saved[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, saved);
  for (const std::string& from : {temp_.path().string(), Path(deep)}) {
    SCOPED_TRACE(from == temp_.path().string() ? "from above" : "inside");
    ASSERT_TRUE(SetCurrentDirectoryA(from.c_str()));
    const std::string path = from == temp_.path().string() ? deep + name : name;
    bool read_only = false;
    EXPECT_FALSE(AccessDeniedPasses(path, &read_only)) << "nobody has it open";
    EXPECT_FALSE(read_only);
    HANDLE scanner = CreateFileW(extended.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, scanner);
    EXPECT_TRUE(AccessDeniedPasses(path, &read_only)) << "another program has it open";
    CloseHandle(scanner);
    ASSERT_TRUE(SetFileAttributesW(extended.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(AccessDeniedPasses(path, &read_only)) << "read-only";
    EXPECT_TRUE(read_only);
    SetFileAttributesW(extended.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(AccessDeniedPasses(path + ".absent", &read_only)) << "absent";
  }
  SetCurrentDirectoryA(saved);
  DeleteFileW(extended.c_str());
}

}  // namespace test
}  // namespace sv
