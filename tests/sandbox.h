// Small helpers for tests that lay out real folders: a temporary folder that
// cleans up after itself, and one-line file reads, writes and times. Portable
// C++17, so the same helpers serve the native and the Windows test builds.
#ifndef SV_TESTS_SANDBOX_H_
#define SV_TESTS_SANDBOX_H_

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

namespace sv {
namespace test {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteFile(const fs::path& path, const std::string& bytes);
std::string ReadFile(const fs::path& path);
bool Exists(const fs::path& path);
// Last-write time in seconds since 1970 UTC.
void SetModified(const fs::path& path, std::int64_t seconds);
std::int64_t Modified(const fs::path& path);
// Read-only as Windows' attribute shows under Wine and in the doubles: no
// write permission for anyone; a file (not a folder) without its owner's.
void MakeReadOnly(const fs::path& path);
bool ReadOnlyOnDisk(const fs::path& path);
// Seconds since 1970 UTC of a moment given in local time.
std::int64_t LocalMoment(int year, int month, int day, int hour = 12);

struct FileState {
  std::string bytes;
  std::int64_t modified = 0;
  bool operator==(const FileState& other) const {
    return bytes == other.bytes && modified == other.modified;
  }
};
inline void PrintTo(const FileState& state, std::ostream* out) {
  *out << state.bytes.size() << " bytes, modified " << state.modified;
}

// Bytes that differ from block to block, so a short or shifted copy shows.
std::string Pattern(std::size_t size);

// Small disks for tests of a full disk. SmallDisk() is the one that
// scripts/with-small-disk mounted for the run and named in SV_SMALL_DISK (a
// Linux path, reached through Wine's Z: drive in the Windows build), or an
// empty path when the run has none. A MountedSmallDisk is one of a test's
// own, mounted where the test runs on Linux (a tmpfs, which needs root).
fs::path SmallDisk();

#ifndef _WIN32
class MountedSmallDisk {
 public:
  explicit MountedSmallDisk(const std::string& size);  // "12m"
  ~MountedSmallDisk();
  MountedSmallDisk(const MountedSmallDisk&) = delete;
  MountedSmallDisk& operator=(const MountedSmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return temp_.path(); }
  // Fills the disk up to `left` free bytes; false when it had no more than
  // that free.
  bool FillUpTo(std::uint64_t left);
  void Free();

 private:
  TempFolder temp_;
  bool mounted_ = false;
};
#endif

// Every file below `folder` by its path relative to it ("/" separated).
std::map<std::string, FileState> Snapshot(const fs::path& folder);

// `text` with its ASCII letters in lower case: names as Windows compares them.
std::string LowerCase(std::string text);
// The same files keyed by their names in lower case.
std::map<std::string, FileState> ByLowerCaseName(const std::map<std::string, FileState>& files);

}  // namespace test
}  // namespace sv

#endif  // SV_TESTS_SANDBOX_H_
