#include "launcher/game_watch.h"

#include "launcher/game_file_sets.h"
#include "launcher/game_windows.h"
#include "launcher/item_ratio.h"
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

void WatchGame(System& system, ChildProcess& game, std::int32_t interval) {
  // A negative interval would be a huge unsigned wait; the stored values
  // never give one, but the watch must still wake up.
  const std::uint32_t wait = interval > 0 ? static_cast<std::uint32_t>(interval)
                                          : static_cast<std::uint32_t>(kSecondInstanceInterval);
  for (;;) {
    if (game.WaitFor(wait)) return;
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
    return;
  }
}

std::int32_t RestoreAfterGame(System& system) {
  if (CountGameWindows(system) != 0) return 0;
  RemoveItemRatioFile(system);
  RestoreUtilityDll(system);
  CopyPlugins(system, paths::kBackupFolder, paths::kGameFolder);
  std::int32_t failed = CopySet(system, paths::kBackupFolder, paths::kGameFolder);
  if (failed > 0) system.AskUser(messages::kTitle, messages::RestoreCopyError(failed), MB_OK);
  return failed;
}

}  // namespace sv
