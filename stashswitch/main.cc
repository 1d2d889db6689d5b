// stashswitch: swaps the primary and the secondary shared stash.
#include "common/program.h"
#include "stashswitch/stash_switch.h"

namespace sv {

void ProgramMain(System& system) { RunStashSwitch(system); }

}  // namespace sv
