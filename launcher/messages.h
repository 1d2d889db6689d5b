// Every text the launcher shows, byte for byte, in one table. "\r" is the
// only line break the boxes use; every box carries kTitle and no icon.
#ifndef SV_LAUNCHER_MESSAGES_H_
#define SV_LAUNCHER_MESSAGES_H_

#include <cstdint>
#include <string>

#include "common/product.h"
#include "common/system.h"
#include "common/working_line.h"

namespace sv {
namespace messages {

// The title of every box.
constexpr const char* kTitle = kProductName;

extern const char kModGameMissing[];          // 1: installation check 1
extern const char kModFilesMissing[];         // 2: installation check 2
extern const char kNotUnderGameFolder[];      // 3: installation check 3
extern const char kOtherGameRunning[];        // 4
std::string InstancesRunning(std::int32_t count);  // 5
extern const char kSecondInstanceQuestion[];  // 6 (Yes/No)
extern const char kWelcome[];                 // 7 (Yes/No)
extern const char kBackupCopyError[];         // 8
// 9, 11 and 13 (Yes/No/Cancel): the game folder's and the backup's stamps.
std::string UpdatePrompt(const std::string& label, const std::string& game_stamp,
                         const std::string& backup_stamp);
extern const char kGameProgramLabel[];        // label of 9
extern const char kPlugYLabel[];              // label of 11
extern const char kD2ModLabel[];              // label of 13
extern const char kPlugYCopyError[];          // 10
extern const char kD2ModCopyError[];          // 12
extern const char kDeleteError[];             // 14
extern const char kCoreCopyError[];           // 15
extern const char kSaveBackupNotice[];        // 16 (a notice: the launch goes on)
std::string RestoreCopyError(std::int32_t failures);  // 17
// The game program of the game folder could not be started.
extern const char kGameStartError[];
// The game asks for administrator rights and the player said No to Windows'
// prompt: the game did not start (OK).
extern const char kGameNeedsAdministrator[];
// Windows would redirect the launch's writes into the Diablo II folder to
// the VirtualStore: nothing is changed (OK).
extern const char kProtectedGameFolder[];
// A launch that waited the whole minute for another program of the
// installation, and ends without touching anything (OK).
extern const char kOtherLaunchStillBusy[];
// The same wait, ended while a game of the installation runs that shows no
// window yet: the launch that started it is still waiting for it (OK).
extern const char kGameStillStarting[];
// A restore that waited all it may for another program of the installation:
// the original files go back after the next game (OK).
extern const char kRestoreLeftForLater[];
// The game can no longer be waited on and may still run from the
// switched-over folder: the originals go back after the next game (OK).
extern const char kGameLostTrack[];

// The working window: its title (never kTitle), and its lines.
extern const char kWorkingTitle[];
extern const char kWaitingForOtherLaunch[];
// A game of the installation runs without a window: loading, or closing.
extern const char kWaitingForGame[];
// "Backing up the original files: 7 of 21, Patch_D2.mpq".
std::string BackingUpOriginals(int number, int count, const std::string& file);
// A plug-in DLL into the backup.
std::string BackingUpFile(const std::string& file);
extern const char kSwitchingOver[];
extern const char kGettingReady[];
extern const char kBackingUpCharacters[];
extern const char kPuttingOriginalsBack[];
// "Waiting for D2Client.dll: another program is using it".
using sv::WaitingForHeldFile;
// The working window's line `line`, its bar `done` of `total` (0: moving).
Progress Working(const std::string& line, std::uint64_t done = 0, std::uint64_t total = 0);
// Windows refused the lock that lets one program at a time change the
// installation: the launch, or its restore, ends there.
extern const char kLockRefused[];

}  // namespace messages
}  // namespace sv

#endif  // SV_LAUNCHER_MESSAGES_H_
