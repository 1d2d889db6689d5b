// A sandbox Diablo II installation for the tests: a game folder holding the
// LoD files and, inside it, the mod folder "ra300z" with the mod's files.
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

// Last-write time of the LoD files and of the mod's game program.
std::int64_t LodTime();
std::int64_t ModTime();  // 10 January 2004, local time

struct GameFolder {
  explicit GameFolder(const fs::path& root);
  fs::path game;  // the game folder
  fs::path mod;   // the mod folder, the launcher's working folder

  fs::path Game(const std::string& name) const { return game / name; }
  fs::path Mod(const std::string& name) const { return mod / name; }
  fs::path Backup(const std::string& name) const { return mod / "backup" / name; }

  // The game folder's own files, without the mod folder inside it.
  std::map<std::string, FileState> GameOnly() const;

  // LoD's own files in the game folder, plus the given plug-ins.
  void AddPlugins(bool plugy, bool d2mod);
};

}  // namespace test
}  // namespace sv

#endif  // SV_TESTS_GAME_FOLDER_H_
