// The launch sequence: argument line, installation checks, the game window
// count and the first/second/refused decision, the preparation of a first
// instance, the start of the game, its watch and the restore. Every path
// ends the same way; the caller exits with code 0.
#ifndef SV_LAUNCHER_LAUNCH_FLOW_H_
#define SV_LAUNCHER_LAUNCH_FLOW_H_

#include <cstdint>
#include <string>

#include "common/services.h"
#include "common/system.h"

namespace sv {

enum class LaunchKind {
  kFirst,
  kSecond,
  kEnded,         // after a message or a No
  kEndedWaiting,  // after the Yes to a second instance, the lock was held elsewhere past its wait
};

// "-direct -txt", then each parameter after one blank, up to the first empty one.
std::string BuildGameArguments(CommandLineParameters& parameters);
// The three installation checks in order; shows the message of the first that
// fails and returns false.
bool CheckInstallation(System& system);
// First instance, second instance (after a Yes), or ended. Called with
// `lock` held; it is held still for a first or second instance, and no box
// is shown under it: a refusal comes after it is let go, and the
// second-instance question is asked without it, after which it is taken
// again and the windows counted again. `unseen_game`: a game of this
// installation runs that may show no window yet (its launcher was killed);
// it counts as one open game window for as long as it runs.
LaunchKind DecideLaunchKind(System& system, InstallationLock& lock, bool unseen_game = false);
// The whole launch.
void RunLauncher(System& system);

}  // namespace sv

#endif  // SV_LAUNCHER_LAUNCH_FLOW_H_
