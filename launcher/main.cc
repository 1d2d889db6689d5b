// launcher: started by the player instead of the game.
#include "common/program.h"
#include "launcher/launch_flow.h"

namespace sv {

void ProgramMain(System& platform, LaunchLog& log) { RunLauncher(platform, &log); }

}  // namespace sv
