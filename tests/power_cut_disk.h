// A disk that may lose its power at any moment, for the fault-injection
// suite: the files in memory as the programs see them (the fuzzers'
// MemorySystem), and beside them what the disk itself holds, kept as NTFS
// keeps it (the model of ALICE and CrashMonkey):
//
// - Directory changes (a file made, renamed or deleted, a folder made, an
//   attribute changed) go through the file system's journal: they reach the
//   disk in the order they were made, but the last ones may be missing.
// - A file's bytes reach the disk only once they are flushed. Until then the
//   disk holds the file as it was before its first unflushed write (a new
//   file: empty), or, where it was written, garbage, at its new length.
// - A flush commits the journal: every directory change made before it is on
//   the disk. The copy flushes its new file before it renames it over the
//   target with write-through, so a copy is on the disk whole or not at all,
//   and nothing before it is missing. Nothing else flushes: the data files
//   (DataFile) and the log are closed without.
//
// PowerCutStates gives every state the disk may hold if the power went now:
// each prefix of the directory changes since the last flush, with the
// unflushed bytes as they were before, and as garbage.
#ifndef SV_TESTS_POWER_CUT_DISK_H_
#define SV_TESTS_POWER_CUT_DISK_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/memory_system.h"

namespace sv {
namespace test {

class PowerCutDisk : public fuzz::MemorySystem {
 public:
  // Every byte of `files` is on the disk already.
  explicit PowerCutDisk(const fuzz::MemorySystem& files) : MemorySystem(files), disk_(files) {
    for (const File& file : FilesBelow("\\")) ids_[KeyOf("\\" + file.path)] = next_id_++;
    disk_ids_ = ids_;
  }

  // The copy flushes its new file before the rename. Only a test of the suite
  // itself turns this off, to see what a copy without its flush would cost.
  bool copy_flushes = true;

  // Moves on with every change to the files or the disk: while it stands
  // still, so do the states a power cut may leave.
  std::uint64_t changes() const { return changes_; }

  // One state the disk may hold after a power cut.
  struct State {
    fuzz::MemorySystem files;
    std::size_t kept = 0;   // directory changes since the last flush that reached the disk
    std::size_t since = 0;  // directory changes since the last flush
    std::string bytes;      // what became of each unflushed file's bytes: "before", "garbage", "written" each
  };
  // With `every_mix` each unflushed file's bytes are as before, garbage or as
  // written, in every mix; else all as before, and all garbage.
  std::vector<State> PowerCutStates(bool every_mix = false) const {
    std::vector<State> states;
    fuzz::MemorySystem disk = disk_;
    std::map<std::string, int> ids = disk_ids_;
    for (std::size_t kept = 0;; ++kept) {
      // The files on the disk now whose bytes were not all flushed.
      std::vector<std::pair<std::string, const Unflushed*>> unflushed;
      for (const auto& [key, id] : ids) {
        auto it = unflushed_.find(id);
        if (it != unflushed_.end() && disk.Has("\\" + key) && !disk.IsFolder("\\" + key)) {
          unflushed.emplace_back(key, &it->second);
        }
      }
      std::size_t mixes = 1;
      for (std::size_t i = 0; i < unflushed.size(); ++i) mixes *= every_mix ? 3 : 1;
      if (!every_mix && !unflushed.empty()) mixes = 2;
      for (std::size_t mix = 0; mix < mixes; ++mix) {
        State state{disk, kept, pending_.size(), ""};
        std::size_t rest = mix;
        for (const auto& [key, file] : unflushed) {
          const std::size_t how = every_mix ? rest % 3 : mix;
          rest /= 3;
          // The disk holds the bytes as they were before already.
          if (how == 1) SetBytes(state.files, key, file->Garbled());
          if (how == 2) SetBytes(state.files, key, file->now);
          state.bytes += std::string(state.bytes.empty() ? "" : ", ") + key + " " +
                         (how == 0 ? "before" : how == 1 ? "garbage" : "written");
        }
        states.push_back(std::move(state));
      }
      if (kept == pending_.size()) break;
      Apply(disk, ids, pending_[kept]);
    }
    return states;
  }

  // ---- System: every change is passed on, then taken note of.
  bool CopyOver(const std::string& source, const std::string& target) override {
    if (!MemorySystem::CopyOver(source, target)) return false;
    ids_.erase(KeyOf(CopyTempPath(target)));
    const int id = next_id_++;
    ids_[KeyOf(target)] = id;
    if (!copy_flushes) unflushed_[id] = Unflushed{"", 0, Get(target).size(), Get(target).size(), Get(target)};
    Commit();
    return true;
  }
  bool MovePath(const std::string& source, const std::string& target) override {
    if (!MemorySystem::MovePath(source, target)) return false;
    Record(Change{Change::kMove, source, target, 0});
    MoveIds(ids_, KeyOf(source), KeyOf(target));
    return true;
  }
  bool RemoveFile(const std::string& path) override {
    if (!MemorySystem::RemoveFile(path)) return false;
    Record(Change{Change::kRemove, path, "", 0});
    ids_.erase(KeyOf(path));
    return true;
  }
  bool ClearReadOnly(const std::string& path) override {
    if (!MemorySystem::ClearReadOnly(path)) return false;
    Record(Change{Change::kClearReadOnly, path, "", 0});
    return true;
  }
  using MemorySystem::SetReadOnly;
  bool SetReadOnly(const std::string& path) override {
    if (!MemorySystem::SetReadOnly(path)) return false;
    Record(Change{Change::kSetReadOnly, path, "", 0});
    return true;
  }
  bool MakeFolder(const std::string& path) override {
    if (!MemorySystem::MakeFolder(path)) return false;
    Record(Change{Change::kMakeFolder, path, "", 0});
    return true;
  }
  OsHandle FileOpenForUpdate(const std::string& path) override {
    const bool there = Has(path);
    const OsHandle file = MemorySystem::FileOpenForUpdate(path);
    if (file == kNoHandle) return file;
    const std::string key = KeyOf(path);
    if (!there || !ids_.count(key)) ids_[key] = next_id_++;
    if (!there) Record(Change{Change::kCreate, path, "", ids_[key]});
    open_[file] = Open{key, ids_[key], 0};
    return file;
  }
  OsHandle FileOpenForReading(const std::string& path) override {
    const OsHandle file = MemorySystem::FileOpenForReading(path);
    if (file != kNoHandle) open_[file] = Open{KeyOf(path), -1, 0};
    return file;
  }
  std::int64_t FileRead(OsHandle file, void* buffer, std::size_t size) override {
    const std::int64_t got = MemorySystem::FileRead(file, buffer, size);
    auto it = open_.find(file);
    if (got > 0 && it != open_.end()) it->second.position += static_cast<std::size_t>(got);
    return got;
  }
  bool FileWrite(OsHandle file, const void* buffer, std::size_t size) override {
    auto it = open_.find(file);
    const std::string before = it == open_.end() ? "" : Get("\\" + it->second.key);
    if (!MemorySystem::FileWrite(file, buffer, size)) return false;
    if (it != open_.end() && it->second.id >= 0) {
      Written(it->second.id, before, it->second.position, it->second.position + size, it->second.key);
      it->second.position += size;
    }
    return true;
  }
  bool FileSeek(OsHandle file, std::int64_t position) override {
    if (!MemorySystem::FileSeek(file, position)) return false;
    auto it = open_.find(file);
    if (it != open_.end()) it->second.position = static_cast<std::size_t>(position);
    return true;
  }
  void FileClose(OsHandle file) override {
    // Closed without a flush: what it wrote may still be lost.
    MemorySystem::FileClose(file);
    open_.erase(file);
  }
  bool AppendToFile(const std::string& path, const std::string& text) override {
    const bool there = Has(path);
    const std::string before = Get(path);
    if (!MemorySystem::AppendToFile(path, text)) return false;
    const std::string key = KeyOf(path);
    if (!there || !ids_.count(key)) ids_[key] = next_id_++;
    if (!there) Record(Change{Change::kCreate, path, "", ids_[key]});
    Written(ids_[key], before, before.size(), before.size() + text.size(), key);
    return true;
  }

 private:
  // One directory change, as the programs made it (paths from the working
  // folder), to make again on a copy of the disk.
  struct Change {
    enum Kind { kCreate, kMove, kRemove, kClearReadOnly, kSetReadOnly, kMakeFolder } kind;
    std::string path, other;
    int id;  // of the file made
  };
  // The bytes of one file written since it was last flushed.
  struct Unflushed {
    std::string before;  // the file as the disk holds it
    std::size_t from, to;  // where it was written
    std::size_t size;      // its length now
    std::string now;       // its bytes now
    std::string Garbled() const {
      std::string bytes = before;
      bytes.resize(size, '\0');
      for (std::size_t i = from; i < std::min(to, size); ++i) bytes[i] = static_cast<char>(0xA5);
      return bytes;
    }
  };
  struct Open {
    std::string key;
    int id;  // -1: opened for reading
    std::size_t position;
  };

  void Record(const Change& change) {
    pending_.push_back(change);
    ++changes_;
  }
  void Written(int id, const std::string& before, std::size_t from, std::size_t to, const std::string& key) {
    auto it = unflushed_.find(id);
    if (it == unflushed_.end()) {
      unflushed_[id] = Unflushed{before, from, to, 0, ""};
      it = unflushed_.find(id);
    }
    it->second.from = std::min(it->second.from, from);
    it->second.to = std::max(it->second.to, to);
    it->second.now = Get("\\" + key);
    it->second.size = it->second.now.size();
    ++changes_;
  }
  // A flush: the disk holds every directory change made so far, and every
  // file's bytes but the unflushed ones, which it holds as they were.
  void Commit() {
    disk_ = static_cast<const fuzz::MemorySystem&>(*this);
    for (const auto& [key, id] : ids_) {
      auto it = unflushed_.find(id);
      if (it != unflushed_.end() && disk_.Has("\\" + key) && !disk_.IsFolder("\\" + key)) {
        SetBytes(disk_, key, it->second.before);
      }
    }
    disk_ids_ = ids_;
    pending_.clear();
    ++changes_;
  }
  static void SetBytes(fuzz::MemorySystem& files, const std::string& key, const std::string& bytes) {
    const std::string path = "\\" + key;
    const std::int64_t time = files.ModifiedTime(path);
    files.Put(path, bytes);
    files.SetTime(path, time);
  }
  // A file or a folder renamed takes its files' identities along.
  static void MoveIds(std::map<std::string, int>& ids, const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = ids.lower_bound(from); it != ids.end();) {
      if (it->first != from && it->first.compare(0, from.size() + 1, from + "\\") != 0) break;
      moved.emplace_back(to + it->first.substr(from.size()), it->second);
      it = ids.erase(it);
    }
    for (const auto& [key, id] : moved) ids[key] = id;
  }
  static void Apply(fuzz::MemorySystem& disk, std::map<std::string, int>& ids, const Change& change) {
    switch (change.kind) {
      case Change::kCreate:
        disk.FileClose(disk.FileOpenForUpdate(change.path));
        ids[disk.KeyOf(change.path)] = change.id;
        return;
      case Change::kMove:
        disk.MovePath(change.path, change.other);
        MoveIds(ids, disk.KeyOf(change.path), disk.KeyOf(change.other));
        return;
      case Change::kRemove:
        disk.RemoveFile(change.path);
        ids.erase(disk.KeyOf(change.path));
        return;
      case Change::kClearReadOnly:
        disk.ClearReadOnly(change.path);
        return;
      case Change::kSetReadOnly:
        disk.SetReadOnly(change.path);
        return;
      case Change::kMakeFolder:
        disk.MakeFolder(change.path);
        return;
    }
  }

  // What the disk holds as of the last flush, and the identities of its files
  // (by key), so that unflushed bytes follow their file through renames.
  fuzz::MemorySystem disk_;
  std::map<std::string, int> disk_ids_;
  std::vector<Change> pending_;  // directory changes since, in order
  std::map<std::string, int> ids_;  // the files as the programs see them
  std::map<int, Unflushed> unflushed_;
  std::map<OsHandle, Open> open_;
  int next_id_ = 1;
  std::uint64_t changes_ = 0;
};

}  // namespace test
}  // namespace sv

#endif  // SV_TESTS_POWER_CUT_DISK_H_
