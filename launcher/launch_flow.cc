#include "launcher/launch_flow.h"

#include <utility>
#include <vector>

#include "common/product.h"
#include "common/session.h"
#include "launcher/backup.h"
#include "launcher/game_file_sets.h"
#include "launcher/game_watch.h"
#include "launcher/item_ratio.h"
#include "launcher/messages.h"
#include "launcher/mod_options.h"
#include "launcher/paths.h"
#include "launcher/save_rotation.h"
#include "launcher/watch_interval.h"

namespace sv {
namespace {

// The members of the `GameFileSet` that `folder` lacks, by name, and how
// many of them are the 19 libraries (all but the game program and
// Patch_D2.mpq).
struct Lacking {
  std::string names;
  int count = 0;
  int libraries = 0;
};

Lacking LackingMembers(System& system, const std::string& folder) {
  Lacking lacking;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    const char* name = GameFileName(i, MemberForm::kLookUp);
    if (system.PathSize(folder + name) != kPathAbsent) continue;
    lacking.names += (lacking.count++ > 0 ? ", " : "") + std::string(name);
    if (i < kGameProgramIndex) ++lacking.libraries;
  }
  return lacking;
}

constexpr int kLibraryCount = kGameProgramIndex;  // the members before the game program

// The facts that explain what a launch meets later: the program, the game
// folder, how the process runs (elevated, or with its writes under Program
// Files redirected), and the LoD files the game folder lacks. Only looks.
void LogStartFacts(System& system, const std::string& command_line) {
  system.LogStep("start");
  system.Log(std::string(kProductName) + " launcher, command line: " + command_line);
  system.Log("game folder: " + system.FullPath(paths::kGameFolder));
  system.Log(system.ProcessFacts());
  const Lacking lacking = LackingMembers(system, paths::kGameFolder);
  if (lacking.count == 0) return;
  system.Log("the game folder lacks " + std::to_string(lacking.count) + " of the " +
             std::to_string(kGameFileSetSize) + " LoD files: " + lacking.names);
  // LoD 1.14 merged its libraries into the game program: a game program of
  // its own with none of them beside it is that version, not a folder that
  // a launch of ours switched over (which holds the mod's program and two
  // of the libraries).
  if (lacking.libraries == kLibraryCount &&
      system.PathSize(paths::kGameProgram) != kPathAbsent &&
      !SameText(system.FileDateStamp(paths::kGameProgram), paths::kModStamp)) {
    system.Log("none of LoD's " + std::to_string(kLibraryCount) +
               " libraries is in the game folder: this is LoD 1.14 or later, which " +
               kProductName + " does not support");
  }
}

// Why an installation check failed, with the file it looked at.
void LogCheckFailure(System& system, const char* failure) {
  if (failure == messages::kModGameMissing) {
    const std::string program = paths::kModGameProgram;
    system.Log(system.PathSize(program) == kPathAbsent
                   ? "the mod folder has no " + program
                   : "the mod folder's " + program + " is dated " +
                         system.FileDateStamp(program) + ", not " + paths::kModStamp);
  } else if (failure == messages::kModFilesMissing) {
    system.Log("the mod folder lacks: " + LackingMembers(system, "").names);
  } else {
    system.Log(std::string("there is no ") + paths::kGameInstallProof +
               ": the mod folder is not inside a Diablo II folder");
  }
}

}  // namespace

std::string BuildGameArguments(CommandLineParameters& parameters) {
  std::string arguments = paths::kFixedGameArguments;
  for (std::string parameter = parameters.Next(); !parameter.empty();
       parameter = parameters.Next()) {
    arguments += " " + parameter;
  }
  return arguments;
}

bool CheckInstallation(System& system) {
  const char* failure = nullptr;
  if (!SameText(system.FileDateStamp(paths::kModGameProgram), paths::kModStamp)) {
    failure = messages::kModGameMissing;
  } else {
    // The mod's own game program proves the working folder the mod folder:
    // only now may the log, kept in memory so far, go there.
    system.OpenLog();
    if (CountMissing(system, "") != 0) {
      failure = messages::kModFilesMissing;
    } else if (system.PathSize(paths::kGameInstallProof) == kPathAbsent) {
      failure = messages::kNotUnderGameFolder;
    }
  }
  if (failure == nullptr) return true;
  LogCheckFailure(system, failure);
  system.AskUser(messages::kTitle, failure, MB_OK);
  return false;
}

LaunchKind DecideLaunchKind(System& system, InstallationLock& lock) {
  bool second_agreed = false;
  // Since when a game of the installation has been seen running without a
  // window, by the steady clock; while it is, the launch waits.
  bool windowless = false;
  std::uint64_t windowless_since = 0;
  for (;;) {
    const GamesSeen seen = LookForGames(system);
    std::int32_t count = seen.windows;
    if (seen.Windowless()) {
      // A game runs without a window: one still loading (its launch killed,
      // or gone after it started it) or one closing while it writes the
      // saves, whose launch is about to put the originals back. It shows a
      // window or ends soon: until then it is waited for, with the lock let
      // go for that launch's restore. One that does neither counts as the
      // game that runs.
      const std::uint64_t now = system.SteadyMilliseconds();
      if (!windowless) {
        windowless = true;
        windowless_since = now;
        system.Log(std::string("a game of this installation (") +
                   (seen.process ? "the game folder's game.exe" : "one a launch started") +
                   ") runs without a window titled \"" + paths::kGameWindowTitle + "\": waiting up to " +
                   std::to_string(kGameWithoutWindowWait / 1000) + " s for it to show one or end");
      }
      if (!second_agreed && now - windowless_since < kGameWithoutWindowWait) {
        // The working window stays up through the whole wait (what comes
        // next takes it away: a box, the work, or the caller).
        lock.Release();
        system.ShowProgress(messages::Working(messages::kWaitingForGame));
        system.Pause(kGameWindowPoll);
        const Progress waiting = messages::Working(messages::kWaitingForOtherLaunch);
        if (!lock.Take(kInstallationLockWait, "launch", &waiting)) {
          return lock.LastTaken() == LockTaken::kFailed ? LaunchKind::kLockRefused
                                                        : LaunchKind::kEndedWaiting;
        }
        continue;
      }
      system.Log("that game still runs without a window: it counts as a game");
      count = 1;
    }
    if (count == 0) return LaunchKind::kFirst;
    system.Log(std::to_string(seen.windows) + " window(s) titled \"" + paths::kGameWindowTitle +
               "\" open; the game folder's game.exe " + (seen.process ? "runs" : "does not run") +
               (seen.marked ? "; a launch's game runs" : ""));
    const std::string game_stamp = system.FileDateStamp(paths::kGameProgram);
    if (!SameText(game_stamp, paths::kModStamp)) {
      system.Log(std::string("the game folder's game.exe is dated ") + game_stamp +
                 ": not the mod's, so the game running is another one");
      lock.Release();
      system.AskUser(messages::kTitle, messages::kOtherGameRunning, MB_OK);
      return LaunchKind::kEnded;
    }
    if (count > 1) {
      lock.Release();
      system.AskUser(messages::kTitle, messages::InstancesRunning(count), MB_OK);
      return LaunchKind::kEnded;
    }
    if (second_agreed) return LaunchKind::kSecond;
    // A game runs: its launcher's restore must not wait for the answer.
    lock.Release();
    if (system.AskUser(messages::kTitle, messages::kSecondInstanceQuestion, MB_YESNO) == IDNO) {
      return LaunchKind::kEnded;
    }
    second_agreed = true;
    // The game may have ended while the question was open (and its restore
    // run), or another launch begun: the games are looked for again.
    const Progress waiting = messages::Working(messages::kWaitingForOtherLaunch);
    const bool taken = lock.Take(kInstallationLockWait, "launch", &waiting);
    system.HideProgress();
    if (!taken) {
      return lock.LastTaken() == LockTaken::kFailed ? LaunchKind::kLockRefused
                                                    : LaunchKind::kEndedWaiting;
    }
  }
}

namespace {

// Takes the installation lock for the launch. While another launch shows a
// question or a notice (a double-click's first launch on its welcome), it
// has let go of the lock and will act on the answer: this launch waits,
// with the lock let go, until that launch holds it again, so that the
// player sees one welcome. kFirst: the lock is held and no question of
// another launch is open.
LaunchKind TakeTheLock(Session& system) {
  InstallationLock& lock = system.lock();
  const Progress waiting = messages::Working(messages::kWaitingForOtherLaunch);
  bool seen = false;
  std::uint64_t seen_since = 0;
  for (;;) {
    const bool taken = lock.Take(kInstallationLockWait, "launch", &waiting);
    if (!taken) {
      system.HideProgress();
      return lock.LastTaken() == LockTaken::kFailed ? LaunchKind::kLockRefused : LaunchKind::kEndedWaiting;
    }
    if (!system.Marked(kGameFolder, InstallationMark::kQuestion)) {
      system.HideProgress();
      return LaunchKind::kFirst;
    }
    const std::uint64_t now = system.SteadyMilliseconds();
    if (!seen) {
      seen = true;
      seen_since = now;
      system.Log("another launch of this installation has a box open: waiting up to " +
                 std::to_string(kInstallationLockWait / 1000) + " s for its answer");
    }
    lock.Release();
    if (now - seen_since >= kInstallationLockWait) {
      system.HideProgress();
      system.Log("the other launch's box was still open: no launch, nothing touched");
      system.AskUser(messages::kTitle, messages::kOtherLaunchStillBusy, MB_OK);
      return LaunchKind::kEnded;
    }
    system.ShowProgress(waiting);
    system.Pause(kGameWindowPoll);
  }
}

// Puts the original files back under the lock, taken with a wait of up to
// kRestoreLockWait for another program of the installation, and lets go of
// it; `*failed` is RestoreAfterGame's count. When the lock cannot be had,
// the player is told why (`timed_out` for a wait that ran out) and nothing
// is put back: false.
bool RestoreUnderTheLock(Session& system, const char* timed_out, std::int32_t* failed) {
  InstallationLock& lock = system.lock();
  const Progress waiting = messages::Working(messages::kWaitingForOtherLaunch);
  const bool taken = lock.Take(kRestoreLockWait, "restore", &waiting);
  system.HideProgress();
  if (!taken) {
    const bool refused = lock.LastTaken() == LockTaken::kFailed;
    system.AskUser(messages::kTitle, refused ? messages::kLockRefused : timed_out, MB_OK);
    return false;
  }
  *failed = RestoreAfterGame(system);
  lock.Release();
  return true;
}

// The whole launch on `system`; returns its outcome, for the log.
std::string Launch(Session& system, const std::string& command_line) {
  CommandLineParameters parameters(command_line);
  const std::string game_arguments = BuildGameArguments(parameters);
  system.LogStep("checks");
  if (!CheckInstallation(system)) return system.EndedBy();

  // One launch at a time changes the installation: from before the count of
  // game windows until the game shows its own (a launch a double-click
  // later would not see it before), and again for the restore. No box shows
  // under it (Session): a message that ends the launch shows once it is let
  // go, and a question is asked with it let go, after which it is taken
  // again and everything looked at again.
  InstallationLock& lock = system.lock();
  const std::string lock_held_elsewhere =
      "ended without touching anything: another program of this installation held its lock";
  // Never a silent end: a player who saw nothing would start it again. The
  // lock was not had, so nothing held back waits behind this box.
  const auto gave_up_waiting = [&] {
    system.HideProgress();
    if (!lock.TimedOut()) return lock_held_elsewhere;
    // What is really in the way: a game that its launch still waits for
    // (its window not shown yet), or another program's work (a box of it
    // left open, a long backup).
    const bool game_runs = LookForGames(system).Any();
    system.AskUser(messages::kTitle,
                   game_runs ? messages::kGameStillStarting : messages::kOtherLaunchStillBusy, MB_OK);
    return lock_held_elsewhere + (game_runs ? ", while a game of it ran" : "");
  };
  LaunchKind kind;
  for (;;) {
    // However the lock came back (free, or left by a killed launcher), what
    // its holder started may still run: the games are looked for anyway.
    kind = TakeTheLock(system);
    if (kind == LaunchKind::kFirst) kind = DecideLaunchKind(system, lock);
    if (kind == LaunchKind::kLockRefused) {
      lock.Release();
      system.AskUser(messages::kTitle, messages::kLockRefused, MB_OK);
      return system.EndedBy();
    }
    if (kind == LaunchKind::kEnded) return system.EndedBy();
    if (kind == LaunchKind::kEndedWaiting) return gave_up_waiting();

    // Before anything is written: where Windows would redirect the writes
    // into the game folder or the mod folder to the player's VirtualStore (a
    // protected folder, Program Files, without administrator rights), the
    // backup, the switch-over and the restore would change copies that only
    // this program sees. Nothing is changed then, and the player is told the
    // ways out.
    for (const char* folder : {paths::kGameFolder, paths::kModFolder}) {
      if (!system.WritesVirtualized(folder)) continue;
      system.Log(std::string("Windows would redirect the writes into ") + folder + " (" +
                 system.FullPath(folder) +
                 ") to the VirtualStore: a protected folder, and no administrator rights; nothing is changed");
      system.AskUser(messages::kTitle, messages::kProtectedGameFolder, MB_OK);
      lock.Release();
      return system.EndedBy();
    }
    if (kind != LaunchKind::kFirst) break;
    system.LogStep("backup");
    system.ShowProgress(messages::Working(messages::kGettingReady));
    if (PrepareGameFolder(system) == Preparation::kGoOn) break;
    if (!system.QuestionPending()) {
      lock.Release();
      return system.EndedBy();
    }
    // A question came up under the lock: the preparation stopped before it
    // changed anything. It is asked with the lock let go; then the lock is
    // taken again and everything looked at again, since another program
    // may have changed the installation meanwhile (a restore after its
    // game), and the preparation asks again only what the answer does not
    // cover.
    system.HideProgress();
    system.AskPending();
    system.Log("answered with the lock let go: the lock is taken again and everything looked at again");
  }

  std::int32_t watch_interval = kSecondInstanceInterval;
  bool lock_kept = true;
  if (kind == LaunchKind::kFirst) {
    system.LogStep("options");
    system.ShowProgress(messages::Working(messages::kGettingReady));
    ApplyModOptions(system);
    system.LogStep("saves");
    system.ShowProgress(messages::Working(messages::kBackingUpCharacters));
    RotateSaveBackups(system);
    // The save backups' notice lets go of the lock while it shows.
    lock_kept = lock.Held();
    if (lock_kept) {
      system.LogStep("item ratio");
      // After the save backups' notice, if it showed.
      system.ShowProgress(messages::Working(messages::kGettingReady));
      WriteItemRatioFile(system);
      system.LogStep("renames");
      ApplyRunRenames(system);
      system.LogStep("watch interval");
      watch_interval = UpdateWatchInterval(system);
    }
  } else {
    system.Log("second instance: the game starts without any preparation");
  }

  std::string outcome;
  std::int32_t failed;
  if (!lock_kept) {
    // Another program held the lock for the whole wait after the notice:
    // no game is started on a folder this launch no longer keeps, and the
    // originals go back as after a game.
    system.Log("the installation's lock was not had again after the notice: no game; "
               "the original files go back");
    system.LogStep("restore");
    if (!RestoreUnderTheLock(system, messages::kOtherLaunchStillBusy, &failed)) {
      return "the game did not start; the original files go back after a later game";
    }
    if (failed <= 0) system.AskUser(messages::kTitle, messages::kOtherLaunchStillBusy, MB_OK);
    outcome = "the game did not start; ";
  } else {
    system.LogStep("game");
    // Nothing of ours stays on screen over the game.
    system.HideProgress();
    ChildProcess game(system);
    if (!game.Start(paths::kGameProgram, game_arguments, paths::kModFolder)) {
      // No game ran, so nothing watches it. The original files still go
      // back rather than leaving the game folder switched over; the start
      // error follows only when the restore had nothing to report, so the
      // player reads one message, the one that matters more.
      const OsError why = system.LastError();
      system.Log(std::string("the game could not be started: ") + paths::kGameProgram + ": error " +
                 std::to_string(why.code) + ": " + system.ErrorText(why.code));
      // A No to Windows' prompt for administrator rights is the player's
      // own answer: the box says why the prompt came and how to be rid of
      // it.
      const bool prompt_refused = why.code == kErrorCancelled;
      system.LogStep("restore");
      failed = RestoreAfterGame(system);
      lock.Release();
      if (failed <= 0) {
        system.AskUser(messages::kTitle,
                       prompt_refused ? messages::kGameNeedsAdministrator : messages::kGameStartError, MB_OK);
      }
      outcome = "the game did not start; ";
    } else {
      // Every other program of the installation knows the game runs for as
      // long as anything of it does, whatever it runs from (a loader's real
      // game) and whatever it shows: the lock is let go at its window.
      system.SetMark(kGameFolder, InstallationMark::kGame, true);
      const GameEnd end = WatchGame(system, game, watch_interval, &lock);
      outcome = "the game was played; ";
      system.LogStep("restore");
      if (end == GameEnd::kUnknown) {
        // The game may still run from the switched-over folder: nothing
        // goes back under it, and its mark goes with this program. The
        // next launch restores once no game runs.
        lock.Release();
        system.Log("the game can no longer be waited on and may still run");
        system.HideProgress();
        system.AskUser(messages::kTitle, messages::kGameLostTrack, MB_OK);
        return outcome + "the original files go back after a later game";
      }
      system.SetMark(kGameFolder, InstallationMark::kGame, false);
      // Held still when the game ended before it showed a window.
      if (!RestoreUnderTheLock(system, messages::kRestoreLeftForLater, &failed)) {
        return outcome + "the original files go back after a later game";
      }
    }
  }
  if (failed == kRestorePutOff) {
    return outcome + "another game of this installation still ran (a window titled \"" +
           paths::kGameWindowTitle + "\" open, or the game folder's game.exe running), " +
           "so the original files go back after a later game";
  }
  if (failed > 0) {
    return outcome + "the restore failed: " + std::to_string(failed) +
           " original file(s) could not be put back";
  }
  return outcome + "the original files are back";
}

}  // namespace

void RunLauncher(System& platform, LaunchLog* log) {
  Session session(platform, log);
  RunLauncher(session);
}

void RunLauncher(Session& system) {
  // A second launch waits while this one's question is open.
  system.MarkQuestions();
  const std::string command_line = system.CommandLine();
  LogStartFacts(system, command_line);
  const std::string outcome = Launch(system, command_line);
  system.lock().Release();
  system.HideProgress();
  system.LogStep("end");
  system.Log("outcome: " + outcome);
}

}  // namespace sv
