#include "stashswitch/messages.h"

namespace sv {
namespace stash {

const char kGameRunning[] = "SV or LoD is running.\rPlease quit it before switching the stash.";
const char kSecondarySelected[] =
    "Secondary Shared Stash is selected.\rSwitch to Primary Shared Stash?";
const char kPrimarySelected[] =
    "Primary Shared Stash is selected.\rSwitch to Secondary Shared Stash?";
const char kBothKept[] = "Backup files of both shared stashes exist.\rPlease rename them manually.";
const char kRenameFailed[] = "File copy error.";
const char kLockRefused[] =
    "Windows refused the lock that lets only one SV program\r"
    "at a time change the Diablo II folder.\r\r"
    "The stash was not switched. Please try again,\r"
    "or restart Windows if this keeps happening.";

}  // namespace stash
}  // namespace sv
