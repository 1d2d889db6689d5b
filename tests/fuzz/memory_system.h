// A system whose files live in memory, for the fuzz targets: every file
// operation works on a map of names to bytes, so millions of runs a minute
// touch no disk. Names are compared as given. Processes, windows and boxes
// do nothing.
#ifndef SV_TESTS_FUZZ_MEMORY_SYSTEM_H_
#define SV_TESTS_FUZZ_MEMORY_SYSTEM_H_

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/system.h"

namespace sv {
namespace fuzz {

class MemorySystem : public System {
 public:
  std::map<std::string, std::string> files;

  std::int64_t PathSize(const std::string& path) override {
    auto it = files.find(path);
    return it == files.end() ? kPathAbsent : static_cast<std::int64_t>(it->second.size());
  }
  bool CopyOver(const std::string& source, const std::string& target) override {
    auto it = files.find(source);
    if (it == files.end()) return false;
    files[target] = it->second;
    return true;
  }
  bool MovePath(const std::string& source, const std::string& target) override {
    auto it = files.find(source);
    if (it == files.end() || files.count(target)) return false;
    std::string bytes = it->second;
    files.erase(it);
    files[target] = bytes;
    return true;
  }
  bool RemoveFile(const std::string& path) override { return files.erase(path) == 1; }
  bool ClearReadOnly(const std::string& path) override { return files.count(path) == 1; }
  bool MakeFolder(const std::string&) override { return true; }
  std::int64_t ModifiedTime(const std::string&) override { return 0; }
  OsHandle FindFirst(const std::string&, FolderEntry*) override { return kNoHandle; }
  bool FindNext(OsHandle, FolderEntry*) override { return false; }
  void FindClose(OsHandle) override {}

  OsHandle FileOpenForUpdate(const std::string& path) override {
    if (open_) return kNoHandle;  // one file at a time is all the targets need
    open_ = true;
    path_ = path;
    position_ = 0;
    files[path];  // created empty when absent
    return 1;
  }
  std::int64_t FileRead(OsHandle, void* buffer, std::size_t size) override {
    const std::string& bytes = files[path_];
    if (position_ >= bytes.size()) return 0;
    std::size_t count = std::min(size, bytes.size() - position_);
    std::memcpy(buffer, bytes.data() + position_, count);
    position_ += count;
    return static_cast<std::int64_t>(count);
  }
  bool FileWrite(OsHandle, const void* buffer, std::size_t size) override {
    std::string& bytes = files[path_];
    if (bytes.size() < position_ + size) bytes.resize(position_ + size);
    std::memcpy(&bytes[position_], buffer, size);
    position_ += size;
    ++writes;
    return true;
  }
  bool FileSeek(OsHandle, std::int64_t position) override {
    position_ = static_cast<std::size_t>(position);
    return true;
  }
  void FileClose(OsHandle) override { open_ = false; }

  OsHandle ProcessStart(const std::string&, const std::string&, const std::string&,
                        const std::string&) override {
    return kNoHandle;
  }
  bool ProcessWait(OsHandle, std::uint32_t) override { return true; }
  void ProcessTerminate(OsHandle) override {}
  void ProcessRelease(OsHandle) override {}
  std::string CommandLine() override { return ""; }
  int AskUser(const std::string&, const std::string&, int) override { return IDOK; }
  std::string NextWindowTitle() override { return ""; }
  std::string FileDateStamp(const std::string&) override { return "01/01/1601"; }
  OsError LastError() override { return OsError{}; }
  std::string ErrorText(std::uint32_t code) override { return "error " + std::to_string(code); }
  void Pause(std::uint32_t) override {}
  std::string LocalTime() override { return "2026-12-15 12:00:00"; }
  std::string FullPath(const std::string& path) override { return path; }
  std::string ProcessFacts() override { return "elevated: unknown; file virtualization: unknown"; }
  bool AppendToFile(const std::string& path, const std::string& text) override {
    files[path] += text;
    return true;
  }

  int writes = 0;

 private:
  bool open_ = false;
  std::string path_;
  std::size_t position_ = 0;
};

// Lines as the game's text files end them: at CR LF, LF, CR or NUL.
inline std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n' || c == '\0') {
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Stops the run with a message the fuzzer reports as a crash.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace fuzz
}  // namespace sv

#endif  // SV_TESTS_FUZZ_MEMORY_SYSTEM_H_
