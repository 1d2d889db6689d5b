// The original-file backup: before a first instance's game, the LoD files and
// the plug-in DLLs are secured in ".\backup\", removed from the game folder,
// and the mod's core files are copied in. The game folder is emptied only
// after the backup holds every game file and each plug-in found there, and
// nothing is removed from it, nor replaced in the backup, without a whole
// copy elsewhere: a version that the backup does not hold (one the player
// chose not to back up, or changed since) is kept in ".\backup\kept\"
// first (see kept_files.h).
#ifndef SV_LAUNCHER_BACKUP_H_
#define SV_LAUNCHER_BACKUP_H_

#include "common/system.h"

namespace sv {

// Whether the launch goes on after a step of the preparation (the backup
// and its steps).
enum class Preparation { kGoOn, kEnd };

// Returns kEnd after it has shown its own failure message, or after the
// player's No to the welcome or Cancel to an update prompt.
Preparation PrepareGameFolder(System& system);

}  // namespace sv

#endif  // SV_LAUNCHER_BACKUP_H_
