// Every text the stash switcher shows, byte for byte, in one table. "\r" is
// the only line break the boxes use; every box carries kTitle and no icon.
#ifndef SV_STASHSWITCH_MESSAGES_H_
#define SV_STASHSWITCH_MESSAGES_H_

#include <string>

#include "common/product.h"
#include "common/system.h"
#include "common/working_line.h"

namespace sv {
namespace stash {

// The title of every box.
constexpr const char* kTitle = kProductName;

extern const char kGameRunning[];         // a game window is open (OK)
extern const char kSecondarySelected[];   // the question to switch to the primary (Yes/No)
extern const char kPrimarySelected[];     // the question to switch to the secondary (Yes/No)
extern const char kBothKept[];            // both kept-aside files hold a stash (OK)
extern const char kRenameFailed[];        // a move failed (OK)
extern const char kLockRefused[];         // Windows refused the installation's lock (OK)
// Another program of the installation (a launch on its welcome, say) held
// the installation's lock for the whole wait, and no game runs (OK).
extern const char kOtherProgramBusy[];

// The working window while the switcher waits for a launch or renames the
// stashes: its title (never kTitle) and lines.
extern const char kWorkingTitle[];
extern const char kWaitingForLaunch[];
extern const char kSwitching[];
// "Waiting for _LOD_SharedStashSave.sss: another program is using it".
using sv::WaitingForHeldFile;
Progress Working(const std::string& line);

}  // namespace stash
}  // namespace sv

#endif  // SV_STASHSWITCH_MESSAGES_H_
