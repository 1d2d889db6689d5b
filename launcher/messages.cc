/*
 * Supplies the texts the launcher shows: fixed arrays where the wording never varies, and
 * functions where a count, file name or date stamp goes in. The launch flow hands box texts to
 * AskUser, and passes one-line progress texts through Working, whose Progress goes to ShowProgress
 * or to a wait for the installation lock. Several box texts state facts, such as nothing having
 * been changed, that hold only because of the point at which the launch shows them, so moving such
 * a call can make its text untrue. In the box texts \r ends a line and \r\r leaves a blank one.
 */
#include "launcher/messages.h"

namespace sv {
namespace messages {

// LogCheckFailure recognises this array and kModFilesMissing by address, not by wording, so each
// must stay a single array: a copy with equal text would be logged as the third failure.
const char kModGameMissing[] =
    "SV 3.00 R game.exe not found.\rSV 3.00 R not correctly installed.";
const char kModFilesMissing[] =
    "Some files missing in 'zi300v' folder.\rSV 3.00 R not correctly installed.";
const char kNotUnderGameFolder[] = "The install folder must be\runder your Diablo II folder.";
const char kOtherGameRunning[] =
    "LoD or another MOD is running.\rPlease quit it before launching SV.\r\r"
    "Note\rIf D2 folder is open, it can be misdetected as LoD.   \r"
    "If no ohter LoD is running, please close D2 folder\rand try again.   ";

// DecideLaunchKind calls this only for a count above 1, so the plural fits: 2 gives "2 instances
// of SV are running." The limit of 2 is fixed text and must follow that test.
std::string InstancesRunning(std::int32_t count) {
  return std::to_string(count) +
         " instances of SV are running.\r\r"
         "Multiple instances of SV are limited to 2  \rto avoid system unstability.";
}

// The "1" can be fixed text because larger counts are refused before the question. IDNO ends the
// launch; after another answer the games are looked for again.
const char kSecondInstanceQuestion[] =
    "1 instance of SV is running.\rAre you launching the second SV?\r\r"
    "Note\rIf D2 folder is open, it can be misdetected as SV.   \r"
    "If no ohter SV is running, please click No,\rclose D2 folder and try again. ";
const char kWelcome[] =
    "Welcome to Solvendra 3.00 Patch R.\r\r"
    "This launcher is going to backup the original LoD files.\r"
    "Backup files are stored in 'ra300z\\backup' folder.\r\r"
    "If D2 crashes, running SV again automatically restores the backup.  ";
const char kBackupCopyError[] = "File copy error.\rCan't backup the original files.";

// Both stamps are plain strings, so swapping them compiles but names the wrong folder for each.
// With label "game.exe " and stamps A and B the lines read "game.exe A Diablo II folder" and
// "game.exe B Backup folder".
std::string UpdatePrompt(const std::string& label, const std::string& game_stamp,
                         const std::string& backup_stamp) {
  return label + game_stamp + " Diablo II folder\r" + label + backup_stamp +
         " Backup folder\r\rUpdate the backup with the current files?";
}

// The blank that ends each label separates the file name from the stamp, since UpdatePrompt adds
// none.
const char kGameProgramLabel[] = "game.exe ";
const char kPlugYLabel[] = "PlugY.dll ";
const char kD2ModLabel[] = "D2mod.dll ";
const char kPlugYCopyError[] = "File copy error.\rCan't backup PlugY.dll.";
const char kD2ModCopyError[] = "File copy error.\rCan't backup D2Mod.dll.";
const char kDeleteError[] = "File delete error.";
const char kCoreCopyError[] = "File copy error.";
const char kSaveBackupNotice[] =
    "Every time you launch SV,\rit makes backup copies of your characters in   \r"
    "'ra300z\\save\\backup' folder.   ";

std::string RestoreCopyError(std::int32_t failures) {
  return std::to_string(failures) + "File copy error.\rCan't restore the original files.";
}

const char kGameStartError[] = "Game start error.\rCan't start game.exe in Diablo II folder.";
// Replaces kGameStartError when the start failed with kErrorCancelled. The restore runs first, and
// a failure count above zero suppresses this box.
const char kGameNeedsAdministrator[] =
    "game.exe in your Diablo II folder asks for administrator rights,\r"
    "and Windows' prompt for them was answered No.\r"
    "The game did not start; the original LoD files are back.\r\r"
    "Diablo II needs no administrator rights. To play without the prompt,\r"
    "right-click game.exe in your Diablo II folder, choose Properties,\r"
    "and on the Compatibility tab untick\r"
    "\"Run this program as an administrator\" (also under\r"
    "\"Change settings for all users\"). Then start SV again.";
const char kProtectedGameFolder[] =
    "Windows does not let SV 3.00 R change your Diablo II folder:\r"
    "it lies in a protected folder such as Program Files.\r"
    "Nothing was changed.\r\r"
    "Either start SV as administrator (right-click it and choose\r"
    "\"Run as administrator\"; the stash switcher the same way),\r"
    "or move your Diablo II folder to a folder of its own,\r"
    "such as C:\\Games\\Diablo II, and start SV from there.";
// "After a minute" is fixed text: a change to kInstallationLockWait must be carried over here and
// to kGameStillStarting.
const char kOtherLaunchStillBusy[] =
    "Another launch of SV 3.00 R, or the stash switcher,\r"
    "was still busy with this Diablo II folder after a minute.\r"
    "Nothing was changed.\r\r"
    "If a box of SV 3.00 R is open, answer it; else wait\r"
    "until the other launch is done. Then start SV again.";
const char kGameStillStarting[] =
    "A game of SV 3.00 R is starting, and the launch that\r"
    "started it was still busy with this Diablo II folder\r"
    "after a minute. Nothing was changed.\r\r"
    "Wait until the game shows its window,\r"
    "then start SV again for a second game.";
const char kRestoreLeftForLater[] =
    "The game is over, but another SV 3.00 R program (a second\r"
    "launch or the stash switcher) kept this Diablo II folder busy,\r"
    "so the original LoD files were not put back yet.\r\r"
    "They go back after your next game of SV:\r"
    "start SV again once the other program is done.";

const char kGameLostTrack[] =
    "SV 3.00 R lost track of the game, which may still be running,\r"
    "so the original LoD files were not put back yet.\r\r"
    "They go back after your next game of SV:\r"
    "quit Diablo II if it still runs, then start SV again.";

const char kWorkingTitle[] = "SV 3.00 R launcher";
const char kWaitingForOtherLaunch[] = "Waiting for another launch of SV 3.00 R to finish";
const char kWaitingForGame[] = "Waiting for Diablo II, which is starting or closing";

// The number is printed as given, so callers count from 1: 3 and 19 give "3 of 19".
std::string BackingUpOriginals(int number, int count, const std::string& file) {
  return "Backing up the original files: " + std::to_string(number) + " of " +
         std::to_string(count) + ", " + file;
}

std::string BackingUpFile(const std::string& file) { return "Backing up " + file; }

const char kSwitchingOver[] = "Switching the Diablo II folder over to SV 3.00 R";
const char kGettingReady[] = "Getting SV 3.00 R ready";
const char kBackingUpCharacters[] = "Backing up your characters";
const char kPuttingOriginalsBack[] = "Putting the original files back";

Progress Working(const std::string& line, std::uint64_t done, std::uint64_t total) {
  return WorkingWindowLine(kWorkingTitle, line, done, total);
}
// Says "nothing more" because it also appears when the lock is refused for the restore after a
// game, with the folder already switched over.
const char kLockRefused[] =
    "Windows refused the lock that lets only one SV program\r"
    "at a time change the Diablo II folder.\r\r"
    "Nothing more was changed. Please try again,\r"
    "or restart Windows if this keeps happening.";

}  // namespace messages
}  // namespace sv
