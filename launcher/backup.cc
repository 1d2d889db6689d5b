#include "launcher/backup.h"

#include "launcher/game_file_sets.h"
#include "launcher/messages.h"
#include "launcher/paths.h"

namespace sv {
namespace {

enum class Step { kGoOn, kEnd };

// Copies the game files into the backup; shows the copy error when any is
// missing or fails.
//
// The copy is made only from a game folder that holds every member. One that
// lacks any is not the LoD installation but a game folder switched over, at
// least in part, to the mod by a launch that failed or was killed before its
// restore: copying the files it still holds would overwrite the originals in
// the backup with the mod's core files.
Step BackUpGameFiles(System& system) {
  if (CountMissing(system, paths::kGameFolder) == 0 &&
      CopySet(system, paths::kGameFolder, paths::kBackupFolder) == 0) {
    return Step::kGoOn;
  }
  system.AskUser(messages::kTitle, messages::kBackupCopyError, MB_OK);
  return Step::kEnd;
}

// A plug-in DLL: backed up without asking when the backup lacks it, offered
// for an update when its stamp differs from the backup's.
struct Plugin {
  const char* game_presence;    // presence tests
  const char* backup_presence;
  const char* game_copy;        // stamps and the copy
  const char* backup_copy;
  const char* label;
  const char* copy_error;
};

// What the backup of one plug-in came to. Only a secured plug-in, one that
// was found and that the backup now holds (or holds in the copy the player
// chose to keep), may be removed from the game folder.
enum class PluginStep { kNotFound, kSecured, kEnd };

PluginStep BackUpPlugin(System& system, const Plugin& plugin) {
  if (system.PathSize(plugin.game_presence) == kPathAbsent) return PluginStep::kNotFound;
  if (system.PathSize(plugin.backup_presence) != kPathAbsent) {
    std::string game_stamp = system.FileDateStamp(plugin.game_copy);
    std::string backup_stamp = system.FileDateStamp(plugin.backup_copy);
    if (SameText(game_stamp, backup_stamp)) return PluginStep::kSecured;
    int answer = system.AskUser(
        messages::kTitle, messages::UpdatePrompt(plugin.label, game_stamp, backup_stamp),
        MB_YESNOCANCEL);
    if (answer == IDCANCEL) return PluginStep::kEnd;
    if (answer != IDYES) return PluginStep::kSecured;
  }
  if (system.CopyOver(plugin.game_copy, plugin.backup_copy)) return PluginStep::kSecured;
  system.AskUser(messages::kTitle, plugin.copy_error, MB_OK);
  return PluginStep::kEnd;
}

const Plugin kPlugY = {paths::kGamePlugY, paths::kBackupPlugY, paths::kGamePlugY,
                       paths::kBackupPlugY, messages::kPlugYLabel, messages::kPlugYCopyError};
const Plugin kD2Mod = {paths::kGameD2ModPresence, paths::kBackupD2ModPresence, paths::kGameD2Mod,
                       paths::kBackupD2Mod, messages::kD2ModLabel, messages::kD2ModCopyError};

}  // namespace

Preparation PrepareGameFolder(System& system) {
  // The folder may exist already; one that cannot be made leaves the backup
  // incomplete, and the copy below reports it.
  system.MakeFolder(paths::kBackupFolder);

  if (CountMissing(system, paths::kBackupFolder) > 0) {
    if (system.AskUser(messages::kTitle, messages::kWelcome, MB_YESNO) == IDNO) {
      return Preparation::kEnd;
    }
    if (BackUpGameFiles(system) == Step::kEnd) return Preparation::kEnd;
  } else {
    // Only the game program's stamp tells whether the game was updated. The
    // mod's own program is never offered: it was left by an unrestored launch.
    std::string game_stamp = system.FileDateStamp(paths::kGameProgram);
    std::string backup_stamp = system.FileDateStamp(paths::kBackupGameProgram);
    if (!SameText(game_stamp, backup_stamp) && !SameText(game_stamp, paths::kModStamp)) {
      int answer = system.AskUser(
          messages::kTitle,
          messages::UpdatePrompt(messages::kGameProgramLabel, game_stamp, backup_stamp),
          MB_YESNOCANCEL);
      if (answer == IDCANCEL) return Preparation::kEnd;
      if (answer == IDYES && BackUpGameFiles(system) == Step::kEnd) return Preparation::kEnd;
    }
  }

  const PluginStep plugy = BackUpPlugin(system, kPlugY);
  if (plugy == PluginStep::kEnd) return Preparation::kEnd;
  const PluginStep d2mod = BackUpPlugin(system, kD2Mod);
  if (d2mod == PluginStep::kEnd) return Preparation::kEnd;

  // Everything found in the game folder is now in the backup. A plug-in the
  // presence test did not see (a test that failed) is left where it is rather
  // than deleted without a copy; its removal results are not used.
  if (plugy == PluginStep::kSecured) {
    DeleteBackedUpFile(system, kPlugY.game_presence, kPlugY.backup_presence);
  }
  if (d2mod == PluginStep::kSecured) {
    DeleteBackedUpFile(system, kD2Mod.game_presence, kD2Mod.backup_presence);
  }
  // A read-only member that the backup holds whole does not stop this step.
  if (DeleteSet(system, paths::kGameFolder, paths::kBackupFolder) > 0) {
    system.AskUser(messages::kTitle, messages::kDeleteError, MB_OK);
    return Preparation::kEnd;
  }
  if (CopyCore(system, paths::kModFolder, paths::kGameFolder) > 0) {
    system.AskUser(messages::kTitle, messages::kCoreCopyError, MB_OK);
    return Preparation::kEnd;
  }
  return Preparation::kGoOn;
}

}  // namespace sv
