// The contract tests' platform on Windows, and the contract cases that need
// real windows and message boxes: the window walk and closing a box.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/system_win32.h"
#include "common/windows_support.h"
#include "tests/contract_platform.h"

namespace sv {
namespace test {

std::unique_ptr<System> MakePlatformSystem() { return std::make_unique<Win32System>(); }

std::string OwnProgramPath() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, length);
}

void SetReadOnly(const std::string& path, bool read_only) {
  SetFileAttributesA(path.c_str(), read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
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

}  // namespace test
}  // namespace sv
