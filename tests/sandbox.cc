/*
 * Creates and inspects real files and folders on disk so that tests can compare what is there
 * before and after the code under test runs. Temporary folders are owned by objects that delete
 * them on destruction, and the small tmpfs disk is mounted over such a folder. The file helpers
 * are built on each other: Snapshot reads contents through ReadFile and times through Modified,
 * and FillUpTo takes up space through WriteFile. Setup helpers mostly throw on failure, while the
 * reading ones answer with an empty or zero value.
 */
#include "tests/sandbox.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif
#include <sys/types.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sv {
namespace test {

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    path_ = fs::temp_directory_path() /
            ("sv-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::error_code error;
    // False without an error means the folder already exists, so the loop tries again with the
    // next counter value.
    if (fs::create_directory(path_, error)) break;
    if (error) throw std::runtime_error("cannot make a temporary folder");
  }
}

TempFolder::~TempFolder() {
  std::error_code error;
  // Read-only files would stop the clean-up on Windows.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // A failure here does not end the walk, because increment sets `error` afresh before the
    // condition is tested.
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
  }
  fs::remove_all(path_, error);
}

// The factor is odd, so 256 bytes in a row are all different, and i / 4096 shifts each block by
// one: byte 0 is 0, byte 4096 is 1. The sequence repeats after 1 MiB.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 4096) & 0xFF);
  return bytes;
}

#ifndef _WIN32
// A refused mount only leaves mounted_ false. path() is then a plain folder on the host's disk, so
// check mounted() before FillUpTo.
MountedSmallDisk::MountedSmallDisk(const std::string& size) {
  mounted_ = mount("sv-small-disk", temp_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

MountedSmallDisk::~MountedSmallDisk() {
  // Runs before temp_ is destroyed, so the folder is no longer a mount point when it is removed.
  // MNT_DETACH works even while files are open.
  if (mounted_) umount2(temp_.path().c_str(), MNT_DETACH);
}

bool MountedSmallDisk::FillUpTo(std::uint64_t left) {
  struct statvfs disk;
  if (statvfs(path().c_str(), &disk) != 0) return false;
  // Widened before multiplying, so that a 32-bit block count cannot overflow. With 1000 free
  // blocks of 4096 bytes and `left` 8192, the filler gets 4087808 bytes.
  const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
  if (free <= left) return false;
  WriteFile(path() / "filler", std::string(free - left, 'f'));
  return true;
}

void MountedSmallDisk::Free() { fs::remove(path() / "filler"); }
#endif

fs::path SmallDisk() {
  const char* folder = std::getenv("SV_SMALL_DISK");
  if (folder == nullptr || *folder == '\0') return fs::path();
#ifdef _WIN32
  // "/mnt/small" becomes "Z:\mnt\small".
  std::string windows = std::string("Z:") + folder;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return fs::path(windows);
#else
  return fs::path(folder);
#endif
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open too, since the stream stays in its failed state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing file reads as an empty string, just like an empty one; Exists tells them apart.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

void SetModified(const fs::path& path, std::int64_t seconds) {
  struct utimbuf times;
  times.actime = static_cast<time_t>(seconds);
  times.modtime = static_cast<time_t>(seconds);
  if (utime(path.string().c_str(), &times) != 0) {
    throw std::runtime_error("cannot set the time of " + path.string());
  }
}

std::int64_t Modified(const fs::path& path) {
  struct stat st;
  // A missing file gives 0, the same as a time of 1970.
  if (stat(path.string().c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtime);
}

std::int64_t LocalMoment(int year, int month, int day, int hour) {
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  // Lets mktime work out whether daylight saving time applies at that moment.
  fields.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&fields));
}

void MakeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

bool ReadOnlyOnDisk(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && fs::is_regular_file(status) &&
         (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

// Empty folders leave no entry, and a missing `folder` gives an empty map.
std::map<std::string, FileState> Snapshot(const fs::path& folder) {
  std::map<std::string, FileState> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::string relative = it->path().lexically_relative(folder).generic_string();
    files[relative] = FileState{ReadFile(it->path()), Modified(it->path())};
  }
  return files;
}

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::map<std::string, FileState> ByLowerCaseName(const std::map<std::string, FileState>& files) {
  std::map<std::string, FileState> lower;
  // Names that differ only in case fall together and the last in map order stays: "a" wins over
  // "A".
  for (const auto& [name, state] : files) lower[LowerCase(name)] = state;
  return lower;
}

}  // namespace test
}  // namespace sv
