#include "launcher/game_watch.h"

#include <vector>

#include "common/session.h"

#include "launcher/game_file_sets.h"
#include "launcher/item_ratio.h"
#include "launcher/kept_files.h"
#include "launcher/messages.h"
#include "launcher/mod_options.h"
#include "launcher/paths.h"
#include "launcher/put_back.h"
#include "launcher/watch_interval.h"

namespace sv {
namespace {

const std::string CheatTitlePrefixes[] = {"C3PO V", "Brask's Hack", "Quillmar's"};

}  // namespace

std::int32_t CountCheatMatches(const std::string& title) {
  std::int32_t hits = 0;
  for (const std::string& prefix : CheatTitlePrefixes) {
    if (title.compare(0, prefix.size(), prefix) == 0) ++hits;
  }
  return hits;
}

GameEnd WatchGame(System& system, ChildProcess& game, std::int32_t interval,
                  InstallationLock* until_window) {
  // A negative interval would be a huge unsigned wait; the stored values
  // never give one, but the watch must still wake up.
  const std::uint64_t interval_ms = interval > 0 ? static_cast<std::uint64_t>(interval)
                                                 : static_cast<std::uint64_t>(kSecondInstanceInterval);
  // The passes keep their own clock: the look for the game's window wakes
  // the watch far more often, and a cheat tool open at the start must not
  // cost the game before the interval has run.
  std::uint64_t last_pass = system.SteadyMilliseconds();
  // Set once Windows refused to end the game for a cheat tool: the penalty
  // is stored, and the game, which runs on, is watched until it ends.
  bool end_refused = false;
  for (;;) {
    if (until_window != nullptr && until_window->Held() &&
        game.ShowsWindow(paths::kGameWindowTitle)) {
      until_window->Release();
    }
    const std::uint64_t now = system.SteadyMilliseconds();
    if (now - last_pass >= interval_ms) {
      last_pass = now;
      // One whole pass, to its end, before the hits are judged.
      std::int32_t hits = 0;
      for (std::string title = system.NextWindowTitle(); !title.empty();
           title = system.NextWindowTitle()) {
        hits += CountCheatMatches(title);
      }
      if (hits > 0 && !end_refused) {
        StorePenaltyInterval(system);
        if (game.Terminate()) {
          system.Log("a cheat tool's window was open: the penalty is stored and the game was ended");
          game.WaitFor(kTerminationGrace);
          game.Release();
          return GameEnd::kTerminated;
        }
        // A game started with administrator rights may be beyond our reach.
        // It is not taken for ended: the restore waits for its real end.
        const OsError why = system.LastError();
        system.Log("a cheat tool's window was open: the penalty is stored, but Windows refused to end the game (error " +
                   std::to_string(why.code) + ": " + system.ErrorText(why.code) +
                   "); it is watched until it ends");
        end_refused = true;
      }
    }
    // What is left of the interval (nothing when the pass itself took
    // longer), or the look's short wait.
    const std::uint64_t since_pass = system.SteadyMilliseconds() - last_pass;
    std::uint64_t wait = since_pass < interval_ms ? interval_ms - since_pass : 0;
    if (until_window != nullptr && until_window->Held() && wait > kGameWindowPoll) {
      wait = kGameWindowPoll;
    }
    if (game.WaitFor(static_cast<std::uint32_t>(wait))) return GameEnd::kEnded;
    // A wait that failed ends the watch: waiting again would fail at once,
    // and the passes would follow one another without rest for as long as
    // the game runs. Whether the game still runs is not known.
    if (game.WaitFailed()) return GameEnd::kUnknown;
  }
}

std::int32_t RestoreAfterGame(System& system) {
  // Another game of the installation, with a window or without (a second
  // instance's, still loading or closing), runs on the switched-over
  // folder: its launch restores after it.
  if (LookForGames(system).Any()) return kRestorePutOff;
  // A held file waits on the put-back's own bound, whatever the run has
  // spent: a game folder left switched over is worse than a wait.
  Session::PatienceScope patience(system, Session::Patience::kPutBack);
  // The working window's bar counts the game files back.
  Progress putting_back = messages::Working(messages::kPuttingOriginalsBack, 0, kGameFileSetSize);
  system.ShowProgress(putting_back);
  RemoveItemRatioFile(system);
  RestoreUtilityDll(system);
  // The plug-ins first, then the game files; a member refused by a held
  // file is tried again after the others (PutBackInPasses).
  //
  // A plug-in in the game folder that the backup does not hold whole (one
  // the switch-over did not see, or one put there while the game ran) is
  // kept before the backup's copy replaces it; one that cannot be kept stays
  // as it is. A plug-in the backup does not hold (the game folder had none)
  // has nothing to go back: it is not copied, and no failure is logged.
  const std::vector<bool> missing =
      PutBackInPasses(
          system, kPluginPairSize + kGameFileSetSize,
          [&](int m, OsError* met) {
            if (m >= kPluginPairSize) {
              system.ShowProgress(putting_back);
              if (!CopyMember(system, paths::kBackupFolder, paths::kGameFolder, m - kPluginPairSize, met)) {
                return false;
              }
              ++putting_back.done;
              return true;
            }
            const std::string game = paths::kGameFolder + std::string(PluginName(m));
            const std::string backup = paths::kBackupFolder + std::string(PluginName(m));
            if (system.PathSize(backup) < 0) return true;
            if (!SecuredForRemoval(system, game, PluginName(m), backup, "")) {
              *met = system.LastError();
              return false;
            }
            return CopyReplacing(system, backup, game, met);
          },
          [](int m) {
            return std::string(m < kPluginPairSize ? PluginName(m)
                                                   : GameFileName(m - kPluginPairSize, MemberForm::kCopyTarget));
          });
  // Only the game files count for the message, as they always have; a
  // plug-in that could not go back is in the log.
  std::int32_t failed = 0;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    if (missing[kPluginPairSize + i]) ++failed;
  }
  system.HideProgress();
  if (failed > 0) system.AskUser(messages::kTitle, messages::RestoreCopyError(failed), MB_OK);
  return failed;
}

}  // namespace sv
