// A system whose files live in memory, for the fuzz targets: every file
// operation works on a map of paths to entries, so millions of runs a minute
// touch no disk. It keeps the contract of the real services (the contract
// tests run against it too): names are found without regard to letter case,
// folders are entries of their own, a copy carries its source's time and is
// never read-only and takes away what a killed copy to the same target left,
// a move never replaces a target, and search and file handles are handed out
// and taken back. Processes never start, windows are none, and every box is
// answered OK. The fault-injection tests run the programs on it through the
// test double, which scripts the rest.
#ifndef SV_TESTS_FUZZ_MEMORY_SYSTEM_H_
#define SV_TESTS_FUZZ_MEMORY_SYSTEM_H_

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "common/system.h"

namespace sv {
namespace fuzz {

class MemorySystem : public System {
 public:
  MemorySystem() { entries_[""] = Entry{true, "", "", Now(), false}; }

  // ---- the files as a test lays them out and reads them back; paths as the
  // services take them, relative to the working folder.
  // Writes a file, making its folders as needed.
  void Put(const std::string& path, const std::string& bytes) {
    const std::string key = Key(path);
    MakeFolders("\\" + Parent(key));  // the key's parent, from the top
    Entry& entry = entries_[key];
    if (entry.name.empty()) entry.name = LastName(Normal(path));
    entry.folder = false;
    entry.bytes = bytes;
    entry.time = Now();
  }
  // The bytes of a file; "" when there is none.
  std::string Get(const std::string& path) const {
    auto it = entries_.find(Key(path));
    return it == entries_.end() || it->second.folder ? "" : it->second.bytes;
  }
  bool Has(const std::string& path) const { return entries_.count(Key(path)) == 1; }
  bool IsFolder(const std::string& path) const {
    auto it = entries_.find(Key(path));
    return it != entries_.end() && it->second.folder;
  }
  // Makes a folder and every missing folder above it.
  void MakeFolders(const std::string& path) { MakeFolderKeys(Key(path), LastName(Normal(path))); }
  // The folders above go by their keys, which are whole already: normalized
  // again they would be taken as relative to the working folder once more.
  void MakeFolderKeys(const std::string& key, const std::string& name) {
    if (key.empty() || entries_.count(key)) return;
    const std::string parent = Parent(key);
    MakeFolderKeys(parent, LastName(parent));
    entries_[key] = Entry{true, name, "", Now(), false};
  }
  void SetTime(const std::string& path, std::int64_t seconds) {
    auto it = entries_.find(Key(path));
    if (it != entries_.end()) it->second.time = seconds;
  }
  void SetReadOnly(const std::string& path, bool read_only) {
    auto it = entries_.find(Key(path));
    if (it != entries_.end()) it->second.read_only = read_only;
  }
  bool IsReadOnly(const std::string& path) const {
    auto it = entries_.find(Key(path));
    return it != entries_.end() && !it->second.folder && it->second.read_only;
  }
  // Relative paths start here from now on ("" is the top).
  void EnterFolder(const std::string& path) { working_ = Normal(path); }
  // How the store files a path: from the top, in lower case. "\" and the key
  // name the same entry again.
  std::string KeyOf(const std::string& path) const { return Key(path); }

  // What a copy killed half way leaves, as the real copies leave it: half of
  // the source's bytes under CopyTempPath(target), the target untouched. A
  // copy that could not begin (no source, no folder for the target) leaves
  // nothing.
  void KillCopyHalfWay(const std::string& source, const std::string& target) {
    const Entry* from = Find(source);
    const std::string temp = CopyTempPath(target);
    if (from == nullptr || from->folder || !FolderExists(Parent(Key(temp)))) return;
    const std::string half = from->bytes.substr(0, from->bytes.size() / 2);
    Put(temp, half);
  }

  // A file as a listing shows it.
  struct File {
    std::string path;  // below the listed folder, "\" between the names as they were made
    std::string bytes;
    std::int64_t time = 0;
    bool read_only = false;
  };
  // Every file below `folder` (directly in it only, unless `deep`); the
  // folders below it in `folders`, when given.
  std::vector<File> FilesBelow(const std::string& folder, bool deep = true,
                               std::vector<std::string>* folders = nullptr) const {
    std::vector<File> files;
    const std::string key = Key(folder);
    const std::string prefix = key.empty() ? "" : key + "\\";
    // The keys below the folder follow it in the map's order.
    for (auto it = entries_.lower_bound(prefix); it != entries_.end(); ++it) {
      const std::string& path = it->first;
      const Entry& entry = it->second;
      if (path.compare(0, prefix.size(), prefix) != 0) break;
      if (path.empty()) continue;
      const bool direct = path.find('\\', prefix.size()) == std::string::npos;
      if (!deep && !direct) continue;
      // The names as they were made, each from its own entry.
      std::string named = entry.name;
      if (!direct) {
        named.clear();
        const std::string rest = path.substr(prefix.size());
        for (std::size_t at = 0; at <= rest.size();) {
          std::size_t end = rest.find('\\', at);
          if (end == std::string::npos) end = rest.size();
          named += (named.empty() ? "" : "\\") + entries_.at(prefix + rest.substr(0, end)).name;
          at = end + 1;
        }
      }
      if (entry.folder) {
        if (folders != nullptr) folders->push_back(named);
      } else {
        files.push_back(File{named, entry.bytes, entry.time, entry.read_only});
      }
    }
    return files;
  }

  int writes = 0;  // FileWrite calls

  // ---- System
  std::int64_t PathSize(const std::string& path) override {
    if (path.empty()) return kPathAbsent;
    if ((path.size() == 2 || path.size() == 3) && path[1] == ':') return kPathAbsent;  // no drives
    std::string look = path;
    if (look.back() == '\\') look.pop_back();
    if (look.empty()) return kPathAbsent;
    if (look.find_first_of("*?") != std::string::npos) {
      FolderEntry first;
      OsHandle search = FindFirst(look, &first);
      if (search == kNoHandle) return kPathAbsent;
      FindClose(search);
      look = ParentText(look) + first.name;
    }
    const Entry* entry = Find(look);
    if (entry == nullptr) return kPathAbsent;
    return entry->folder ? kPathIsFolder : static_cast<std::int64_t>(entry->bytes.size());
  }
  bool CopyOver(const std::string& source, const std::string& target) override {
    const Entry* from = Find(source);
    if (from == nullptr) return Fail(kErrorFileNotFound);
    if (from->folder) return Fail(kErrorAccessDenied);
    if (!FolderExists(Parent(Key(target)))) return Fail(kErrorPathNotFound);
    const std::string key = Key(target);
    if (key == Key(source)) return Fail(kErrorSharingViolation);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.folder) return Fail(kErrorAccessDenied);
    if (it != entries_.end() && it->second.read_only) return FailReadOnly();
    // The copy keeps the source's attributes, read-only included.
    Entry copy = *from;
    copy.name = it != entries_.end() ? it->second.name : LastName(Normal(target));
    entries_[key] = copy;
    // The copy is made under CopyTempPath(target) and renamed over the
    // target: what a killed copy left there is gone, and so are the spare
    // names' leftovers.
    for (int spare = 0; spare <= kSpareCopyNames; ++spare) entries_.erase(Key(CopyTempName(target, spare)));
    return Done();
  }
  bool MovePath(const std::string& source, const std::string& target) override {
    const std::string from = Key(source), to = Key(target);
    if (from.empty() || !entries_.count(from) || entries_.count(to) || !FolderExists(Parent(to))) {
      return Fail(from.empty() || !entries_.count(from) ? kErrorFileNotFound
                  : entries_.count(to)                    ? kErrorAlreadyExists
                                                          : kErrorPathNotFound);
    }
    // A folder takes everything below it along.
    std::vector<std::pair<std::string, Entry>> moved;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->first == from || it->first.compare(0, from.size() + 1, from + "\\") == 0) {
        moved.emplace_back(to + it->first.substr(from.size()), it->second);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [key, entry] : moved) {
      if (key == to) entry.name = LastName(Normal(target));
      entries_[key] = entry;
    }
    return Done();
  }
  bool RemoveFile(const std::string& path) override {
    auto it = entries_.find(Key(path));
    if (path.empty() || it == entries_.end()) return Fail(kErrorFileNotFound);
    if (it->second.folder) return Fail(kErrorAccessDenied);
    if (it->second.read_only) return FailReadOnly();
    entries_.erase(it);
    return Done();
  }
  bool ClearReadOnly(const std::string& path) override {
    auto it = entries_.find(Key(path));
    if (path.empty() || it == entries_.end()) return Fail(kErrorFileNotFound);
    if (it->second.folder) return Fail(kErrorAccessDenied);
    it->second.read_only = false;
    return Done();
  }
  bool SetReadOnly(const std::string& path) override {
    auto it = entries_.find(Key(path));
    if (path.empty() || it == entries_.end()) return Fail(kErrorFileNotFound);
    if (it->second.folder) return Fail(kErrorAccessDenied);
    it->second.read_only = true;
    return Done();
  }
  bool MakeFolder(const std::string& path) override {
    std::string cut = path;
    while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\\' || cut.back() == '/')) cut.pop_back();
    if (cut.empty()) return Fail(kErrorPathNotFound);
    const std::string key = Key(cut);
    if (entries_.count(key)) return Fail(kErrorAlreadyExists);
    if (!FolderExists(Parent(key))) return Fail(kErrorPathNotFound);
    entries_[key] = Entry{true, LastName(Normal(cut)), "", Now(), false};
    return Done();
  }
  std::int64_t ModifiedTime(const std::string& path) override {
    const Entry* entry = path.empty() ? nullptr : Find(path);
    return entry == nullptr ? 0 : entry->time;
  }

  OsHandle FindFirst(const std::string& search, FolderEntry* entry) override {
    const std::size_t cut = search.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? "" : search.substr(0, cut);
    const std::string pattern = Lower(cut == std::string::npos ? search : search.substr(cut + 1));
    const std::string key = Key(folder);
    if (!FolderExists(key)) return kNoHandle;
    std::vector<FolderEntry> found;
    const std::string prefix = key.empty() ? "" : key + "\\";
    // The keys below the folder follow it in the map's order.
    for (auto it = entries_.lower_bound(prefix); it != entries_.end(); ++it) {
      const std::string& path = it->first;
      if (path.compare(0, prefix.size(), prefix) != 0) break;
      if (path.empty()) continue;
      const std::string rest = path.substr(prefix.size());
      if (rest.find('\\') != std::string::npos || !Matches(pattern, rest)) continue;
      found.push_back(FolderEntry{it->second.name, it->second.time});
    }
    if (found.empty()) return kNoHandle;
    *entry = found[0];
    const OsHandle handle = next_handle_++;
    searches_[handle] = Search{found, 1};
    return handle;
  }
  bool FindNext(OsHandle search, FolderEntry* entry) override {
    auto it = searches_.find(search);
    if (it == searches_.end() || it->second.next >= it->second.found.size()) return false;
    *entry = it->second.found[it->second.next++];
    return true;
  }
  void FindClose(OsHandle search) override { searches_.erase(search); }

  OsHandle FileOpenForUpdate(const std::string& path) override {
    if (path.empty()) {
      Fail(kErrorFileNotFound);
      return kNoHandle;
    }
    const std::string key = Key(path);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      if (!FolderExists(Parent(key))) {
      Fail(kErrorPathNotFound);
      return kNoHandle;
    }
      it = entries_.emplace(key, Entry{false, LastName(Normal(path)), "", Now(), false}).first;
    } else if (it->second.folder || it->second.read_only) {
      {
      Fail(kErrorAccessDenied);
      return kNoHandle;
    }
    }
    const OsHandle handle = next_handle_++;
    open_[handle] = OpenFile{key, 0};
    Done();
    return handle;
  }
  OsHandle FileOpenForReading(const std::string& path) override {
    auto it = entries_.find(Key(path));
    if (path.empty() || it == entries_.end()) {
      Fail(kErrorFileNotFound);
      return kNoHandle;
    }
    if (it->second.folder) {
      Fail(kErrorAccessDenied);
      return kNoHandle;
    }
    const OsHandle handle = next_handle_++;
    open_[handle] = OpenFile{it->first, 0};
    Done();
    return handle;
  }
  std::int64_t FileRead(OsHandle file, void* buffer, std::size_t size) override {
    OpenFile* open = Opened(file);
    if (open == nullptr) return -1;
    const std::string& bytes = entries_[open->key].bytes;
    if (open->position >= bytes.size()) return 0;
    const std::size_t count = std::min(size, bytes.size() - open->position);
    std::memcpy(buffer, bytes.data() + open->position, count);
    open->position += count;
    return static_cast<std::int64_t>(count);
  }
  bool FileWrite(OsHandle file, const void* buffer, std::size_t size) override {
    OpenFile* open = Opened(file);
    if (open == nullptr) return false;
    Entry& entry = entries_[open->key];
    if (entry.bytes.size() < open->position + size) entry.bytes.resize(open->position + size);
    if (size > 0) std::memcpy(&entry.bytes[open->position], buffer, size);
    open->position += size;
    entry.time = Now();
    ++writes;
    return true;
  }
  bool FileSeek(OsHandle file, std::int64_t position) override {
    OpenFile* open = Opened(file);
    if (open == nullptr || position < 0) return false;
    open->position = static_cast<std::size_t>(position);
    return true;
  }
  void FileClose(OsHandle file) override { open_.erase(file); }

  // No program ever starts here: as a program that cannot start.
  OsHandle ProcessStart(const std::string&, const std::string&, const std::string&,
                        const std::string&) override {
    return kNoHandle;
  }
  bool ProcessWait(OsHandle, std::uint32_t) override { return Fail(kErrorInvalidHandle); }
  void ProcessTerminate(OsHandle) override {}
  void ProcessRelease(OsHandle) override {}
  bool ProcessShowsWindow(OsHandle, const std::string&) override { return false; }
  std::string CommandLine() override { return ""; }
  int AskUser(const std::string&, const std::string&, int) override { return IDOK; }
  std::string NextWindowTitle() override { return ""; }
  std::string FileDateStamp(const std::string& path) override {
    const Entry* entry = path.empty() ? nullptr : Find(path);
    std::time_t seconds = entry != nullptr && !entry->folder ? static_cast<std::time_t>(entry->time) : 0;
    std::tm local = {};
    if (entry == nullptr || entry->folder || !LocalTime(seconds, &local)) {
      Fail(entry == nullptr ? kErrorFileNotFound : kErrorAccessDenied);
      // What a file that cannot be read gives, as on the platform: 1 January
      // 1601 where the zone is UTC or east of it, else all zeros.
      return UtcOrEast() ? "01/01/1601" : "00/00/0";
    }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    Done();
    return stamp;
  }
  // One program alone on its files: nobody else ever holds the lock.
  LockTaken TakeInstallationLock(const std::string&, std::uint32_t) override {
    lock_held = true;
    return LockTaken::kTaken;
  }
  void ReleaseInstallationLock() override { lock_held = false; }
  bool lock_held = false;
  // No program runs in memory.
  bool ProgramRunning(const std::string&) override { return false; }
  // The one program in memory holds the game mark or not.
  void SetMark(const std::string&, InstallationMark mark, bool on) override {
    marked_[static_cast<int>(mark)] = on;
  }
  bool Marked(const std::string&, InstallationMark mark) override { return marked_[static_cast<int>(mark)]; }
  OsError LastError() override { return last_; }
  std::string ErrorText(std::uint32_t code) override { return "error " + std::to_string(code); }
  // The fuzz targets never wait: a pause only moves the clock.
  void Pause(std::uint32_t milliseconds) override { clock_ms_ += milliseconds; }
  std::uint64_t SteadyMilliseconds() override { return clock_ms_; }
  std::string LocalTime() override { return "2026-12-15 12:00:00"; }
  std::string FullPath(const std::string& path) override { return "C:\\memory\\" + path; }
  std::string ProcessFacts() override { return "elevated: unknown; file virtualization: unknown"; }
  // An installation in memory has no protected folders.
  bool WritesVirtualized(const std::string&) override { return false; }
  bool AppendToFile(const std::string& path, const std::string& text) override {
    if (path.empty()) return Fail(kErrorFileNotFound);
    const std::string key = Key(path);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      if (!FolderExists(Parent(key))) return Fail(kErrorPathNotFound);
      it = entries_.emplace(key, Entry{false, LastName(Normal(path)), "", Now(), false}).first;
    } else if (it->second.folder || it->second.read_only) {
      return Fail(kErrorAccessDenied);
    }
    it->second.bytes += text;
    it->second.time = Now();
    return Done();
  }

  // Search and file handles handed out and not yet taken back.
  std::size_t OpenHandles() const { return searches_.size() + open_.size(); }

 private:
  OsError last_;
  std::uint64_t clock_ms_ = 0;
  bool marked_[2] = {false, false};
  struct Entry {
    bool folder = false;
    std::string name;  // the name as it was made
    std::string bytes;
    std::int64_t time = 0;
    bool read_only = false;
  };
  struct Search {
    std::vector<FolderEntry> found;
    std::size_t next = 0;
  };
  struct OpenFile {
    std::string key;
    std::size_t position = 0;
  };

  // What the last operation met, in Windows' numbers; never held here.
  // Refused by a read-only file, as Windows says: clearing it may cure that.
  bool FailReadOnly() {
    last_ = OsError{kErrorAccessDenied, false, true};
    return false;
  }
  bool Fail(std::uint32_t code) {
    last_ = OsError{code, false};
    return false;
  }
  bool Done() {
    last_ = OsError{};
    return true;
  }

  static std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }
  static bool LocalTime(std::time_t seconds, std::tm* out) {
#ifdef _WIN32
    return localtime_s(out, &seconds) == 0;
#else
    return localtime_r(&seconds, out) != nullptr;
#endif
  }
  static bool UtcOrEast() {
#ifdef _WIN32
    return true;
#else
    std::time_t now = std::time(nullptr);
    std::tm here = {};
    localtime_r(&now, &here);
    return here.tm_gmtoff >= 0;
#endif
  }
  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  static std::string LastName(const std::string& normal) {
    const std::size_t cut = normal.rfind('\\');
    return cut == std::string::npos ? normal : normal.substr(cut + 1);
  }
  static std::string Parent(const std::string& key) {
    const std::size_t cut = key.rfind('\\');
    return cut == std::string::npos ? "" : key.substr(0, cut);
  }
  // The path up to and including its last separator, as given.
  static std::string ParentText(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? "" : path.substr(0, cut + 1);
  }
  // "*" and "?" as Windows matches them for our patterns; "*.*" is every name.
  static bool Matches(const std::string& pattern, const std::string& name) {
    if (pattern == "*.*" || pattern == "*") return true;
    std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
      if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
        ++p;
        ++n;
      } else if (p < pattern.size() && pattern[p] == '*') {
        star = p++;
        resume = n;
      } else if (star != std::string::npos) {
        p = star + 1;
        n = ++resume;
      } else {
        return false;
      }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
  }
  // The path from the top, "\" between names, "." and ".." taken out; a path
  // that starts with a separator starts at the top.
  std::string Normal(const std::string& path) const {
    std::string normal;
    if (!path.empty() && path[0] != '\\' && path[0] != '/') normal = working_;
    for (std::size_t i = 0; i <= path.size();) {
      std::size_t end = path.find_first_of("\\/", i);
      if (end == std::string::npos) end = path.size();
      const std::size_t length = end - i;
      if (length == 2 && path[i] == '.' && path[i + 1] == '.') {
        const std::size_t cut = normal.rfind('\\');
        normal.erase(cut == std::string::npos ? 0 : cut);
      } else if (length > 0 && !(length == 1 && path[i] == '.')) {
        if (!normal.empty()) normal += '\\';
        normal.append(path, i, length);
      }
      i = end + 1;
    }
    return normal;
  }
  std::string Key(const std::string& path) const {
    std::string key = Normal(path);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
  }
  bool FolderExists(const std::string& key) const {
    auto it = entries_.find(key);
    return it != entries_.end() && it->second.folder;
  }
  const Entry* Find(const std::string& path) const {
    auto it = entries_.find(Key(path));
    return it == entries_.end() ? nullptr : &it->second;
  }
  OpenFile* Opened(OsHandle file) {
    auto it = open_.find(file);
    return it == open_.end() ? nullptr : &it->second;
  }

  std::map<std::string, Entry> entries_;  // by the path's key; "" is the top folder
  std::string working_;
  std::map<OsHandle, Search> searches_;
  std::map<OsHandle, OpenFile> open_;
  OsHandle next_handle_ = 1;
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
