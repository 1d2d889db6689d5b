// What the Windows services show the player: a box that asks (AskUser), in
// front of the player's windows and owning this program's own, the text of
// a Windows error number, and the working window (win32_working_window.cc)
// shown and hidden. Calls: MessageBoxA, GetForegroundWindow,
// GetWindowThreadProcessId, GetCurrentProcessId, GetCurrentThreadId,
// EnumWindows, IsWindowVisible, IsWindowEnabled, EnableWindow and
// FormatMessageA.
#include "platform/win32_system.h"

#include <string>
#include <vector>

#include "platform/win32_internal.h"
#include "platform/windows_support.h"

namespace sv {

using win32::OwnForegroundWindow;

namespace {

// The windows that AskUser disabled for the time of its box.
struct DisabledWindows {
  HWND foreground;
  DWORD thread;
  std::vector<HWND> windows;
};

BOOL CALLBACK DisableThreadWindow(HWND window, LPARAM context) {
  auto* state = reinterpret_cast<DisabledWindows*>(context);
  if (GetWindowThreadProcessId(window, nullptr) == state->thread && IsWindowVisible(window) &&
      IsWindowEnabled(window) && window != state->foreground) {
    EnableWindow(window, FALSE);
    state->windows.push_back(window);
  }
  return TRUE;
}

}  // namespace

namespace win32 {

HWND OwnForegroundWindow() {
  HWND foreground = GetForegroundWindow();
  DWORD process = 0;
  if (foreground != nullptr) GetWindowThreadProcessId(foreground, &process);
  return process == GetCurrentProcessId() ? foreground : nullptr;
}

}  // namespace win32

int Win32System::AskUser(const std::string& title, const std::string& text, int buttons) {
  // The working window is gone before the box shows: the box alone asks.
  HideProgress();
  HWND foreground = GetForegroundWindow();
  HWND owner = OwnForegroundWindow();

  DisabledWindows disabled{foreground, GetCurrentThreadId(), {}};
  EnumWindows(DisableThreadWindow, reinterpret_cast<LPARAM>(&disabled));
  // In front of the player's windows even where the foreground lock keeps
  // this program out of the foreground (BoxStyle).
  int answer = MessageBoxA(owner, text.c_str(), title.c_str(), BoxStyle(buttons));
  for (HWND window : disabled.windows) EnableWindow(window, TRUE);
  return answer;
}

std::string Win32System::ErrorText(std::uint32_t code) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  std::string line(text, length);
  // One line: the system's text ends with ".\r\n", sometimes with a blank.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
  if (line.empty()) line = "Unknown error " + std::to_string(code);
  return line;
}

void Win32System::ShowProgress(const Progress& progress) { window_.Show(progress); }

void Win32System::HideProgress() { window_.Hide(); }

}  // namespace sv
