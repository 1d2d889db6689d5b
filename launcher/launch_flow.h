// The launch sequence: argument line, installation checks, the game window
// count and the first/second/refused decision, the preparation of a first
// instance, the start of the game, its watch and the restore. Every path
// ends the same way; the caller exits with code 0.
#ifndef SV_LAUNCHER_LAUNCH_FLOW_H_
#define SV_LAUNCHER_LAUNCH_FLOW_H_

#include <cstdint>
#include <string>

#include "common/launch_log.h"
#include "common/services.h"
#include "common/session.h"
#include "common/system.h"

namespace sv {

enum class LaunchKind {
  kFirst,
  kSecond,
  kEnded,         // after a message or a No
  kEndedWaiting,  // the lock was held elsewhere past its wait
  kLockRefused,   // the platform refused the lock
};

// How long a launch waits for a game of the installation that runs without
// a window (loading, or closing) to show one or end, before it counts it as
// the game that runs.
constexpr std::uint64_t kGameWithoutWindowWait = 60000;

// "-direct -txt", then each parameter after one blank, up to the first empty one.
std::string BuildGameArguments(CommandLineParameters& parameters);
// The three installation checks in order; shows the message of the first that
// fails and returns false.
bool CheckInstallation(System& system);
// First instance, second instance (after a Yes), or ended. Called with
// `lock` held; it is held still for a first or second instance, and no box
// is shown under it: a refusal comes after it is let go, and the
// second-instance question is asked without it, after which it is taken
// again and the games looked for again. A game of the installation counts
// by its window or by its process (LookForGames): one that runs without a
// window is waited for, the lock let go, until it shows one or ends, for
// kGameWithoutWindowWait at most; then it counts as one game.
LaunchKind DecideLaunchKind(System& system, InstallationLock& lock);
// The whole launch on `session`.
void RunLauncher(Session& session);
// The whole launch on a session of its own (common/session.h) over
// `platform`, which keeps `log` when one is given.
void RunLauncher(System& platform, LaunchLog* log = nullptr);

}  // namespace sv

#endif  // SV_LAUNCHER_LAUNCH_FLOW_H_
