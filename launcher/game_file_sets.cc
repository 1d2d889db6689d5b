#include "launcher/game_file_sets.h"

#include "launcher/kept_files.h"

namespace sv {
namespace {

// The `GameFileSet` as a LoD installation spells it; the game program is
// written by GameFileName in the form each operation uses.
const char* const kGameFileSet[] = {
#define SV_GAME_FILE(name) name,
#define SV_GAME_PROGRAM(name) name,
#include "launcher/game_file_set.def"
};
static_assert(sizeof kGameFileSet / sizeof *kGameFileSet == kGameFileSetSize, "21 game files");

constexpr bool kIsGameProgram[] = {
#define SV_GAME_FILE(name) false,
#define SV_GAME_PROGRAM(name) true,
#include "launcher/game_file_set.def"
};
static_assert(kIsGameProgram[kGameProgramIndex], "the game program's place in the list");

const int kCoreFileSet[kCoreFileSetSize] = {0, 1, kGameProgramIndex};

const char* const kPluginPair[] = {
#define SV_PLUGIN(name) name,
#include "launcher/game_file_set.def"
};
static_assert(sizeof kPluginPair / sizeof *kPluginPair == kPluginPairSize, "two plug-ins");

// One delete that counts only when the member is still there afterwards;
// `refused` gets what a refused delete met.
bool DeleteFailed(System& system, const std::string& path, OsError* refused = nullptr) {
  if (system.RemoveFile(path)) return false;
  if (refused != nullptr) *refused = system.LastError();
  return system.PathSize(path) != kPathAbsent;
}

// After a delete refused with `refused`: when the read-only attribute
// refused it, takes the attribute off and deletes once more; true when
// nothing is left at `path`. A delete refused for any other reason (a
// folder the player may not write, another program holding the file past
// the retries) is not cured by the attribute, so the attribute of a file
// that was writable is never touched and nothing is tried again.
bool ClearAndDelete(System& system, const std::string& path, const OsError& refused) {
  if (!refused.read_only) return false;
  if (!system.ClearReadOnly(path)) return system.PathSize(path) == kPathAbsent;
  if (system.RemoveFile(path) || system.PathSize(path) == kPathAbsent) return true;
  // Still there (held open by another program): it stays the player's, and
  // read-only as the player had it.
  system.SetReadOnly(path);
  return false;
}

}  // namespace

const char* GameFileName(int index, MemberForm form) {
  if (index != kGameProgramIndex) return kGameFileSet[index];
  switch (form) {
    case MemberForm::kLookUp:
    case MemberForm::kCopyTarget:
      return "game.exe";
    case MemberForm::kDelete:
    case MemberForm::kCopySource:
      return kGameFileSet[kGameProgramIndex];
  }
  return "game.exe";
}

int CoreFileIndex(int index) { return kCoreFileSet[index]; }

const char* PluginName(int index) { return kPluginPair[index]; }

std::int32_t CountMissing(System& system, const std::string& folder) {
  std::int32_t missing = 0;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    if (system.PathSize(folder + GameFileName(i, MemberForm::kLookUp)) == kPathAbsent) ++missing;
  }
  return missing;
}

bool CopyReplacing(System& system, const std::string& source, const std::string& target, OsError* met) {
  OsError unused;
  if (met == nullptr) met = &unused;
  if (system.CopyOver(source, target)) return true;
  *met = system.LastError();
  if (!met->read_only) return false;
  if (!system.ClearReadOnly(target)) {
    *met = system.LastError();
    return false;
  }
  if (system.CopyOver(source, target)) return true;
  // What the copy met (a hold that outlasted its waits) is what the caller
  // acts on, not the attribute's change after it.
  *met = system.LastError();
  // Still there as it was: read-only as it was.
  if (system.PathSize(target) >= 0) system.SetReadOnly(target);
  return false;
}

bool CopyMember(System& system, const std::string& source, const std::string& target, int index,
                OsError* met) {
  return CopyReplacing(system, source + GameFileName(index, MemberForm::kCopySource),
                       target + GameFileName(index, MemberForm::kCopyTarget), met);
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
  OsError refused;
  if (!DeleteFailed(system, path, &refused)) return true;
  if (!HeldWhole(system, path, backup_path)) return false;
  return ClearAndDelete(system, path, refused);
}

bool DeleteSecuredFile(System& system, const std::string& path) {
  OsError refused;
  if (!DeleteFailed(system, path, &refused)) return true;
  return ClearAndDelete(system, path, refused);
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
    if (!CopyReplacing(system, source + name, target + name)) ++failed;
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
