/*
 * Holds the switcher's fixed texts: those for boxes go to AskUser as they stand, while the working
 * window's lines pass through Working, which joins them to the window's title.
 */
#include "stashswitch/messages.h"

namespace sv {
namespace stash {

const char kGameRunning[] = "SV or LoD is running.\rPlease quit it before switching the stash.";
// Also asked when neither kept-aside file exists: Yes then only moves the active stash to "_1".
const char kSecondarySelected[] =
    "Secondary Shared Stash is selected.\rSwitch to Primary Shared Stash?";
const char kPrimarySelected[] =
    "Primary Shared Stash is selected.\rSwitch to Secondary Shared Stash?";
const char kBothKept[] = "Backup files of both shared stashes exist.\rPlease rename them manually.";
// The log's outcome line quotes this text too.
const char kRenameFailed[] = "File copy error.";
const char kLockRefused[] =
    "Windows refused the lock that lets only one SV program\r"
    "at a time change the Diablo II folder.\r\r"
    "The stash was not switched. Please try again,\r"
    "or restart Windows if this keeps happening.";

// The minute is plain text while the wait itself is kInstallationLockWait, so the two must change
// together.
const char kOtherProgramBusy[] =
    "Another SV 3.00 R program was still busy\r"
    "with this Diablo II folder after a minute.\r"
    "The stash was not switched.\r\r"
    "If a box of SV 3.00 R is open, answer it;\r"
    "else wait until it is done. Then try again.";

const char kWorkingTitle[] = "SV 3.00 R stash switcher";
const char kWaitingForLaunch[] = "Waiting for a launch of SV 3.00 R to finish";
const char kSwitching[] = "Switching the shared stash";

Progress Working(const std::string& line) { return WorkingWindowLine(kWorkingTitle, line); }

}  // namespace stash
}  // namespace sv
