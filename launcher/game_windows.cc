/*
 * Counts game windows by passing the game's title to CountWindowsTitled, keeping no state here.
 */
#include "launcher/game_windows.h"

#include "common/services.h"
#include "launcher/paths.h"

namespace sv {

std::int32_t CountGameWindows(System& system) {
  return CountWindowsTitled(system, paths::kGameWindowTitle);
}

}  // namespace sv
