// Acts like an on-access virus scanner, a search indexer or a cloud-sync tool
// on a player's machine: it watches a folder tree, and every file that is
// added, written or renamed in it is opened for reading (read sharing only,
// so nobody may write, rename or delete it meanwhile) and held for a moment
// once whoever wrote it lets go, then closed. Holds overlap: each file is held
// on its own, however many come at once.
//   scanner [-hold MS] [-pin FILE] [-log LOG] FOLDER STOPFILE
//     -hold MS   how long each file is held (default 300 ms)
//     -pin FILE  holds FILE (read sharing only) for the whole run besides
//     -log LOG   written at the end: "holds N", "missed N", "overflows N",
//                "folders N" (the folders watched below FOLDER),
//                then one "held PATH" line a hold
// Runs until STOPFILE exists; STOPFILE.ready tells that the watch stands.
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/services.h"
#include "tests/wine/helper_common.h"

namespace {

// A file written by another program is still open for writing when its
// change is reported; like a scanner that waits for the writer's close, the
// open is tried again for this long.
constexpr DWORD kWaitForWriterMs = 2000;
constexpr DWORD kRetryEveryMs = 10;

struct Queue {
  CRITICAL_SECTION lock;
  HANDLE wake = nullptr;
  std::deque<std::string> paths;
  bool stopping = false;
};

struct Hold {
  HANDLE file;
  DWORD until;
};

struct Waiting {
  DWORD first_try;
  DWORD next_try;
};

struct HolderState {
  Queue* queue;
  DWORD hold_ms;
  std::map<std::string, Hold> held;        // by path
  std::map<std::string, Waiting> waiting;  // opens refused while the writer works
  std::vector<std::string> log;
  long holds = 0;
  long missed = 0;
};

bool Due(DWORD now, DWORD when) { return static_cast<LONG>(now - when) >= 0; }

// Opens `path` as a scanner does; true when it is held or never will be
// (gone, a folder); false when another program still has it open.
bool TryHold(HolderState& state, const std::string& path, DWORD now) {
  auto held = state.held.find(path);
  if (held != state.held.end()) {
    // Written again while held: looked at again, for as long again.
    held->second.until = now + state.hold_ms;
    return true;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return true;
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION;
  }
  state.held[path] = {file, GetTickCount() + state.hold_ms};
  ++state.holds;
  state.log.push_back("held " + path);
  return true;
}

DWORD WINAPI HolderThread(void* context) {
  HolderState& state = *static_cast<HolderState*>(context);
  Queue& queue = *state.queue;
  for (;;) {
    std::deque<std::string> arrived;
    bool stopping;
    EnterCriticalSection(&queue.lock);
    arrived.swap(queue.paths);
    stopping = queue.stopping;
    LeaveCriticalSection(&queue.lock);

    DWORD now = GetTickCount();
    for (const std::string& path : arrived) {
      if (state.waiting.count(path) == 0) state.waiting[path] = {now, now};
    }
    for (auto it = state.waiting.begin(); it != state.waiting.end();) {
      if (!Due(now, it->second.next_try)) {
        ++it;
      } else if (TryHold(state, it->first, now)) {
        it = state.waiting.erase(it);
      } else if (Due(now, it->second.first_try + kWaitForWriterMs)) {
        ++state.missed;
        it = state.waiting.erase(it);
      } else {
        it->second.next_try = now + kRetryEveryMs;
        ++it;
      }
    }
    now = GetTickCount();
    DWORD sleep = stopping ? 0 : 100;
    for (auto it = state.held.begin(); it != state.held.end();) {
      if (stopping || Due(now, it->second.until)) {
        CloseHandle(it->second.file);
        it = state.held.erase(it);
      } else {
        const DWORD left = it->second.until - now;
        if (left < sleep) sleep = left;
        ++it;
      }
    }
    if (stopping) return 0;
    if (!state.waiting.empty() && sleep > kRetryEveryMs) sleep = kRetryEveryMs;
    WaitForSingleObject(queue.wake, sleep);
  }
}

// Wine's recursive watch sees into a folder below the watched one only once
// a handle to that folder is opened after the watch began (or when it is
// created while its parent is watched); Windows needs none. Each folder of
// the tree is therefore opened, parents first, sharing everything, and kept
// open until the end.
void KeepFolderOpen(const std::string& path, std::vector<HANDLE>& kept) {
  HANDLE folder = CreateFileA(path.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder != INVALID_HANDLE_VALUE) kept.push_back(folder);
}

void KeepTreeOpen(const std::string& path, std::vector<HANDLE>& kept) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = entry.cFileName;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != "." && name != "..") {
      KeepFolderOpen(path + "\\" + name, kept);
      KeepTreeOpen(path + "\\" + name, kept);
    }
  } while (FindNextFileA(search, &entry));
  FindClose(search);
}

std::string Narrow(const WCHAR* text, DWORD chars) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(chars), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(chars), &out[0], size, nullptr, nullptr);
  return out;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace sv::helper;
  sv::CommandLineParameters parameters(GetCommandLineA());
  DWORD hold_ms = 300;
  std::string pin, log_path, folder, stop;
  for (std::string word = parameters.Next(); !word.empty(); word = parameters.Next()) {
    if (word == "-hold") {
      hold_ms = static_cast<DWORD>(std::strtoul(parameters.Next().c_str(), nullptr, 10));
    } else if (word == "-pin") {
      pin = parameters.Next();
    } else if (word == "-log") {
      log_path = parameters.Next();
    } else if (folder.empty()) {
      folder = word;
    } else {
      stop = word;
    }
  }
  if (folder.empty() || stop.empty()) return 2;
  while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();

  HANDLE pinned = INVALID_HANDLE_VALUE;
  if (!pin.empty()) {
    pinned = CreateFileA(pin.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (pinned == INVALID_HANDLE_VALUE) return 3;
  }
  HANDLE directory = CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                 nullptr);
  if (directory == INVALID_HANDLE_VALUE) return 4;
  std::vector<HANDLE> folders;

  Queue queue;
  InitializeCriticalSection(&queue.lock);
  queue.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HolderState state;
  state.queue = &queue;
  state.hold_ms = hold_ms;
  HANDLE holder = CreateThread(nullptr, 0, HolderThread, &state, 0, nullptr);
  if (holder == nullptr) return 5;

  const DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                         FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_CREATION;
  // DWORD-aligned, as the notification records must be.
  std::vector<DWORD> buffer(16384);
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  long overflows = 0;
  auto watch = [&] {
    ResetEvent(overlapped.hEvent);
    return ReadDirectoryChangesW(directory, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)),
                                 TRUE, kChanges, nullptr, &overlapped, nullptr) != 0;
  };
  if (!watch()) return 6;
  KeepTreeOpen(folder, folders);
  AppendLine(stop + ".ready", "ready");

  DWORD last_look = GetTickCount();
  for (;;) {
    if (WaitForSingleObject(overlapped.hEvent, 50) == WAIT_OBJECT_0) {
      DWORD bytes = 0;
      const bool read = GetOverlappedResult(directory, &overlapped, &bytes, FALSE) != 0;
      std::vector<std::string> paths;
      if (read && bytes == 0) ++overflows;  // too many at once: the buffer overflowed
      for (DWORD offset = 0; read && offset < bytes;) {
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(
            reinterpret_cast<const char*>(buffer.data()) + offset);
        if (record->Action == FILE_ACTION_ADDED || record->Action == FILE_ACTION_MODIFIED ||
            record->Action == FILE_ACTION_RENAMED_NEW_NAME) {
          const std::string path = folder + "\\" + Narrow(record->FileName, record->FileNameLength / sizeof(WCHAR));
          const DWORD attributes = GetFileAttributesA(path.c_str());
          if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (record->Action == FILE_ACTION_ADDED || record->Action == FILE_ACTION_RENAMED_NEW_NAME) {
              KeepFolderOpen(path, folders);
              KeepTreeOpen(path, folders);
            }
          } else {
            paths.push_back(path);
          }
        }
        if (record->NextEntryOffset == 0) break;
        offset += record->NextEntryOffset;
      }
      if (!paths.empty()) {
        EnterCriticalSection(&queue.lock);
        queue.paths.insert(queue.paths.end(), paths.begin(), paths.end());
        LeaveCriticalSection(&queue.lock);
        SetEvent(queue.wake);
      }
      if (!watch()) break;
    }
    if (GetTickCount() - last_look >= 100) {
      last_look = GetTickCount();
      if (FileExists(stop)) break;
    }
  }

  EnterCriticalSection(&queue.lock);
  queue.stopping = true;
  LeaveCriticalSection(&queue.lock);
  SetEvent(queue.wake);
  WaitForSingleObject(holder, INFINITE);
  CancelIo(directory);
  CloseHandle(directory);
  for (HANDLE kept : folders) CloseHandle(kept);
  if (pinned != INVALID_HANDLE_VALUE) CloseHandle(pinned);

  std::string report = "holds " + std::to_string(state.holds) + "\nmissed " + std::to_string(state.missed) +
                       "\noverflows " + std::to_string(overflows) +
                       "\nfolders " + std::to_string(folders.size()) + "\n";
  for (const std::string& line : state.log) report += line + "\n";
  if (!log_path.empty()) {
    FILE* out = std::fopen(log_path.c_str(), "wb");
    if (out != nullptr) {
      std::fwrite(report.data(), 1, report.size(), out);
      std::fclose(out);
    }
  }
  return 0;
}
