// The fixed files and folders the launcher works on, relative to its working
// folder, which must be the mod folder: "..\" is then the game folder.
#ifndef SV_LAUNCHER_PATHS_H_
#define SV_LAUNCHER_PATHS_H_

#include "common/program.h"

namespace sv {
namespace paths {

// Folder prefixes: empty or ending in "\".
constexpr char kModFolder[] = ".\\";
using ::sv::kGameFolder;
constexpr char kBackupFolder[] = ".\\backup\\";

// Installation and launch.
constexpr char kModGameProgram[] = "game.exe";
using ::sv::kGameProgram;
constexpr char kGameInstallProof[] = "..\\Diablo II.exe";
constexpr char kModStamp[] = "01/10/2004";
using ::sv::kGameWindowTitle;
constexpr char kFixedGameArguments[] = "-direct -txt";

// Original-file backup.
constexpr char kBackupGameProgram[] = ".\\backup\\game.exe";
constexpr char kGamePlugY[] = "..\\PlugY.dll";
constexpr char kBackupPlugY[] = ".\\backup\\PlugY.dll";
constexpr char kGameD2ModPresence[] = "..\\D2Mod.dll";
constexpr char kBackupD2ModPresence[] = ".\\backup\\D2Mod.dll";
constexpr char kGameD2Mod[] = "..\\D2mod.dll";
constexpr char kBackupD2Mod[] = ".\\backup\\D2mod.dll";
// Kept files: every version of a game file or plug-in that the launcher
// would otherwise remove or overwrite without the backup holding it whole,
// one copy per version. Nothing reads them back; the player may.
constexpr char kKeptFolder[] = ".\\backup\\kept\\";

// Mod options and renames.
constexpr char kOptionFile[] = "SV.ini";
constexpr char kUtilityDll[] = ".\\utility.dll";
constexpr char kUtilityDllAside[] = ".\\utillty.dll";
constexpr char kLocalUse[] = ".\\data\\local\\USE";
constexpr char kLocalUseAside[] = ".\\data\\local\\USE.xxx";

// Save rotation.
constexpr char kSaveFolder[] = ".\\save\\";
constexpr char kSaveBackupFolder[] = ".\\save\\backup\\";

// Item-ratio table and the interval store.
constexpr char kItemRatioFile[] = ".\\Data\\Global\\Excel\\itemratio.txt";
constexpr char kIntervalStore[] = ".\\data\\global\\excel\\monpic.bin";
// The store with its new record, before it takes the store's place.
constexpr char kIntervalStoreNext[] = ".\\data\\global\\excel\\monpic.bin.new";

}  // namespace paths
}  // namespace sv

#endif  // SV_LAUNCHER_PATHS_H_
