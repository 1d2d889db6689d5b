// Shared bits of the Windows helper programs of the end-to-end tests.
#ifndef SV_TESTS_WINE_HELPER_COMMON_H_
#define SV_TESTS_WINE_HELPER_COMMON_H_

#include <cstdio>
#include <string>

#include "platform/windows_support.h"

namespace sv {
namespace helper {

inline std::string Env(const char* name) {
  char value[4096];
  DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : "";
}

inline bool FileExists(const std::string& path) {
  return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void AppendLine(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  FILE* out = std::fopen(path.c_str(), "ab");
  if (out == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fclose(out);
}

// Pumps messages for up to `milliseconds`.
inline void PumpFor(DWORD milliseconds) {
  DWORD start = GetTickCount();
  MSG message;
  while (GetTickCount() - start < milliseconds) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// Waits, pumping messages when asked, until the test asks this helper to stop:
// the stop file exists, or the folder it would be in is gone (the test ended
// without asking). The test decides how long a helper lives; the bound of an
// hour only keeps a helper whose test was killed from living on for good.
// The file is looked for every `poll_ms`.
inline void WaitForStop(const std::string& stop, bool pump, DWORD poll_ms = 100) {
  const std::string folder = stop.substr(0, stop.find_last_of("\\/") + 1);
  for (const DWORD start = GetTickCount(); GetTickCount() - start < 3600000;) {
    if (FileExists(stop) || (!folder.empty() && !FileExists(folder))) return;
    if (pump) {
      PumpFor(poll_ms);
    } else {
      Sleep(poll_ms);
    }
  }
}

inline HWND MakeTitledWindow(const char* title, DWORD style, DWORD ex_style) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = "SvHelperWindow";
  RegisterClassA(&window_class);
  return CreateWindowExA(ex_style, "SvHelperWindow", title, style, 10, 10, 320, 200, nullptr,
                         nullptr, GetModuleHandleA(nullptr), nullptr);
}

}  // namespace helper
}  // namespace sv

#endif  // SV_TESTS_WINE_HELPER_COMMON_H_
