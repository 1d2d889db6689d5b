#include "launcher/game_watch.h"

#include "launcher/game_file_sets.h"
#include "launcher/game_windows.h"
#include "launcher/item_ratio.h"
#include "launcher/kept_files.h"
#include "launcher/messages.h"
#include "launcher/mod_options.h"
#include "launcher/paths.h"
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
                  InstallationLock* until_window, std::int32_t other_windows) {
  // A negative interval would be a huge unsigned wait; the stored values
  // never give one, but the watch must still wake up.
  const std::uint32_t interval_wait = interval > 0
                                          ? static_cast<std::uint32_t>(interval)
                                          : static_cast<std::uint32_t>(kSecondInstanceInterval);
  for (;;) {
    std::uint32_t wait = interval_wait;
    if (until_window != nullptr && until_window->Held()) {
      const std::int32_t count = CountGameWindows(system);
      if (count > other_windows) {
        until_window->Release();
      } else {
        // A game that was running when this one started may have ended
        // since: its window no longer counts, or this game's window would
        // never be seen and the lock would be held until this game ends.
        other_windows = count;
        if (wait > kGameWindowPoll) wait = kGameWindowPoll;
      }
    }
    if (game.WaitFor(wait)) return GameEnd::kEnded;
    // A wait that failed ends the watch: waiting again would fail at once,
    // and the passes would follow one another without rest for as long as
    // the game runs. Whether the game still runs is not known.
    if (game.WaitFailed()) return GameEnd::kUnknown;
    // One whole pass, to its end, before the hits are judged.
    std::int32_t hits = 0;
    for (std::string title = system.NextWindowTitle(); !title.empty();
         title = system.NextWindowTitle()) {
      hits += CountCheatMatches(title);
    }
    if (hits == 0) continue;
    StorePenaltyInterval(system);
    game.Terminate();
    game.WaitFor(kTerminationGrace);
    game.Release();
    return GameEnd::kTerminated;
  }
}

std::int32_t RestoreAfterGame(System& system) {
  if (CountGameWindows(system) != 0) return kRestorePutOff;
  const Progress putting_back = messages::Working(messages::kPuttingOriginalsBack, 0, kGameFileSetSize);
  system.ShowProgress(putting_back);
  RemoveItemRatioFile(system);
  RestoreUtilityDll(system);
  // A plug-in in the game folder that the backup does not hold whole (one
  // the switch-over did not see, or one put there while the game ran) is
  // kept before the backup's copy replaces it; one that cannot be kept stays
  // as it is. A plug-in the backup does not hold (the game folder had none)
  // has nothing to go back: it is not copied, and no failure is logged.
  for (int p = 0; p < kPluginPairSize; ++p) {
    const std::string game = paths::kGameFolder + std::string(PluginName(p));
    const std::string backup = paths::kBackupFolder + std::string(PluginName(p));
    if (system.PathSize(backup) < 0) continue;
    if (SecuredForRemoval(system, game, PluginName(p), backup, "")) system.CopyOver(backup, game);
  }
  std::int32_t failed = CopySet(system, paths::kBackupFolder, paths::kGameFolder, &putting_back);
  system.HideProgress();
  if (failed > 0) system.AskUser(messages::kTitle, messages::RestoreCopyError(failed), MB_OK);
  return failed;
}

}  // namespace sv
