#include "tests/memory_files.h"

#include <algorithm>
#include <string>
#include <vector>

namespace sv {
namespace test {

void LoadIntoMemory(const fs::path& host, fuzz::MemorySystem& files) {
  for (const auto& entry : fs::recursive_directory_iterator(host)) {
    std::string path = "\\" + entry.path().lexically_relative(host).string();
    std::replace(path.begin(), path.end(), '/', '\\');
    if (entry.is_directory()) {
      files.MakeFolders(path);
    } else {
      files.Put(path, ReadFile(entry.path()));
      files.SetTime(path, Modified(entry.path()));
      files.SetReadOnly(path, (entry.status().permissions() & fs::perms::owner_write) == fs::perms::none);
    }
  }
}

void SaveToDisk(const fuzz::MemorySystem& files, const fs::path& host) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(host, error)) {
    // A read-only file in a folder that is removed goes with it.
    fs::remove_all(entry.path());
  }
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
    if (file.read_only) fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
  }
}

}  // namespace test
}  // namespace sv
