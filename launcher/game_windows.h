// The count of game windows: how many top-level windows are titled exactly
// "Diablo II". The launch decides on it between a first instance, a second
// one and a refusal; the restore after a game waits for it to reach 0.
#ifndef SV_LAUNCHER_GAME_WINDOWS_H_
#define SV_LAUNCHER_GAME_WINDOWS_H_

#include <cstdint>

#include "common/system.h"

namespace sv {

// Windows titled exactly "Diablo II" in one whole walk.
std::int32_t CountGameWindows(System& system);

}  // namespace sv

#endif  // SV_LAUNCHER_GAME_WINDOWS_H_
