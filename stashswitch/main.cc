// stashswitch: swaps the primary and the secondary shared stash.
#include "common/program.h"
#include "stashswitch/stash_switch.h"

namespace sv {

void ProgramMain(System& platform, LaunchLog& log) { RunStashSwitch(platform, &log); }

}  // namespace sv
