// The entry point that each program provides. The platform's own entry
// (platform/win32_entry.cc, or platform/test_host_entry.cc on the test host)
// builds the real system services and the launch log, runs the program's
// sequence on them (on a session of its own, common/session.h) and exits
// with code 0 on every path.
#ifndef SV_COMMON_PROGRAM_H_
#define SV_COMMON_PROGRAM_H_

#include "common/launch_log.h"
#include "common/system.h"

namespace sv {

// The launch log, in the working folder (the mod folder). Both programs write
// it, each with its own step names, and keep it in memory until they have
// made sure that the working folder is the mod folder (System::OpenLog).
constexpr char kLaunchLogName[] = "launcher.log";

// The game folder, as both programs reach it from their working folder (the
// mod folder), and name it to the installation lock.
constexpr char kGameFolder[] = "..\\";
// The game program of the game folder: the one a launch starts, and the one
// whose processes tell every program of the installation that a game runs.
constexpr char kGameProgram[] = "..\\game.exe";
// The exact title of a game window.
constexpr char kGameWindowTitle[] = "Diablo II";

// Runs the program on `platform`; `log` is the launch log it keeps.
void ProgramMain(System& platform, LaunchLog& log);

}  // namespace sv

#endif  // SV_COMMON_PROGRAM_H_
