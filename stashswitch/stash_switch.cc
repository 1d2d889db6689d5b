#include "stashswitch/stash_switch.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/product.h"
#include "common/program.h"
#include "common/services.h"
#include "common/session.h"

namespace sv {
namespace stash {

const char kActive[] = "save\\_LOD_SharedStashSave.sss";
const char kSecondary[] = "save\\_LOD_SharedStashSave_1.sss";
const char kPrimary[] = "save\\_LOD_SharedStashSave_2.sss";

}  // namespace stash

namespace {

// A game of the installation, by its window or its process (loading,
// closing, or started by a loader).
bool GameIsRunning(System& system) { return LookForGames(system).Any(); }

// The mod's own game program, by its date stamp: the switcher lives beside
// it, and writes its log only where it is.
const char kModGameProgram[] = "game.exe";
const char kModStamp[] = "01/10/2004";

bool InModFolder(System& system) { return SameText(system.FileDateStamp(kModGameProgram), kModStamp); }

using Move = std::pair<const char*, const char*>;

}  // namespace

namespace {

// One line for how the run ended.
void LogOutcome(System& system, const std::string& outcome) {
  system.LogStep("stash end");
  system.Log("outcome: " + outcome);
}

// Which switch the kept-aside files select, by their sizes: below 0 absent
// (a folder counts as absent), 0 empty, above 0 a stash kept aside.
enum class Row {
  kToPrimaryFirstTime,  // neither kept aside
  kBothKept,
  kToSecondary,  // "_1" holds a stash
  kToPrimary,    // "_2" holds a stash
  kNone,         // only empty kept-aside files: nothing tells which stash is in use
};

Row SelectedRow(System& system) {
  const std::int32_t secondary_size = static_cast<std::int32_t>(system.PathSize(stash::kSecondary));
  const std::int32_t primary_size = static_cast<std::int32_t>(system.PathSize(stash::kPrimary));
  if (secondary_size < 0 && primary_size < 0) return Row::kToPrimaryFirstTime;
  if (secondary_size > 0 && primary_size > 0) return Row::kBothKept;
  if (secondary_size > 0) return Row::kToSecondary;
  if (primary_size > 0) return Row::kToPrimary;
  return Row::kNone;
}

}  // namespace

void RunStashSwitch(System& platform, LaunchLog* log) {
  Session session(platform, log);
  RunStashSwitch(session);
}

void RunStashSwitch(Session& system) {
  system.LogStep("stash check");
  system.Log(std::string(kProductName) + " stash switcher");
  if (InModFolder(system)) system.OpenLog();
  // No launch changes the installation while the renames run, and none
  // waits on a box of ours: the check and the question come first, without
  // the lock; under it the check is made again before the renames, and a
  // box comes only once it is let go. A switch the player agreed to whose
  // files changed meanwhile is asked about again.
  InstallationLock& lock = system.lock();
  Row row;
  for (;;) {
    if (GameIsRunning(system)) {
      system.AskUser(stash::kTitle, stash::kGameRunning, MB_OK);
      LogOutcome(system, "a game of this installation runs: nothing switched");
      return;
    }
    row = SelectedRow(system);
    const char* question = stash::kSecondarySelected;
    switch (row) {
      case Row::kBothKept:
        system.AskUser(stash::kTitle, stash::kBothKept, MB_OK);
        LogOutcome(system, "both kept-aside stashes exist: nothing switched");
        return;
      case Row::kNone:
        LogOutcome(system, "the kept-aside stash files are empty: nothing switched");
        return;
      case Row::kToSecondary:
        question = stash::kPrimarySelected;
        break;
      case Row::kToPrimaryFirstTime:
      case Row::kToPrimary:
        break;
    }
    if (system.AskUser(stash::kTitle, question, MB_YESNO) == IDNO) {
      LogOutcome(system, "answered No: nothing switched");
      return;
    }
    // A launch that keeps the lock past the wait is one about to start the
    // game: the player is told as for a running game. A launch may hold it
    // for a while (its welcome, a first backup): the working window says
    // what the switcher waits for.
    const Progress waiting = stash::Working(stash::kWaitingForLaunch);
    const bool taken = lock.Take(kInstallationLockWait, "stash switch", &waiting);
    system.HideProgress();
    if (!taken) {
      if (lock.LastTaken() == LockTaken::kFailed) {
        system.AskUser(stash::kTitle, stash::kLockRefused, MB_OK);
        LogOutcome(system, "the installation's lock was refused: nothing switched");
        return;
      }
      // What is really in the way: a game that its launch still waits for,
      // or another program's work (a box of it left open).
      if (GameIsRunning(system)) {
        system.AskUser(stash::kTitle, stash::kGameRunning, MB_OK);
        LogOutcome(system, "a launch held the installation's lock while a game ran: nothing switched");
      } else {
        system.AskUser(stash::kTitle, stash::kOtherProgramBusy, MB_OK);
        LogOutcome(system, "another program held the installation's lock: nothing switched");
      }
      return;
    }
    if (!GameIsRunning(system) && SelectedRow(system) == row) break;
    // A game started, or the files changed, while the question was open.
    lock.Release();
    system.Log("the game started or the stash files changed while the question was open");
  }
  system.LogStep("stash switch");
  // A stash the game has just saved may be held by a scanner for seconds
  // right after the answer: the renames say what they do, and name the file
  // they wait for.
  system.ShowProgress(stash::Working(stash::kSwitching));

  std::vector<Move> moves;
  switch (row) {
    case Row::kToPrimaryFirstTime:
      moves = {{stash::kActive, stash::kSecondary}};
      break;
    case Row::kToSecondary:
      // An absent, empty or folder active file has nothing to keep aside.
      if (system.PathSize(stash::kActive) > 0) moves.push_back({stash::kActive, stash::kPrimary});
      moves.push_back({stash::kSecondary, stash::kActive});
      break;
    case Row::kToPrimary:
      moves = {{stash::kActive, stash::kSecondary}, {stash::kPrimary, stash::kActive}};
      break;
    case Row::kBothKept:
    case Row::kNone:
      break;
  }
  // A move never replaces a file; the first that fails ends the switch.
  for (const Move& move : moves) {
    if (!system.MovePath(move.first, move.second)) {
      system.HideProgress();
      lock.Release();
      system.AskUser(stash::kTitle, stash::kRenameFailed, MB_OK);
      LogOutcome(system, std::string("ended by the message \"") + stash::kRenameFailed +
                             "\": " + move.first + " could not be renamed to " + move.second);
      return;
    }
  }
  system.HideProgress();
  lock.Release();
  LogOutcome(system, row == Row::kToSecondary ? "switched to the Secondary Shared Stash"
                                              : "switched to the Primary Shared Stash");
}

}  // namespace sv
