// The test host's memory of folder listings, so that a name missing in the
// letter case given is found in another case without reading its folder
// again at every such look: the native tests and the bench make thousands of
// them, and Windows finds names without regard to case at no such cost.
#ifndef SV_PLATFORM_TEST_HOST_LISTING_CACHE_H_
#define SV_PLATFORM_TEST_HOST_LISTING_CACHE_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sv {

// The names of each folder looked at, read once and kept while the folder
// stays as it was read: the same device, inode, last-write and change times.
// The owner's own changes keep a kept listing up to date (Changed). A change
// by another program that lands in the same timestamp tick as the owner's
// last look at the folder is seen only once the folder changes again.
class FolderListingCache {
 public:
  // The name in `folder` (a host path; "" is the process's working folder)
  // equal to `name` without regard to case, or "". `known` is the folder's
  // stat when the caller has it.
  std::string FindCaseless(const std::string& folder, const std::string& name,
                           const struct stat* known = nullptr);
  // After the owner made (`present`) or removed `host_path` (a host path).
  void Changed(const std::string& host_path, bool present);

 private:
  struct Listing {
    struct timespec modified, changed;
    std::vector<std::string> names;
  };
  std::map<std::pair<dev_t, ino_t>, Listing> listings_;
};

}  // namespace sv

#endif  // SV_PLATFORM_TEST_HOST_LISTING_CACHE_H_
