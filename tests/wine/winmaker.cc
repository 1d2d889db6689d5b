// Makes one top-level window with a given title and kind, and keeps it until
// a stop file appears:  winmaker TITLE visible|hidden|tool|minimised STOPFILE
// Once the window stands, the file STOPFILE.ready tells so.
#include "common/services.h"
#include "tests/wine/helper_common.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace sv::helper;
  sv::CommandLineParameters parameters(GetCommandLineA());
  std::string title = parameters.Next();
  std::string kind = parameters.Next();
  std::string stop = parameters.Next();
  DWORD style = WS_OVERLAPPEDWINDOW;
  DWORD ex_style = 0;
  if (kind != "hidden") style |= WS_VISIBLE;
  if (kind == "minimised") style |= WS_MINIMIZE;
  if (kind == "tool") ex_style |= WS_EX_TOOLWINDOW;
  HWND window = MakeTitledWindow(title.c_str(), style, ex_style);
  if (window == nullptr) return 1;
  PumpFor(50);
  AppendLine(stop + ".ready", "ready");
  WaitForStop(stop, true);
  DestroyWindow(window);
  return 0;
}
