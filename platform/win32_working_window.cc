// The working window: see win32_working_window.h. Calls: CreateThread,
// the window class and window calls of user32, the common controls'
// progress bar (comctl32, loaded by name from the system through the
// manifest's common controls 6, never imported) and a font from gdi32.
#include "platform/win32_working_window.h"

#include "platform/windows_support.h"

namespace sv {
namespace {

// Sent and posted to the window by the program's thread.
constexpr UINT kRefresh = WM_APP + 1;  // posted: the state changed
constexpr UINT kTakeAway = WM_APP + 2; // sent: hide now
constexpr UINT kQuit = WM_APP + 3;     // posted: the program is done with it
constexpr UINT_PTR kDelayTimer = 1;

// The progress bar's class and messages (commctrl.h, common controls 6).
constexpr char kProgressClass[] = "msctls_progress32";
constexpr UINT kProgressSetRange32 = WM_USER + 6;
constexpr UINT kProgressSetPos = WM_USER + 2;
constexpr UINT kProgressSetMarquee = WM_USER + 10;
constexpr DWORD kProgressMarqueeStyle = 0x08;
constexpr int kBarRange = 1000;
constexpr UINT kDpiChanged = 0x02E0;

// The window's size at 96 dots per inch.
constexpr int kClientWidth = 420;
constexpr int kMargin = 14;
constexpr int kTextHeight = 36;
constexpr int kBarHeight = 16;

}  // namespace

struct WorkingWindow::State {
  CRITICAL_SECTION lock;
  // Shared with the window's thread, under `lock`.
  Progress progress;
  bool on = false;          // work is under way
  DWORD since = 0;          // when it began (GetTickCount)
  bool on_screen = false;   // the window's thread has shown the window
  bool quitting = false;
  HWND window = nullptr;
  HANDLE thread = nullptr;
  // Set once the window's thread stands (its window made, or failed).
  HANDLE ready = nullptr;
  bool has_bar = false;
  // The window's thread only.
  HWND text = nullptr;
  HWND bar = nullptr;
  HFONT font = nullptr;
  bool marquee = false;
  std::string title_shown;
  std::string line_shown;
  int dpi = 96;
  int text_height = 0;
};

namespace {

using State = WorkingWindow::State;

// The progress bar's class comes with the common controls 6 of the
// manifest. Loaded by name, so that the activation context picks the
// system's copy; without it the window shows its line alone.
bool LoadProgressBar() {
  HMODULE controls = LoadLibraryA("comctl32.dll");
  if (controls == nullptr) return false;
  struct InitControls {
    DWORD size;
    DWORD classes;
  };
  using InitFunction = BOOL(WINAPI*)(const InitControls*);
  auto init = reinterpret_cast<InitFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(controls, "InitCommonControlsEx")));
  if (init == nullptr) return false;
  const InitControls wanted = {sizeof(InitControls), 0x20 /* ICC_PROGRESS_CLASS */};
  return init(&wanted) != FALSE;
}

int Scaled(int value, int dpi) { return MulDiv(value, dpi, 96); }

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// The screen the player looks at: the one of the foreground window (the
// program the player works in, a box of ours, Explorer that started us),
// else the one under the cursor. The window shows there, not on the main
// screen while the player plays on another.
HMONITOR WorkMonitor() {
  HWND foreground = GetForegroundWindow();
  if (foreground != nullptr) return MonitorFromWindow(foreground, MONITOR_DEFAULTTONEAREST);
  POINT cursor = {0, 0};
  GetCursorPos(&cursor);
  return MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
}

// The work area of the screen `window` stands on (without the taskbar).
RECT WorkAreaOf(HWND window) {
  RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  if (GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info)) {
    area = info.rcWork;
  } else {
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  }
  return area;
}

// The scale of the screen `window` stands on. GetDpiForWindow came with
// Windows 10 (1607) and is looked up, so that older Windows still start the
// programs; there the system's scale serves every screen.
int WindowDpi(HWND window) {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  static const auto dpi_for_window = reinterpret_cast<DpiForWindow>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
  const UINT dpi = dpi_for_window != nullptr ? dpi_for_window(window) : 0;
  return dpi > 0 ? static_cast<int>(dpi) : ScreenDpi();
}

// The message font of the system at `dpi`, as the boxes use it.
HFONT MessageFont(int dpi) {
  NONCLIENTMETRICSA metrics = {};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  LOGFONTA font = metrics.lfMessageFont;
  // The metrics come at the system's scale.
  font.lfHeight = MulDiv(font.lfHeight, dpi, ScreenDpi());
  return CreateFontIndirectA(&font);
}

// The height the line takes at `dpi` in the window's font, wrapped as its
// control wraps it (a name too long for a line is broken inside it): room
// for two lines at least, and for every line it needs. The font follows the
// player's size for message text, which may be far larger than the screen's
// scale alone makes it.
int LineHeight(const State* state, int dpi, const std::string& line) {
  const int margin = Scaled(kMargin, dpi);
  int height = Scaled(kTextHeight, dpi);
  HDC dc = GetDC(state->text);
  if (dc == nullptr) return height;
  HGDIOBJ before = state->font != nullptr ? SelectObject(dc, state->font) : nullptr;
  TEXTMETRICA metrics = {};
  if (GetTextMetricsA(dc, &metrics) && 2 * metrics.tmHeight > height) height = 2 * metrics.tmHeight;
  RECT needed = {0, 0, Scaled(kClientWidth, dpi) - 2 * margin, 0};
  if (!line.empty() &&
      DrawTextA(dc, line.c_str(), -1, &needed,
                DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX) > 0 &&
      needed.bottom - needed.top > height) {
    height = needed.bottom - needed.top;
  }
  if (before != nullptr) SelectObject(dc, before);
  ReleaseDC(state->text, dc);
  return height;
}

// The outer size for the client area at `dpi` with a line `text_height`
// high, on the work area of the screen it stands on, centred across and at its foot, a
// margin above it: a box shows centred, and another launch's box (a welcome
// that a waiting launch waits for) must stay in sight, its buttons too,
// beside this window, however large the box's font makes it.
RECT Placement(HWND window, int dpi, int text_height) {
  const int margin = Scaled(kMargin, dpi);
  RECT frame = {0, 0, Scaled(kClientWidth, dpi),
                2 * margin + margin / 2 + text_height + Scaled(kBarHeight, dpi)};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
  const RECT area = WorkAreaOf(window);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  const int left = area.left + (area.right - area.left - width) / 2;
  int top = area.bottom - height - margin;
  if (top < area.top) top = area.top;
  return RECT{left, top, left + width, top + height};
}

// Places the line and the bar for `dpi`, with the font to match and the line
// as high as its words need, and sizes the window around them; `suggested`
// (on a move to a screen of another scale) gives the window's corner.
void LayOut(State* state, HWND window, int dpi, const RECT* suggested = nullptr) {
  HFONT font = MessageFont(dpi);
  if (font != nullptr) {
    SendMessageA(state->text, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (state->font != nullptr) DeleteObject(state->font);
    state->font = font;
  }
  state->dpi = dpi;
  state->text_height = LineHeight(state, dpi, state->line_shown);
  const int margin = Scaled(kMargin, dpi), width = Scaled(kClientWidth, dpi);
  MoveWindow(state->text, margin, margin, width - 2 * margin, state->text_height, TRUE);
  if (state->bar != nullptr) {
    MoveWindow(state->bar, margin, margin + state->text_height + margin / 2, width - 2 * margin,
               Scaled(kBarHeight, dpi), TRUE);
  }
  RECT place = Placement(window, dpi, state->text_height);
  if (suggested != nullptr) OffsetRect(&place, suggested->left - place.left, suggested->top - place.top);
  SetWindowPos(window, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetBar(State* state, const Progress& progress) {
  if (state->bar == nullptr) return;
  const bool marquee = progress.total == 0;
  if (marquee != state->marquee) {
    LONG style = GetWindowLongA(state->bar, GWL_STYLE);
    style = marquee ? (style | static_cast<LONG>(kProgressMarqueeStyle))
                    : (style & ~static_cast<LONG>(kProgressMarqueeStyle));
    SetWindowLongA(state->bar, GWL_STYLE, style);
    SendMessageA(state->bar, kProgressSetMarquee, marquee ? TRUE : FALSE, 0);
    state->marquee = marquee;
  }
  if (!marquee) {
    const std::uint64_t done = progress.done < progress.total ? progress.done : progress.total;
    SendMessageA(state->bar, kProgressSetPos,
                 static_cast<WPARAM>(done * kBarRange / progress.total), 0);
  }
}

// Brings the window in line with the shared state: hidden when no work is
// under way, shown once the work has lasted the delay, with its line.
void Refresh(State* state, HWND window) {
  EnterCriticalSection(&state->lock);
  const bool on = state->on;
  const DWORD elapsed = GetTickCount() - state->since;
  const bool due = on && elapsed >= kProgressDelayMs;
  const Progress progress = state->progress;
  // Said under the lock, so that a Hide that comes after it knows to wait
  // for the window to go.
  if (due) state->on_screen = true;
  LeaveCriticalSection(&state->lock);
  if (!on) {
    KillTimer(window, kDelayTimer);
    ShowWindow(window, SW_HIDE);
    return;
  }
  if (!due) {
    SetTimer(window, kDelayTimer, kProgressDelayMs - elapsed, nullptr);
    return;
  }
  KillTimer(window, kDelayTimer);
  if (progress.title != state->title_shown) {
    SetWindowTextA(window, progress.title.c_str());
    state->title_shown = progress.title;
  }
  if (progress.line != state->line_shown) {
    SetWindowTextA(state->text, progress.line.c_str());
    state->line_shown = progress.line;
    // A line that needs more room than the one before makes the window
    // higher: no words are cut off.
    if (LineHeight(state, state->dpi, progress.line) > state->text_height) LayOut(state, window, state->dpi);
  }
  SetBar(state, progress);
  if (!IsWindowVisible(window)) {
    // On the screen the player looks at, at that screen's scale: the corner
    // goes there first, so that Windows counts the window on it, and the
    // window is then sized and placed for it.
    const HMONITOR screen = WorkMonitor();
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (screen != nullptr && GetMonitorInfoA(screen, &info) &&
        MonitorFromWindow(window, MONITOR_DEFAULTTONULL) != screen) {
      SetWindowPos(window, nullptr, info.rcWork.left, info.rcWork.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    LayOut(state, window, WindowDpi(window));
    // On top of the other windows, without the focus: the game, a box or
    // whatever the player works in keeps it.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<State*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case kRefresh:
    case WM_TIMER:
      if (state != nullptr) Refresh(state, window);
      return 0;
    case kTakeAway:
      KillTimer(window, kDelayTimer);
      ShowWindow(window, SW_HIDE);
      return 0;
    case kQuit:
      DestroyWindow(window);
      return 0;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_CLOSE:
      return 0;  // the work decides when it is done, not Alt+F4
    case kDpiChanged: {
      if (state == nullptr) break;
      LayOut(state, window, HIWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

// What the window needs before its thread starts, made on the program's
// thread: the progress bar's DLL and the window class. Loading a DLL on the
// window's thread while the program's thread shows a box (which loads DLLs
// of its own) could deadlock in the loader.
bool PrepareWindowClass() {
  const bool has_bar = LoadProgressBar();
  WNDCLASSEXA window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kWorkingWindowClass;
  RegisterClassExA(&window_class);  // fails harmlessly when registered before
  return has_bar;
}

DWORD WINAPI WindowThread(void* context) {
  auto* state = static_cast<State*>(context);
  HINSTANCE instance = GetModuleHandleA(nullptr);
  // A caption without a system menu: a title and no close button. Not a
  // tool window, so the player finds it on the taskbar; never activated.
  HWND window = CreateWindowExA(WS_EX_NOACTIVATE | WS_EX_APPWINDOW, kWorkingWindowClass, "",
                                WS_POPUP | WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr, instance, state);
  if (window == nullptr) {
    SetEvent(state->ready);
    return 0;
  }
  state->text = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL,
                                0, 0, 0, 0, window, nullptr, instance, nullptr);
  if (state->has_bar) {
    state->bar = CreateWindowExA(0, kProgressClass, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window, nullptr,
                                 instance, nullptr);
    if (state->bar != nullptr) SendMessageA(state->bar, kProgressSetRange32, 0, kBarRange);
  }
  LayOut(state, window, WindowDpi(window));

  EnterCriticalSection(&state->lock);
  state->window = window;
  // The program's thread waits for this one to stand before it goes on with
  // its work: the work's time counts from now, not the making of the window
  // (a second or more on a busy or slow machine), or a launch done within a
  // second of its own would show the window at once.
  if (state->on) state->since = GetTickCount();
  const bool quitting = state->quitting;
  LeaveCriticalSection(&state->lock);
  if (quitting) {
    DestroyWindow(window);
  } else {
    Refresh(state, window);
  }
  // Its first message queue calls made, the thread now only waits for
  // messages.
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(state->ready);
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (state->font != nullptr) DeleteObject(state->font);
  return 0;
}

}  // namespace

WorkingWindow::WorkingWindow() : state_(new State) {
  InitializeCriticalSection(&state_->lock);
  state_->ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

WorkingWindow::~WorkingWindow() {
  EnterCriticalSection(&state_->lock);
  state_->quitting = true;
  HWND window = state_->window;
  HANDLE thread = state_->thread;
  LeaveCriticalSection(&state_->lock);
  if (thread != nullptr) {
    if (window != nullptr) PostMessageA(window, kQuit, 0, 0);
    // A thread that does not end in time is left to the process's end,
    // with its state: it may still read it.
    if (WaitForSingleObject(thread, 5000) != WAIT_OBJECT_0) {
      CloseHandle(thread);
      return;
    }
    CloseHandle(thread);
  }
  if (state_->ready != nullptr) CloseHandle(state_->ready);
  DeleteCriticalSection(&state_->lock);
  delete state_;
}

void WorkingWindow::Show(const Progress& progress) {
  EnterCriticalSection(&state_->lock);
  state_->progress = progress;
  if (!state_->on) {
    state_->on = true;
    state_->since = GetTickCount();
  }
  const bool start = state_->thread == nullptr && !state_->quitting && state_->ready != nullptr;
  HWND window = state_->window;
  LeaveCriticalSection(&state_->lock);
  if (!start) {
    if (window != nullptr) PostMessageA(window, kRefresh, 0, 0);
    return;
  }
  // The first time: the window's thread is started, and waited for until it
  // stands, so that it never makes its window while this thread shows a box
  // or starts a program. Its window then reads the state by itself.
  state_->has_bar = PrepareWindowClass();
  HANDLE thread = CreateThread(nullptr, 0, WindowThread, state_, 0, nullptr);
  EnterCriticalSection(&state_->lock);
  state_->thread = thread;
  LeaveCriticalSection(&state_->lock);
  if (thread != nullptr) WaitForSingleObject(state_->ready, 5000);
}

bool WorkingWindow::Working(Progress* shown) const {
  EnterCriticalSection(&state_->lock);
  const bool on = state_->on;
  if (on) *shown = state_->progress;
  LeaveCriticalSection(&state_->lock);
  return on;
}

void WorkingWindow::Hide() {
  EnterCriticalSection(&state_->lock);
  const bool was_on = state_->on;
  state_->on = false;
  const bool on_screen = state_->on_screen;
  state_->on_screen = false;
  HWND window = state_->window;
  LeaveCriticalSection(&state_->lock);
  if (!was_on && !on_screen) return;
  if (window == nullptr) return;  // not made yet: it reads `on` once it is
  if (on_screen) {
    // Off the screen before this returns: a box or the game comes next.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(window, kTakeAway, 0, 0, SMTO_NORMAL, 5000, &ignored);
  } else {
    // Not shown yet: only its timer to stop.
    PostMessageA(window, kRefresh, 0, 0);
  }
}

}  // namespace sv
