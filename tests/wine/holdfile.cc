// Holds a file open as another program does (a virus scanner, an editor, a
// second copy of the game): others may read it, but not delete, rename or
// overwrite it; with -exclusive (a sync tool uploading it, the game still
// writing it) not even read it. Keeps it until a stop file appears:
//   holdfile [-exclusive] PATH STOPFILE
// Once the file is held, the file STOPFILE.ready tells so.
#include "common/services.h"
#include "tests/wine/helper_common.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace sv::helper;
  sv::CommandLineParameters parameters(GetCommandLineA());
  std::string path = parameters.Next();
  DWORD sharing = FILE_SHARE_READ;
  if (path == "-exclusive") {
    sharing = 0;
    path = parameters.Next();
  }
  std::string stop = parameters.Next();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  AppendLine(stop + ".ready", "ready");
  WaitForStop(stop, false);
  CloseHandle(file);
  return 0;
}
