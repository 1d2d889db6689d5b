#include "tests/game_folder.h"

namespace sv {
namespace test {

const std::vector<std::string> kGameFiles = {
#define SV_GAME_FILE(name) name,
#define SV_GAME_PROGRAM(name) name,
#include "launcher/game_file_set.def"
};

std::int64_t LodTime() { return LocalMoment(2010, 5, 5); }
std::int64_t ModTime() { return LocalMoment(2004, 1, 10); }

GameFolder::GameFolder(const fs::path& root) : game(root / "Diablo II"), mod(game / "ra300z") {
  WriteFile(Game("Diablo II.exe"), "LoD installer proof");
  for (const std::string& name : kGameFiles) {
    WriteFile(Game(name), "LoD " + name);
    SetModified(Game(name), LodTime());
    std::string mod_name = name == "Game.exe" ? "game.exe" : name;
    WriteFile(Mod(mod_name), "SV " + name);
    SetModified(Mod(mod_name), name == "Game.exe" ? ModTime() : LocalMoment(2004, 1, 9));
  }
  // The mod's variant files and what its renames work on.
  WriteFile(Mod("data/global/excel/Overlay_0.txt"), "overlay without auras");
  WriteFile(Mod("data/global/excel/Overlay_1.txt"), "overlay with auras");
  WriteFile(Mod("PlugY_0.ini"), "[PlugY] regen 0");
  WriteFile(Mod("PlugY_1.ini"), "[PlugY] regen 1");
  WriteFile(Mod("D2Client_npk.dll"), "client nopick");
  WriteFile(Mod("D2Client_org.dll"), "client original");
  for (const char* image : {"800ctrlpnl7", "ctrlpnl7", "hlthmana"}) {
    WriteFile(Mod(std::string("data/global/ui/panel/") + image + ".dc6"), image);
  }
  WriteFile(Mod("utility.dll"), "utility");
  WriteFile(Mod("data/local/USE"), "use");
  fs::create_directories(mod / "save");
}

std::map<std::string, FileState> GameFolder::GameOnly() const {
  std::map<std::string, FileState> files = Snapshot(game);
  for (auto it = files.begin(); it != files.end();) {
    it = it->first.rfind("ra300z/", 0) == 0 ? files.erase(it) : std::next(it);
  }
  return files;
}

void GameFolder::AddPlugins(bool plugy, bool d2mod) {
  if (plugy) {
    WriteFile(Game("PlugY.dll"), "PlugY original");
    SetModified(Game("PlugY.dll"), LocalMoment(2011, 3, 3));
  }
  if (d2mod) {
    WriteFile(Game("D2Mod.dll"), "D2Mod original");
    SetModified(Game("D2Mod.dll"), LocalMoment(2012, 4, 4));
  }
}

}  // namespace test
}  // namespace sv
