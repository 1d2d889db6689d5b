#include "launcher/launch_flow.h"

#include "launcher/backup.h"
#include "launcher/game_file_sets.h"
#include "launcher/game_watch.h"
#include "launcher/game_windows.h"
#include "launcher/item_ratio.h"
#include "launcher/messages.h"
#include "launcher/mod_options.h"
#include "launcher/paths.h"
#include "launcher/save_rotation.h"
#include "launcher/watch_interval.h"

namespace sv {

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
  } else if (CountMissing(system, "") != 0) {
    failure = messages::kModFilesMissing;
  } else if (system.PathSize(paths::kGameInstallProof) == kPathAbsent) {
    failure = messages::kNotUnderGameFolder;
  }
  if (failure == nullptr) return true;
  system.AskUser(messages::kTitle, failure, MB_OK);
  return false;
}

LaunchKind DecideLaunchKind(System& system) {
  std::int32_t count = CountGameWindows(system);
  if (count == 0) return LaunchKind::kFirst;
  if (!SameText(system.FileDateStamp(paths::kGameProgram), paths::kModStamp)) {
    system.AskUser(messages::kTitle, messages::kOtherGameRunning, MB_OK);
    return LaunchKind::kEnded;
  }
  if (count > 1) {
    system.AskUser(messages::kTitle, messages::InstancesRunning(count), MB_OK);
    return LaunchKind::kEnded;
  }
  if (system.AskUser(messages::kTitle, messages::kSecondInstanceQuestion, MB_YESNO) == IDNO) {
    return LaunchKind::kEnded;
  }
  return LaunchKind::kSecond;
}

void RunLauncher(System& system) {
  CommandLineParameters parameters(system.CommandLine());
  const std::string GameArguments = BuildGameArguments(parameters);
  if (!CheckInstallation(system)) return;

  LaunchKind kind = DecideLaunchKind(system);
  if (kind == LaunchKind::kEnded) return;

  std::int32_t WatchInterval = kSecondInstanceInterval;
  if (kind == LaunchKind::kFirst) {
    if (PrepareGameFolder(system) == Preparation::kEnd) return;
    ApplyModOptions(system);
    RotateSaveBackups(system);
    WriteItemRatioFile(system);
    ApplyRunRenames(system);
    WatchInterval = UpdateWatchInterval(system);
  }

  ChildProcess game(system);
  if (!game.Start(paths::kGameProgram, GameArguments, paths::kModFolder)) {
    // No game ran, so nothing watches it. The original files still go back
    // rather than leaving the game folder switched over; the start error
    // follows only when the restore had nothing to report, so the player
    // reads one message, the one that matters more.
    if (RestoreAfterGame(system) == 0) {
      system.AskUser(messages::kTitle, messages::kGameStartError, MB_OK);
    }
    return;
  }
  WatchGame(system, game, WatchInterval);
  RestoreAfterGame(system);
}

}  // namespace sv
