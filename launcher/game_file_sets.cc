#include "launcher/game_file_sets.h"

namespace sv {
namespace {

const char* const kGameFileSet[kGameFileSetSize] = {
    "Bnclient.dll", "D2Client.dll", "D2CMP.dll",      "D2Common.dll",    "D2DDraw.dll",
    "D2Direct3D.dll", "D2Game.dll", "D2Gdi.dll",      "D2Gfx.dll",       "D2Glide.dll",
    "D2Lang.dll",   "D2Launch.dll", "D2MCPClient.dll", "D2Multi.dll",    "D2Net.dll",
    "D2Sound.dll",  "D2Win.dll",    "Fog.dll",        "Storm.dll",       nullptr,
    "Patch_D2.mpq",
};

const int kCoreFileSet[kCoreFileSetSize] = {0, 1, kGameProgramIndex};

const char* const kPluginPair[kPluginPairSize] = {"PlugY.dll", "D2Mod.dll"};

// One delete that counts only when the member is still there afterwards.
bool DeleteFailed(System& system, const std::string& path) {
  if (system.RemoveFile(path)) return false;
  return system.PathSize(path) != kPathAbsent;
}

// True when `backup_path` is a whole copy of `path`: the same size and the
// same last-write time, which a copy keeps from its source. A copy cut short
// or an older backup the player chose to keep is not one.
bool HeldWhole(System& system, const std::string& path, const std::string& backup_path) {
  const std::int64_t size = system.PathSize(backup_path);
  return size >= 0 && size == system.PathSize(path) &&
         system.ModifiedTime(backup_path) == system.ModifiedTime(path);
}

}  // namespace

const char* GameFileName(int index, MemberForm form) {
  if (index != kGameProgramIndex) return kGameFileSet[index];
  switch (form) {
    case MemberForm::kCount:
    case MemberForm::kCopyTarget:
      return "game.exe";
    case MemberForm::kDelete:
    case MemberForm::kCopySource:
      return "Game.exe";
  }
  return "game.exe";
}

int CoreFileIndex(int index) { return kCoreFileSet[index]; }

const char* PluginName(int index) { return kPluginPair[index]; }

std::int32_t CountMissing(System& system, const std::string& folder) {
  std::int32_t missing = 0;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    if (system.PathSize(folder + GameFileName(i, MemberForm::kCount)) == kPathAbsent) ++missing;
  }
  return missing;
}

bool CopyMember(System& system, const std::string& source, const std::string& target, int index) {
  return system.CopyOver(source + GameFileName(index, MemberForm::kCopySource),
                         target + GameFileName(index, MemberForm::kCopyTarget));
}

std::int32_t CopySet(System& system, const std::string& source, const std::string& target) {
  std::int32_t failed = 0;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    if (!CopyMember(system, source, target, i)) ++failed;
  }
  return failed;
}

std::int32_t DeleteSet(System& system, const std::string& folder) {
  std::int32_t failed = 0;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    if (DeleteFailed(system, folder + GameFileName(i, MemberForm::kDelete))) ++failed;
  }
  return failed;
}

// A read-only original (the player's own protection, or one a copy carried
// over from a read-only source) would otherwise refuse the switch-over at
// every launch. Its protection is taken off only when the backup holds it
// whole, so nothing that is not safe elsewhere loses it; and only after a
// refused delete, so a launch with nothing read-only makes no extra calls.
bool DeleteBackedUpFile(System& system, const std::string& path, const std::string& backup_path) {
  if (!DeleteFailed(system, path)) return true;
  if (!HeldWhole(system, path, backup_path)) return false;
  if (system.ClearReadOnly(path) && system.RemoveFile(path)) return true;
  return system.PathSize(path) == kPathAbsent;
}

std::int32_t DeleteSet(System& system, const std::string& folder, const std::string& backup) {
  std::int32_t failed = 0;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    if (!DeleteBackedUpFile(system, folder + GameFileName(i, MemberForm::kDelete),
                            backup + GameFileName(i, MemberForm::kCopyTarget))) {
      ++failed;
    }
  }
  return failed;
}

std::int32_t CopyCore(System& system, const std::string& source, const std::string& target) {
  std::int32_t failed = 0;
  for (int member : kCoreFileSet) {
    if (!CopyMember(system, source, target, member)) ++failed;
  }
  return failed;
}

std::int32_t CopyPlugins(System& system, const std::string& source, const std::string& target) {
  std::int32_t failed = 0;
  for (const char* name : kPluginPair) {
    if (!system.CopyOver(source + name, target + name)) ++failed;
  }
  return failed;
}

std::int32_t DeletePlugins(System& system, const std::string& folder) {
  std::int32_t failed = 0;
  for (const char* name : kPluginPair) {
    if (DeleteFailed(system, folder + name)) ++failed;
  }
  return failed;
}

}  // namespace sv
