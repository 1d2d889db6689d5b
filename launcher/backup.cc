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
//
// The game program goes in last, and only once every other member is whole
// in the backup: its stamp is what tells a later launch that the backup is
// complete and current. A backup cut short by a failure, a full disk or a
// kill therefore looks incomplete or outdated to the next launch, which asks
// again, and never complete.
//
// An update (`replacing`) first takes the old game program out of the
// backup: from then on the backup counts as incomplete until the update is
// whole, so a launch after an update cut short starts the backup afresh
// instead of offering a mix of old and new files, whose new ones still
// missing from it a No would then let us delete from the game folder.
Step BackUpGameFiles(System& system, bool replacing) {
  const bool ready =
      CountMissing(system, paths::kGameFolder) == 0 &&
      (!replacing || system.RemoveFile(paths::kBackupGameProgram) ||
       system.PathSize(paths::kBackupGameProgram) == kPathAbsent);
  if (ready) {
    std::int32_t failed = 0;
    for (int i = 0; i < kGameFileSetSize; ++i) {
      if (i != kGameProgramIndex && !CopyMember(system, paths::kGameFolder, paths::kBackupFolder, i)) {
        ++failed;
      }
    }
    if (failed == 0 &&
        CopyMember(system, paths::kGameFolder, paths::kBackupFolder, kGameProgramIndex)) {
      return Step::kGoOn;
    }
  }
  system.AskUser(messages::kTitle, messages::kBackupCopyError, MB_OK);
  return Step::kEnd;
}

// True when the game folder has no game program because a switch-over to the
// mod was cut short: not the player's installation, so nothing to offer for
// the backup. Two looks must agree, the program's own and the member count's,
// so that one look that fails cannot pass a patched installation off as a
// gutted folder and have it deleted without a copy.
bool GameProgramRemovedByUs(System& system) {
  return system.PathSize(paths::kGameProgram) == kPathAbsent &&
         CountMissing(system, paths::kGameFolder) > 1;
}

// Offers the game folder's files for the backup when the game program's stamp
// differs from the backup's. Only the game program's stamp tells whether the
// game was updated. The mod's own program is never offered: it was left by an
// unrestored launch, as is a game folder whose program that launch removed.
Step OfferBackupUpdate(System& system) {
  std::string game_stamp = system.FileDateStamp(paths::kGameProgram);
  std::string backup_stamp = system.FileDateStamp(paths::kBackupGameProgram);
  if (SameText(game_stamp, backup_stamp) || SameText(game_stamp, paths::kModStamp) ||
      GameProgramRemovedByUs(system)) {
    return Step::kGoOn;
  }
  int answer = system.AskUser(
      messages::kTitle,
      messages::UpdatePrompt(messages::kGameProgramLabel, game_stamp, backup_stamp),
      MB_YESNOCANCEL);
  if (answer == IDCANCEL) return Step::kEnd;
  if (answer != IDYES) return Step::kGoOn;
  return BackUpGameFiles(system, true);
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

bool IsCoreMember(int member) {
  for (int i = 0; i < kCoreFileSetSize; ++i) {
    if (CoreFileIndex(i) == member) return true;
  }
  return false;
}

// After a switch-over that could not finish: copies back from the backup what
// this launch took out of the game folder, the secured plug-ins and every
// member now absent, and with `core_copied` also the core members, which then
// hold the mod's files. A member that could not be removed is still the
// player's own and stays as it is. Returns the members whose copy failed.
std::int32_t PutOriginalsBack(System& system, bool plugy, bool d2mod, bool core_copied) {
  for (const Plugin* plugin : {plugy ? &kPlugY : nullptr, d2mod ? &kD2Mod : nullptr}) {
    if (plugin != nullptr && system.PathSize(plugin->game_presence) == kPathAbsent) {
      system.CopyOver(plugin->backup_presence, plugin->game_presence);
    }
  }
  std::int32_t failed = 0;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    const bool removed =
        system.PathSize(paths::kGameFolder + std::string(GameFileName(i, MemberForm::kCount))) ==
        kPathAbsent;
    if ((removed || (core_copied && IsCoreMember(i))) &&
        !CopyMember(system, paths::kBackupFolder, paths::kGameFolder, i)) {
      ++failed;
    }
  }
  return failed;
}

// Ends a switch-over that could not finish with the originals back in place,
// so that a launch that runs no game leaves the game as the player had it.
// The player reads one message: the restore's failure when the originals
// could not all be put back, since that is the one to act on, else `failure`.
Preparation EndWithOriginalsBack(System& system, const char* failure, bool plugy, bool d2mod,
                                 bool core_copied) {
  system.LogStep("put-back");
  std::int32_t failed = PutOriginalsBack(system, plugy, d2mod, core_copied);
  system.AskUser(messages::kTitle, failed > 0 ? messages::RestoreCopyError(failed) : failure, MB_OK);
  return Preparation::kEnd;
}

}  // namespace

Preparation PrepareGameFolder(System& system) {
  // The folder may exist already; one that cannot be made leaves the backup
  // incomplete, and the copy below reports it.
  system.MakeFolder(paths::kBackupFolder);

  if (CountMissing(system, paths::kBackupFolder) > 0) {
    if (system.AskUser(messages::kTitle, messages::kWelcome, MB_YESNO) == IDNO) {
      return Preparation::kEnd;
    }
    if (BackUpGameFiles(system, false) == Step::kEnd) return Preparation::kEnd;
  } else if (OfferBackupUpdate(system) == Step::kEnd) {
    return Preparation::kEnd;
  }

  const PluginStep plugy = BackUpPlugin(system, kPlugY);
  if (plugy == PluginStep::kEnd) return Preparation::kEnd;
  const PluginStep d2mod = BackUpPlugin(system, kD2Mod);
  if (d2mod == PluginStep::kEnd) return Preparation::kEnd;

  system.LogStep("switch-over");
  // Everything found in the game folder is now in the backup. A plug-in the
  // presence test did not see (a test that failed) is left where it is rather
  // than deleted without a copy; its removal results are not used.
  const bool plugy_out = plugy == PluginStep::kSecured;
  const bool d2mod_out = d2mod == PluginStep::kSecured;
  if (plugy_out) DeleteBackedUpFile(system, kPlugY.game_presence, kPlugY.backup_presence);
  if (d2mod_out) DeleteBackedUpFile(system, kD2Mod.game_presence, kD2Mod.backup_presence);
  // A read-only member that the backup holds whole does not stop this step.
  if (DeleteSet(system, paths::kGameFolder, paths::kBackupFolder) > 0) {
    return EndWithOriginalsBack(system, messages::kDeleteError, plugy_out, d2mod_out, false);
  }
  if (CopyCore(system, paths::kModFolder, paths::kGameFolder) > 0) {
    return EndWithOriginalsBack(system, messages::kCoreCopyError, plugy_out, d2mod_out, true);
  }
  return Preparation::kGoOn;
}

}  // namespace sv
