// The test host's folder listings. See test_host_listing_cache.h.
#include "platform/test_host_listing_cache.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>

namespace sv {
namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::string FolderListingCache::FindCaseless(const std::string& folder, const std::string& name,
                                             const struct stat* known) {
  const std::string host = folder.empty() ? "." : folder;
  struct stat st;
  // Resolve passes the lstat result it has just taken, which saves a second look at the folder.
  if (known != nullptr) {
    st = *known;
  } else if (stat(host.c_str(), &st) != 0) {
    return "";
  }
  if (!S_ISDIR(st.st_mode)) return "";
  // Keyed by device and inode, so different paths to one folder share a listing. A folder not met
  // before gets an empty entry here, and its empty list forces the read below.
  Listing& listing = listings_[{st.st_dev, st.st_ino}];
  if (!SameTime(listing.modified, st.st_mtim) || !SameTime(listing.changed, st.st_ctim) ||
      listing.names.empty()) {
    // The times are taken before the names: a change while reading shows as
    // other times at the next look, which reads the folder again.
    listing.modified = st.st_mtim;
    listing.changed = st.st_ctim;
    listing.names.clear();
    DIR* dir = opendir(host.c_str());
    // The new times are already stored, but the empty list makes the next look try again.
    if (dir == nullptr) return "";
    while (dirent* entry = readdir(dir)) listing.names.push_back(entry->d_name);
    closedir(dir);
  }
  // Of names that differ only in case, the first in readdir's order wins.
  for (const std::string& candidate : listing.names) {
    if (strcasecmp(candidate.c_str(), name.c_str()) == 0) return candidate;
  }
  return "";
}

void FolderListingCache::Changed(const std::string& host_path, bool present) {
  std::size_t slash = host_path.rfind('/');
  // The slash stays with the folder, so "/a" splits into "/" and "a", not into an empty folder.
  const std::string folder = slash == std::string::npos ? "." : host_path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return;
  auto it = listings_.find({st.st_dev, st.st_ino});
  // A folder without a listing needs no update, as FindCaseless reads it when first asked.
  if (it == listings_.end()) return;
  std::vector<std::string>& names = it->second.names;
  // Removed even when `present`, so a file reported again, as AppendToFile does at each call, is
  // listed once.
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
  if (present) names.push_back(name);
  // The owner's change moved the folder's times; taking them over spares FindCaseless a new read.
  it->second.modified = st.st_mtim;
  it->second.changed = st.st_ctim;
}

}  // namespace sv
