// The names the Windows copy writes beside its target before it renames the
// copy over it: CopyTempPath(target), then, while that one is held by another
// program, the spare names beside it (".sv-partial1", ".sv-partial2").
#ifndef SV_PLATFORM_WIN32_COPY_NAMES_H_
#define SV_PLATFORM_WIN32_COPY_NAMES_H_

#include <string>

#include "common/system.h"

namespace sv {

constexpr int kSpareCopyNames = 2;

// The temporary name number `spare` (0 is CopyTempPath's own).
std::string CopyTempName(const std::string& target, int spare);

}  // namespace sv

#endif  // SV_PLATFORM_WIN32_COPY_NAMES_H_
