/*
 * Carries a whole folder tree from real files into the in-memory store and back, with each file's
 * bytes, modification time and read-only flag. Both directions translate between host paths and
 * the store's backslash paths.
 */
#include "tests/memory_files.h"

#include <algorithm>
#include <string>
#include <vector>

namespace sv {
namespace test {

std::string MemoryPath(const fs::path& host, const fs::path& path) {
  // With host "/tmp/a", the path "/tmp/a/ra300z/SV.ini" becomes "\ra300z\SV.ini".
  std::string in_store = "\\" + path.lexically_relative(host).string();
  std::replace(in_store.begin(), in_store.end(), '/', '\\');
  return in_store;
}

void LoadIntoMemory(const fs::path& host, fuzz::MemorySystem& files) {
  for (const auto& entry : fs::recursive_directory_iterator(host)) {
    const std::string path = MemoryPath(host, entry.path());
    if (entry.is_directory()) {
      files.MakeFolders(path);
    } else {
      files.Put(path, ReadFile(entry.path()));
      files.SetTime(path, Modified(entry.path()));
      files.SetReadOnly(path, ReadOnlyOnDisk(entry.path()));
    }
  }
}

void SaveToDisk(const fuzz::MemorySystem& files, const fs::path& host) {
  std::error_code error;
  // With the error code given, a missing host makes the loop run zero times instead of throwing.
  for (const auto& entry : fs::directory_iterator(host, error)) {
    // A read-only file in a folder that is removed goes with it.
    fs::remove_all(entry.path());
  }
  // The path must not begin with a separator, or the join would drop the host.
  auto host_path = [&host](std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return host / path;
  };
  std::vector<std::string> folders;
  const std::vector<fuzz::MemorySystem::File> all = files.FilesBelow("\\", true, &folders);
  for (const std::string& folder : folders) fs::create_directories(host_path(folder));
  for (const auto& file : all) {
    const fs::path path = host_path(file.path);
    WriteFile(path, file.bytes);
    SetModified(path, file.time);
    // Comes last, since the bytes and the time are set while the file is still writable.
    if (file.read_only) MakeReadOnly(path);
  }
}

}  // namespace test
}  // namespace sv
