// The Windows baseline of the benchmarks: one process that makes the same
// Win32 calls for the same file work as a first launch, with nothing else:
// the copies as the launcher makes them (CopyFileA beside the target,
// FlushFileBuffers, MoveFileExA over it), DeleteFileA, MoveFileA, the two
// data files, the two boxes a first launch shows, and the game, run and
// waited for. It reads its list from a file, one operation a line:
//   copy SRC DST | remove PATH | move SRC DST | write PATH BYTES |
//   run PROGRAM | box TEXT
// An empty list measures what starting and ending a program under Wine costs.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/messages.h"
#include "tests/wine/helper_common.h"

namespace {

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    words.push_back(line.substr(start, tab - start));
  }
  words.push_back(line.substr(start));
  return words;
}

void Copy(const std::string& from, const std::string& to) {
  const std::string temp = to + ".sv-partial";
  if (!CopyFileA(from.c_str(), temp.c_str(), FALSE)) return;
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(file);
    CloseHandle(file);
  }
  MoveFileExA(temp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH] = {};
  const char* line = GetCommandLineA();
  // The one argument: the list's path, after the program's own (quoted) path.
  const char* space = line[0] == '"' ? strchr(line + 1, '"') : strchr(line, ' ');
  if (space == nullptr) return 1;
  while (*space == '"' || *space == ' ') ++space;
  lstrcpynA(path, space, MAX_PATH);
  FILE* list = fopen(path, "rb");
  if (list == nullptr) return 1;
  std::vector<std::vector<std::string>> operations;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, list)) {
    std::string text = buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) operations.push_back(Split(text));
  }
  fclose(list);
  for (const auto& op : operations) {
    if (op[0] == "copy" && op.size() == 3) {
      Copy(op[1], op[2]);
    } else if (op[0] == "remove") {
      DeleteFileA(op[1].c_str());
    } else if (op[0] == "move" && op.size() == 3) {
      MoveFileA(op[1].c_str(), op[2].c_str());
    } else if (op[0] == "write" && op.size() == 3) {
      HANDLE file = CreateFileA(op[1].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        std::string bytes(static_cast<std::size_t>(std::stoul(op[2])), 'x');
        DWORD put = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
        CloseHandle(file);
      }
    } else if (op[0] == "run") {
      std::string command = "\"" + op[1] + "\"";
      STARTUPINFOA startup = {};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION started = {};
      if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                         nullptr, nullptr, &startup, &started)) {
        WaitForSingleObject(started.hProcess, INFINITE);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
      }
    } else if (op[0] == "box") {
      MessageBoxA(nullptr, op.size() > 1 ? op[1].c_str() : "", sv::messages::kTitle, MB_YESNO);
    }
  }
  return 0;
}
