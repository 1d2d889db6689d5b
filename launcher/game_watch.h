// The watch over the running game and the restore after it. While the game
// runs the launcher rests in timed waits; each time the watch interval has
// run it looks once through the window titles for known cheat tools. After the game, when
// no window titled "Diablo II" remains, the original files go back into the
// game folder.
#ifndef SV_LAUNCHER_GAME_WATCH_H_
#define SV_LAUNCHER_GAME_WATCH_H_

#include <cstdint>
#include <string>

#include "common/services.h"
#include "common/system.h"

namespace sv {

// How long a second instance waits between window passes: it never runs
// UpdateWatchInterval, and this is the shortest interval a first one uses.
constexpr std::int32_t kSecondInstanceInterval = 60000;

// How long the launcher waits for a terminated game to end before it counts
// the game windows, so the dying game's window does not stop the restore.
constexpr std::uint32_t kTerminationGrace = 5000;

// How often a launch looks for its game's window while it holds the
// installation lock, and how long its restore waits for the lock.
constexpr std::uint32_t kGameWindowPoll = 250;
constexpr std::uint32_t kRestoreLockWait = 600000;

// How the watch saw the game end.
enum class GameEnd {
  kEnded,       // the game ended by itself
  kTerminated,  // a cheat tool was seen: the game was told to end
  kUnknown,     // a wait on the game failed: it may still run
};

// Cheat-tool matches in one title: each prefix compared on its own length,
// case-sensitive.
std::int32_t CountCheatMatches(const std::string& title);
// Waits for the game and makes a pass over the window titles each time
// `interval` ms have run since the game's start or the last pass, whatever
// else wakes the watch; on a cheat tool stores the penalty, terminates and
// releases the game. Returns once the game is over, or can no longer be
// waited on. The game is the program started and every process it started
// in turn: a loader that ends at once leaves the watch on the real game.
// With `until_window`, held, the lock is let go as soon as the game (or a
// process it started) shows its window titled "Diablo II" (it is looked for
// every kGameWindowPoll ms until then): before that another launch would
// not see a game that a loader started. Another game's window, opening or
// closing, does not count.
GameEnd WatchGame(System& system, ChildProcess& game, std::int32_t interval,
                  InstallationLock* until_window = nullptr);
// What RestoreAfterGame gives when another game of the installation runs
// (a window titled "Diablo II", or a process of the game folder's game.exe):
// nothing was put back, a later launch does it.
constexpr std::int32_t kRestorePutOff = -1;
// The post-game look for games and, with none left, the restore. Returns
// the game files that could not be copied back (already reported), or
// kRestorePutOff.
std::int32_t RestoreAfterGame(System& system);

}  // namespace sv

#endif  // SV_LAUNCHER_GAME_WATCH_H_
