#include "launcher/backup.h"

#include <cstdint>
#include <vector>

#include "common/services.h"
#include "common/session.h"
#include "launcher/game_file_sets.h"
#include "launcher/kept_files.h"
#include "launcher/messages.h"
#include "launcher/paths.h"
#include "launcher/put_back.h"

namespace sv {
namespace {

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
// The old game program is taken out of the backup first, on an update and
// on a first backup over an older, incomplete one alike: from then on the
// backup counts as incomplete until the new one is whole, so a launch after
// a backup cut short starts it afresh (with the welcome) instead of offering
// a mix of old and new files, whose new ones still missing from it a No
// would then leave to come back after the game.
//
// A version in the backup that the copy would replace, and that the game
// folder does not hold whole, is kept first; one that cannot be kept stops
// the copy of that member, which then counts as failed.
// The working window during a copy into the backup: each file's number in
// the order of the copy and its name, with the bar by bytes, since one file
// (Patch_D2.mpq) is most of them.
class BackupProgress {
 public:
  // `members`: the members to copy, in the order of the copy.
  BackupProgress(System& system, const std::vector<int>& members) : system_(system), count_(members.size()) {
    for (int member : members) {
      const std::int64_t size =
          system.PathSize(paths::kGameFolder + std::string(GameFileName(member, MemberForm::kLookUp)));
      size_[member] = size > 0 ? static_cast<std::uint64_t>(size) : 0;
      total_ += size_[member];
    }
  }
  // Before the copy of `member`.
  void Next(int member) {
    system_.ShowProgress(messages::Working(
        messages::BackingUpOriginals(static_cast<int>(++number_), static_cast<int>(count_),
                                     GameFileName(member, MemberForm::kCopyTarget)),
        done_, total_));
    done_ += size_[member];
  }

 private:
  System& system_;
  std::size_t count_;
  std::size_t number_ = 0;
  std::uint64_t size_[kGameFileSetSize] = {};
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
};

bool BackUpMember(System& system, int member) {
  const std::string name = GameFileName(member, MemberForm::kCopyTarget);
  const std::string backup = paths::kBackupFolder + name;
  const std::string game = paths::kGameFolder + std::string(GameFileName(member, MemberForm::kCopySource));
  return SecuredForRemoval(system, backup, name, game, "") &&
         CopyMember(system, paths::kGameFolder, paths::kBackupFolder, member);
}

bool IsCoreMember(int member) {
  for (int i = 0; i < kCoreFileSetSize; ++i) {
    if (CoreFileIndex(i) == member) return true;
  }
  return false;
}

// The whole set, from a game folder that holds LoD's own game program.
bool BackUpWholeSet(System& system) {
  const bool ready =
      CountMissing(system, paths::kGameFolder) == 0 &&
      SecuredForRemoval(system, paths::kBackupGameProgram, paths::kModGameProgram,
                        paths::kGameProgram, "") &&
      DeleteSecuredFile(system, paths::kBackupGameProgram);
  if (!ready) return false;
  std::vector<int> order;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    if (i != kGameProgramIndex) order.push_back(i);
  }
  order.push_back(kGameProgramIndex);
  BackupProgress progress(system, order);
  std::int32_t failed = 0;
  for (int i : order) {
    if (i == kGameProgramIndex && failed > 0) break;
    progress.Next(i);
    if (!BackUpMember(system, i)) ++failed;
  }
  return failed == 0;
}

// A game folder whose game program carries the mod's stamp holds the mod's
// program, left there by a launch whose restore did not run, and is switched
// over at least in part. Its game program is never an original, so only a
// backup that holds LoD's own can be completed from it: the members the
// backup lacks are copied in, the ones it holds stay as they are, and so
// does its game program. A core member that is the mod folder's own copy is
// no original either. Anything else the backup would need from this folder
// fails the backup, before anything leaves the game folder.
bool FillBackupAroundTheModsProgram(System& system) {
  if (system.PathSize(paths::kBackupGameProgram) < 0 ||
      SameText(system.FileDateStamp(paths::kBackupGameProgram), paths::kModStamp)) {
    system.Log(std::string(paths::kGameProgram) + " is the mod's own program (" + paths::kModStamp +
               ") and the backup holds no game program of LoD's: nothing to complete the backup with");
    return false;
  }
  std::vector<int> lacking;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    const std::string name = GameFileName(i, MemberForm::kCopyTarget);
    if (i == kGameProgramIndex || system.PathSize(paths::kBackupFolder + name) != kPathAbsent) continue;
    lacking.push_back(i);
  }
  BackupProgress progress(system, lacking);
  std::int32_t failed = 0;
  for (int i : lacking) {
    progress.Next(i);
    const std::string game = paths::kGameFolder + std::string(GameFileName(i, MemberForm::kCopySource));
    if (IsCoreMember(i) &&
        HeldWhole(system, game, paths::kModFolder + std::string(GameFileName(i, MemberForm::kCopySource)))) {
      system.Log(game + " is the mod's own copy, not an original for the backup");
      ++failed;
    } else if (!BackUpMember(system, i)) {
      ++failed;
    }
  }
  return failed == 0;
}

// The mod's program is known by its stamp, and also by being the mod
// folder's own program whole, so that a stamp that could not be read does
// not let it through.
Preparation BackUpGameFiles(System& system) {
  const bool mods_program = SameText(system.FileDateStamp(paths::kGameProgram), paths::kModStamp) ||
                            HeldWhole(system, paths::kGameProgram, paths::kModGameProgram);
  const bool done = mods_program ? FillBackupAroundTheModsProgram(system) : BackUpWholeSet(system);
  if (done) return Preparation::kGoOn;
  system.AskUser(messages::kTitle, messages::kBackupCopyError, MB_OK);
  return Preparation::kEnd;
}

// True when every member present in the game folder is held whole in the
// backup or is the mod's own copy: a game folder that a launch of ours
// switched over in part (killed, or its put-back failed), however many
// members it lacks, the game program included. Nothing in it is at risk, so
// there is nothing to ask. One file of any other version makes it the
// player's. A look that fails can only make a folder look like ours; the
// switch-over still keeps every file that is not held whole.
bool GameFolderIsOurs(System& system) {
  for (int i = 0; i < kGameFileSetSize; ++i) {
    const std::string game = paths::kGameFolder + std::string(GameFileName(i, MemberForm::kLookUp));
    if (system.PathSize(game) == kPathAbsent) continue;
    if (!HeldWhole(system, game, paths::kBackupFolder + std::string(GameFileName(i, MemberForm::kCopyTarget))) &&
        !HeldWhole(system, game, paths::kModFolder + std::string(GameFileName(i, MemberForm::kCopySource)))) {
      return false;
    }
  }
  return true;
}

// Offers the game folder's files for the backup when the game program's stamp
// differs from the backup's. Only the game program's stamp tells whether the
// game was updated. The mod's own program is never offered: it was left by an
// unrestored launch, as is a game folder that holds nothing but what the
// backup and the mod folder hold.
Preparation OfferBackupUpdate(System& system) {
  std::string game_stamp = system.FileDateStamp(paths::kGameProgram);
  std::string backup_stamp = system.FileDateStamp(paths::kBackupGameProgram);
  if (SameText(game_stamp, backup_stamp) || SameText(game_stamp, paths::kModStamp) ||
      GameFolderIsOurs(system)) {
    return Preparation::kGoOn;
  }
  int answer = system.AskUser(
      messages::kTitle,
      messages::UpdatePrompt(messages::kGameProgramLabel, game_stamp, backup_stamp),
      MB_YESNOCANCEL);
  if (answer == IDCANCEL) return Preparation::kEnd;
  if (answer != IDYES) return Preparation::kGoOn;
  return BackUpGameFiles(system);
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
  const char* kept_name;  // the name its kept versions are named after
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
  // The backup's older version is kept before the update replaces it.
  system.ShowProgress(messages::Working(messages::BackingUpFile(plugin.kept_name)));
  if (SecuredForRemoval(system, plugin.backup_copy, plugin.kept_name, plugin.game_copy, "") &&
      CopyReplacing(system, plugin.game_copy, plugin.backup_copy)) {
    return PluginStep::kSecured;
  }
  system.AskUser(messages::kTitle, plugin.copy_error, MB_OK);
  return PluginStep::kEnd;
}

const Plugin kPlugY = {paths::kGamePlugY, paths::kBackupPlugY, paths::kGamePlugY,
                       paths::kBackupPlugY, messages::kPlugYLabel, messages::kPlugYCopyError,
                       "PlugY.dll"};
const Plugin kD2Mod = {paths::kGameD2ModPresence, paths::kBackupD2ModPresence, paths::kGameD2Mod,
                       paths::kBackupD2Mod, messages::kD2ModLabel, messages::kD2ModCopyError,
                       "D2Mod.dll"};

// What the switch-over has taken out of the game folder, and from where each
// file taken out comes back if the switch-over cannot finish: the kept copy
// of a version the backup does not hold, else the backup's.
struct SwitchOver {
  bool plugin_out[kPluginPairSize] = {false, false};
  std::string plugin_kept[kPluginPairSize];
  std::string member_kept[kGameFileSetSize];
};

const Plugin* const kPlugins[kPluginPairSize] = {&kPlugY, &kD2Mod};

// A member of the put-back by its name: the plug-ins, then the game files.
std::string PutBackMemberName(int m) {
  return m < kPluginPairSize ? PluginName(m) : GameFileName(m - kPluginPairSize, MemberForm::kCopyTarget);
}

// After a switch-over that could not finish: copies back what this launch
// took out of the game folder, the plug-ins taken out and every member now
// absent, and with `core_copied` also the core members, which then hold the
// mod's files. A member that could not be removed is still the player's own
// and stays as it is. A member refused by a held file is tried again after
// the others (PutBackInPasses). Returns the members whose copy failed.
std::int32_t PutOriginalsBack(System& system, const SwitchOver& switched, bool core_copied) {
  const std::vector<bool> missing =
      PutBackInPasses(
          system, kPluginPairSize + kGameFileSetSize,
          [&](int m, OsError* met) {
            if (m < kPluginPairSize) {
              const Plugin& plugin = *kPlugins[m];
              if (!switched.plugin_out[m] || system.PathSize(plugin.game_presence) != kPathAbsent) return true;
              return CopyReplacing(system,
                                   switched.plugin_kept[m].empty() ? plugin.backup_presence : switched.plugin_kept[m],
                                   plugin.game_presence, met);
            }
            const int i = m - kPluginPairSize;
            const bool removed =
                system.PathSize(paths::kGameFolder + std::string(GameFileName(i, MemberForm::kLookUp))) ==
                kPathAbsent;
            if (!removed && !(core_copied && IsCoreMember(i))) return true;
            return switched.member_kept[i].empty()
                       ? CopyMember(system, paths::kBackupFolder, paths::kGameFolder, i, met)
                       : CopyReplacing(system, switched.member_kept[i],
                                       paths::kGameFolder + std::string(GameFileName(i, MemberForm::kCopyTarget)),
                                       met);
          },
          PutBackMemberName);
  std::int32_t failed = 0;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    if (missing[kPluginPairSize + i]) ++failed;
  }
  return failed;
}

// Ends a switch-over that could not finish with the originals back in place,
// so that a launch that runs no game leaves the game as the player had it.
// The player reads one message: the restore's failure when the originals
// could not all be put back, since that is the one to act on, else `failure`.
Preparation EndWithOriginalsBack(System& system, const char* failure, const SwitchOver& switched,
                                 bool core_copied) {
  system.LogStep("put-back");
  // A held file waits on the put-back's own bound, whatever the run has
  // spent: a game folder left switched over is worse than a wait.
  Session::PatienceScope patience(system, Session::Patience::kPutBack);
  system.ShowProgress(messages::Working(messages::kPuttingOriginalsBack));
  std::int32_t failed = PutOriginalsBack(system, switched, core_copied);
  system.AskUser(messages::kTitle, failed > 0 ? messages::RestoreCopyError(failed) : failure, MB_OK);
  return Preparation::kEnd;
}

// Removes the game files from the game folder. Each goes only once a whole
// copy of it is elsewhere: the backup's, the mod's own (a core file left by
// a launch that did not finish), or a kept copy of its version, made here.
// Returns the members that are still there, or could not be kept.
std::int32_t RemoveGameFiles(System& system, SwitchOver* switched) {
  std::int32_t failed = 0;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    const std::string path = paths::kGameFolder + std::string(GameFileName(i, MemberForm::kDelete));
    const std::string name = GameFileName(i, MemberForm::kCopyTarget);
    if (!SecuredForRemoval(system, path, name, paths::kBackupFolder + name,
                           paths::kModFolder + std::string(GameFileName(i, MemberForm::kCopySource)),
                           &switched->member_kept[i]) ||
        !DeleteSecuredFile(system, path)) {
      ++failed;
    }
  }
  return failed;
}

}  // namespace

Preparation PrepareGameFolder(System& system) {
  // The folder may exist already; one that cannot be made leaves the backup
  // incomplete, and the copy below reports it.
  system.MakeFolder(paths::kBackupFolder);
  RemovePartialKeptCopies(system);

  if (CountMissing(system, paths::kBackupFolder) > 0) {
    if (system.AskUser(messages::kTitle, messages::kWelcome, MB_YESNO) == IDNO) {
      return Preparation::kEnd;
    }
    if (BackUpGameFiles(system) == Preparation::kEnd) return Preparation::kEnd;
  } else if (OfferBackupUpdate(system) == Preparation::kEnd) {
    return Preparation::kEnd;
  }

  const PluginStep plugy = BackUpPlugin(system, kPlugY);
  if (plugy == PluginStep::kEnd) return Preparation::kEnd;
  const PluginStep d2mod = BackUpPlugin(system, kD2Mod);
  if (d2mod == PluginStep::kEnd) return Preparation::kEnd;

  system.LogStep("switch-over");
  system.ShowProgress(messages::Working(messages::kSwitchingOver));
  // Everything found in the game folder is now in the backup, or in the copy
  // the player chose to keep there; a version the backup does not hold is
  // kept before it goes. A plug-in the presence test did not see (a test
  // that failed) is left where it is rather than deleted without a copy;
  // the result of a plug-in's delete is not used, since the restore puts a
  // plug-in still there back as the copy that holds it.
  SwitchOver switched;
  switched.plugin_out[0] = plugy == PluginStep::kSecured;
  switched.plugin_out[1] = d2mod == PluginStep::kSecured;
  for (int p = 0; p < kPluginPairSize; ++p) {
    if (!switched.plugin_out[p]) continue;
    const Plugin& plugin = *kPlugins[p];
    if (!SecuredForRemoval(system, plugin.game_presence, plugin.kept_name, plugin.backup_presence, "",
                           &switched.plugin_kept[p])) {
      switched.plugin_out[p] = false;
      return EndWithOriginalsBack(system, messages::kDeleteError, switched, false);
    }
    DeleteSecuredFile(system, plugin.game_presence);
  }
  // A read-only member that is held whole elsewhere does not stop this step.
  if (RemoveGameFiles(system, &switched) > 0) {
    return EndWithOriginalsBack(system, messages::kDeleteError, switched, false);
  }
  if (CopyCore(system, paths::kModFolder, paths::kGameFolder) > 0) {
    return EndWithOriginalsBack(system, messages::kCoreCopyError, switched, true);
  }
  return Preparation::kGoOn;
}

}  // namespace sv
