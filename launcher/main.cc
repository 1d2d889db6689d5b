// launcher: started by the player instead of the game.
#include "common/program.h"
#include "launcher/launch_flow.h"

namespace sv {

void ProgramMain(System& system) { RunLauncher(system); }

}  // namespace sv
