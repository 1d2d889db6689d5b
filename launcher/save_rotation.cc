#include "launcher/save_rotation.h"

#include <string>

#include "launcher/messages.h"
#include "launcher/paths.h"

namespace sv {
namespace {

const char* const kSavePatterns[] = {"*.d2s", "*.d2x", "*.sss"};

void RotatePattern(System& system, const char* pattern) {
  FolderScan scan(system);
  if (!scan.Open(paths::kSaveFolder, pattern)) return;
  const std::string backup = paths::kSaveBackupFolder;
  while (scan.Next()) {
    const std::string name = scan.EntryName();
    // Unchanged since its newest backup: leave every generation alone.
    if (scan.EntryTime() == system.ModifiedTime(backup + name)) continue;
    // The new generation is copied first, beside the others: a save that
    // cannot be copied (held open, a full disk) then costs no generation,
    // where dropping the oldest first would lose one at every such launch
    // until none was left.
    const std::string next = backup + name + ".new";
    if (!system.CopyOver(paths::kSaveFolder + name, next)) continue;
    system.RemoveFile(backup + name + ".001");
    system.MovePath(backup + name + ".000", backup + name + ".001");
    system.MovePath(backup + name, backup + name + ".000");
    // A newest backup that could not step down is replaced, as a copy would.
    if (!system.MovePath(next, backup + name) && system.CopyOver(next, backup + name)) {
      system.RemoveFile(next);
    }
  }
  scan.Close();
}

}  // namespace

void RotateSaveBackups(System& system) {
  if (system.PathSize(paths::kSaveBackupFolder) != kPathIsFolder) {
    system.AskUser(messages::kTitle, messages::kSaveBackupNotice, MB_OK);
    system.MakeFolder(paths::kSaveBackupFolder);
  }
  for (std::size_t i = 0; i < sizeof kSavePatterns / sizeof kSavePatterns[0]; ++i) {
    if (i > 0) system.MakeFolder(paths::kSaveBackupFolder);
    RotatePattern(system, kSavePatterns[i]);
  }
}

}  // namespace sv
