// Backup generations of the save files: for every "*.d2s", "*.d2x" and
// "*.sss" in ".\save\" whose last-write time differs from its newest backup,
// the generations in ".\save\backup\" move down one (N -> N.000 -> N.001,
// the oldest dropped) and the current file is copied in as N. The copy is
// made first, as N.new; a generation is only ever replaced by the one above
// it moving down, and when a step cannot be made the generations stay as
// they were and N.new waits for the next launch.
#ifndef SV_LAUNCHER_SAVE_ROTATION_H_
#define SV_LAUNCHER_SAVE_ROTATION_H_

#include "common/system.h"

namespace sv {

// Shows the one-time notice when ".\save\backup\" is not a folder yet, then
// rotates every pattern. Nothing else is reported.
void RotateSaveBackups(System& system);

}  // namespace sv

#endif  // SV_LAUNCHER_SAVE_ROTATION_H_
