#include "launcher/save_rotation.h"

#include <string>

#include "common/services.h"
#include "common/session.h"
#include "launcher/game_file_sets.h"
#include "launcher/messages.h"
#include "launcher/paths.h"

namespace sv {
namespace {

const char* const kSavePatterns[] = {"*.d2s", "*.d2x", "*.sss"};

bool Present(System& system, const std::string& path) { return system.PathSize(path) >= 0; }

// The names of one save file's generations in the save-backup folder.
struct Generations {
  explicit Generations(const std::string& name)
      : newest(paths::kSaveBackupFolder + name),
        middle(newest + ".000"),
        oldest(newest + ".001"),
        waiting(newest + ".new"),
        dropped(newest + ".old") {}
  std::string newest, middle, oldest;
  // A whole copy of the save that waits to become the newest generation.
  std::string waiting;
  // The oldest generation while the others move down; it goes only once the
  // waiting copy has become the newest.
  std::string dropped;
};

// Moves the generations up into the places left empty above them, and the
// one set aside back into the oldest place: undoes a rotation cut short.
void MoveUp(System& system, const Generations& g) {
  if (!Present(system, g.newest) && Present(system, g.middle)) system.MovePath(g.middle, g.newest);
  if (!Present(system, g.middle) && Present(system, g.oldest)) system.MovePath(g.oldest, g.middle);
  if (!Present(system, g.oldest) && Present(system, g.dropped)) system.MovePath(g.dropped, g.oldest);
}

// A rotation cut short (killed, or a step and its undo both failed) left the
// oldest generation aside. The waiting copy becomes the newest only as the
// last step, so while it still waits the rotation is undone and tried again;
// once it is gone the rotation was whole and the generation aside is the one
// it drops.
//
// Something in the place aside that cannot go (see MoveDown) tells the same:
// a rotation cut short there moved the generations down without setting the
// oldest aside, and moving them up again undoes it as well.
void SettleDropped(System& system, const Generations& g) {
  if (system.PathSize(g.dropped) == kPathAbsent) return;
  if (Present(system, g.waiting)) {
    MoveUp(system, g);
  } else if (Present(system, g.dropped) && !system.RemoveFile(g.dropped) &&
             system.LastError().code == kErrorAccessDenied) {
    // Read-only refuses the removal until the attribute goes. Whatever
    // stays all the same, the next rotation passes by (MoveDown).
    if (system.ClearReadOnly(g.dropped)) system.RemoveFile(g.dropped);
  }
}

// Moves every generation down one and makes the waiting copy the newest.
// A generation is only ever replaced by the one above it moving down: the
// oldest is first moved aside, and dropped only once the waiting copy is the
// newest. When a step cannot be made (a generation held open by another
// program, a failed rename), the steps made are undone in reverse, so the
// generations stay as they were and the copy waits for the next launch.
// Every rename fails when its target is there, so a look that failed cannot
// make one generation take the place of another.
//
// Something that stays in the place aside (a file held for good by another
// program, a folder of that name) must not stop the rotations for good: the
// oldest generation is then dropped at once instead. Only the one that the
// rotation drops anyway goes, and only once the waiting copy is whole beside
// the others, so the new copy and the two newer generations are there
// whatever happens next.
bool MoveDown(System& system, const Generations& g) {
  const bool full = Present(system, g.middle) && Present(system, g.oldest);
  const bool aside = full && system.PathSize(g.dropped) == kPathAbsent;
  if (full && !aside) {
    system.Log(g.dropped + " is in the way: " + g.oldest + " is dropped without being set aside");
    if (!DeleteSecuredFile(system, g.oldest)) return false;
  }
  if (aside && !system.MovePath(g.oldest, g.dropped)) return false;
  const bool middle_down = Present(system, g.middle);
  bool done = !middle_down || system.MovePath(g.middle, g.oldest);
  const bool newest_down = done && Present(system, g.newest);
  done = done && (!newest_down || system.MovePath(g.newest, g.middle));
  done = done && system.MovePath(g.waiting, g.newest);
  if (done) {
    // A read-only save gives read-only generations, which go all the same.
    if (aside) DeleteSecuredFile(system, g.dropped);
    return true;
  }
  // Undo, the last step made first. Whatever of it fails, the next launch
  // finds the copy still waiting and undoes the rest.
  if (newest_down && !Present(system, g.newest)) system.MovePath(g.middle, g.newest);
  if (middle_down && !Present(system, g.middle)) system.MovePath(g.oldest, g.middle);
  if (aside && !Present(system, g.oldest)) system.MovePath(g.dropped, g.oldest);
  return false;
}

void RotatePattern(System& system, const char* pattern) {
  FolderScan scan(system);
  if (!scan.Open(paths::kSaveFolder, pattern)) return;
  while (scan.Next()) {
    const std::string name = scan.EntryName();
    const Generations g(name);
    SettleDropped(system, g);
    // A copy left waiting by an earlier launch becomes the newest first; while
    // it cannot, the generations stay as they are and no newer copy is made.
    if (Present(system, g.waiting) && !MoveDown(system, g)) continue;
    // Unchanged since its newest backup: leave every generation alone.
    if (scan.EntryTime() == system.ModifiedTime(g.newest)) continue;
    // The new generation is copied first, beside the others: a save that
    // cannot be copied (held open, a full disk) then costs no generation.
    if (!system.CopyOver(paths::kSaveFolder + name, g.waiting)) continue;
    MoveDown(system, g);
  }
  scan.Close();
}

}  // namespace

void RotateSaveBackups(System& system) {
  if (system.PathSize(paths::kSaveBackupFolder) != kPathIsFolder) {
    // Before the folder is made: a launch that ends while the notice is
    // open (killed, or the lock not had again after it) shows it again.
    ShowNotice(system, messages::kTitle, messages::kSaveBackupNotice);
    system.MakeFolder(paths::kSaveBackupFolder);
  }
  for (std::size_t i = 0; i < sizeof kSavePatterns / sizeof kSavePatterns[0]; ++i) {
    if (i > 0) system.MakeFolder(paths::kSaveBackupFolder);
    RotatePattern(system, kSavePatterns[i]);
  }
}

}  // namespace sv
