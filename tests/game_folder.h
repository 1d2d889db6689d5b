// A sandbox Diablo II installation: a game folder holding the LoD files and,
// inside it, the mod folder "ra300z" with the mod's files. The one description
// of it for the logic tests, the Wine tests and the scripts (through the
// make_installation tool).
#ifndef SV_TESTS_GAME_FOLDER_H_
#define SV_TESTS_GAME_FOLDER_H_

#include <string>
#include <vector>

#include "tests/sandbox.h"

namespace sv {
namespace test {

// The 21 game files as they stand in a LoD installation, in list order:
// the launcher's own list (launcher/game_file_set.def).
extern const std::vector<std::string> kGameFiles;
// The mod's panel images, without their extension.
extern const std::vector<std::string> kPanelImages;

// Last-write time of the LoD files and of the mod's game program.
std::int64_t LodTime();
std::int64_t ModTime();  // 10 January 2004, local time

// What an installation holds. The defaults are the logic tests' installation;
// `Player()` is the one the demo, the screenshots and the bench lay out.
struct InstallationOptions {
  enum class Contents {
    kTexts,  // short texts the tests compare ("LoD Game.exe", "overlay with auras")
    kLines,  // a line naming each file ("LoD Game.exe\n", "PlugY_0.ini\n")
    kSizes,  // random bytes, as many as LoD 1.13's or the mod's file has
  };
  Contents contents = Contents::kTexts;
  // The mod's copies stamped 9 January 2004 and the plug-ins with their
  // release dates; else they carry the moment they are laid out.
  bool release_dates = true;
  // The panel images as a first launch leaves them (.dc6), else as the mod
  // ships them (.xxx).
  bool panel_images_active = true;
  // The lines of SV.ini, each ended by CR LF; none: no SV.ini.
  std::vector<std::string> options;
  bool plugy = false;  // PlugY.dll in the game folder
  // In the mod's save folder: *.sss a shared stash, any other a hero.
  std::vector<std::string> saves;
  // The mod's game.exe: this program, stamped as the mod's; empty: a text.
  fs::path game_program;
  // Copied into the mod folder.
  std::vector<fs::path> programs;

  static InstallationOptions Player();
};

struct GameFolder {
  explicit GameFolder(const fs::path& root, const InstallationOptions& options = {});
  fs::path game;  // the game folder
  fs::path mod;   // the mod folder, the launcher's working folder

  fs::path Game(const std::string& name) const { return game / name; }
  fs::path Mod(const std::string& name) const { return mod / name; }
  fs::path Backup(const std::string& name) const { return mod / "backup" / name; }

  // The game folder's own files, without the mod folder inside it.
  std::map<std::string, FileState> GameOnly() const;

  // LoD's own files in the game folder, plus the given plug-ins.
  void AddPlugins(bool plugy, bool d2mod);

  // `program` as the mod's game program, stamped as the mod's.
  void InstallGameProgram(const fs::path& program) const;

  // What an earlier launch left: the backup of LoD's files, whole (bytes
  // and times), and the save backups' folder. The next launch repeats.
  void BackUpAsAnEarlierLaunchDid() const;

 private:
  void PutPlugY(InstallationOptions::Contents contents, bool release_date) const;
};

}  // namespace test
}  // namespace sv

#endif  // SV_TESTS_GAME_FOLDER_H_
