/*
 * Lays out a disposable installation on disk for tests and scripts to run against. The constructor
 * writes the game folder first, then the mod folder inside it, and each file's form (text, line or
 * sized random bytes) is picked in one helper, Put. Writing a file gives it the current time, so
 * dates are stamped after the content. The remaining methods work on a folder already laid out:
 * they list it, add plug-ins, replace the mod's program or imitate an earlier backup.
 */
#include "tests/game_folder.h"

#include <fstream>
#include <stdexcept>

namespace sv {
namespace test {

// Each entry of the included list expands to a quoted name and a comma. The order matters:
// kLodSizes is matched to these names by index.
const std::vector<std::string> kGameFiles = {
#define SV_GAME_FILE(name) name,
#define SV_GAME_PROGRAM(name) name,
#include "launcher/game_file_set.def"
};

const std::vector<std::string> kPanelImages = {"800ctrlpnl7", "ctrlpnl7", "hlthmana"};

std::int64_t LodTime() { return LocalMoment(2010, 5, 5); }
std::int64_t ModTime() { return LocalMoment(2004, 1, 10); }

namespace {

// The game files' sizes in LoD 1.13, in list order.
const std::vector<std::uintmax_t> kLodSizes = {
    323584, 1138688, 225280, 831488, 57344, 69632,  1097728, 28672,  61440,  61440,   94208,
    135168, 53248,   225280, 40960,  57344, 200704, 339968,  393216, 69632,  32768000};

// One file of the installation in each of the three forms it can take.
struct Content {
  std::string text;  // the tests' text
  std::string line;  // the line naming it, without its end
  std::uintmax_t size;
};

// Writes one file in the chosen form. For Fog.dll of the game, kTexts gives "LoD Fog.dll", kLines
// the same with a newline, and kSizes random bytes numbering content.size.
void Put(const fs::path& path, InstallationOptions::Contents contents, const Content& content) {
  switch (contents) {
    case InstallationOptions::Contents::kTexts:
      WriteFile(path, content.text);
      return;
    case InstallationOptions::Contents::kLines:
      WriteFile(path, content.line + "\n");
      return;
    case InstallationOptions::Contents::kSizes: {
      std::ifstream random("/dev/urandom", std::ios::binary);
      std::string bytes(content.size, '\0');
      random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // A short read also sets the stream's fail state, so a partly filled buffer is not written.
      if (!random) throw std::runtime_error("cannot read random bytes for " + path.string());
      WriteFile(path, bytes);
      return;
    }
  }
}

}  // namespace

InstallationOptions InstallationOptions::Player() {
  // Fields not set here keep their defaults, so game_program and programs stay empty until the
  // caller fills them.
  InstallationOptions player;
  player.contents = Contents::kLines;
  player.release_dates = false;
  player.panel_images_active = false;
  player.options = {"UseCharacterAuraGraphics=1", "AlwaysRegenMapInSP=0", "UseDemonOrbGraphics=1",
                    "NopickIsDefault=0"};
  player.plugy = true;
  player.saves = {"Hero.d2s"};
  return player;
}

GameFolder::GameFolder(const fs::path& root, const InstallationOptions& options)
    : game(root / "Diablo II"), mod(game / "ra300z") {
  // The loop below indexes both lists with one counter, so a name added without its size must stop
  // here before it reads past the end.
  if (kLodSizes.size() != kGameFiles.size()) throw std::logic_error("a LoD size for each game file");
  const auto contents = options.contents;
  // Only the tests compare the installer's text; the scripts' is a line.
  if (contents == InstallationOptions::Contents::kTexts) {
    WriteFile(Game("Diablo II.exe"), "LoD installer proof");
  } else {
    WriteFile(Game("Diablo II.exe"), "LoD installer\n");
  }
  // Dated as LoD's files are, so that two installations laid out a moment
  // apart are alike to the second.
  SetModified(Game("Diablo II.exe"), LodTime());
  for (std::size_t i = 0; i < kGameFiles.size(); ++i) {
    const std::string& name = kGameFiles[i];
    Put(Game(name), contents, {"LoD " + name, "LoD " + name, kLodSizes[i]});
    SetModified(Game(name), LodTime());
    bool program = name == "Game.exe";
    // The mod's copy is left to InstallGameProgram after the loop; the game folder's own Game.exe
    // has already been written and dated.
    if (program && !options.game_program.empty()) continue;
    std::string mod_name = program ? "game.exe" : name;
    Put(Mod(mod_name), contents, {"SV " + name, "SV " + name, kLodSizes[i]});
    if (program) {
      // Applies even when release_dates is false, unlike the other mod copies.
      SetModified(Mod(mod_name), ModTime());
    } else if (options.release_dates) {
      SetModified(Mod(mod_name), LocalMoment(2004, 1, 9));
    }
  }
  if (!options.game_program.empty()) InstallGameProgram(options.game_program);
  // The mod's variant files and what its renames work on.
  const struct {
    const char* name;
    const char* text;
    std::uintmax_t size;
  } kModFiles[] = {
      {"data/global/excel/Overlay_0.txt", "overlay without auras", 4096},
      {"data/global/excel/Overlay_1.txt", "overlay with auras", 4096},
      {"PlugY_0.ini", "[PlugY] regen 0", 4096},
      {"PlugY_1.ini", "[PlugY] regen 1", 4096},
      {"D2Client_npk.dll", "client nopick", 1138688},
      {"D2Client_org.dll", "client original", 1138688},
      {"utility.dll", "utility", 4096},
      {"data/local/USE", "use", 4096},
  };
  for (const auto& file : kModFiles) Put(Mod(file.name), contents, {file.text, file.name, file.size});
  for (const std::string& image : kPanelImages) {
    std::string extension = options.panel_images_active ? ".dc6" : ".xxx";
    Put(Mod("data/global/ui/panel/" + image + extension), contents, {image, image, 30000});
  }
  if (!options.options.empty()) {
    std::string ini;
    // Two options "A=1" and "B=0" become "A=1\r\nB=0\r\n", so the last line is ended too.
    for (const std::string& line : options.options) ini += line + "\r\n";
    WriteFile(Mod("SV.ini"), ini);
  }
  if (options.plugy) PutPlugY(contents, options.release_dates);
  // The save folder exists even when no saves are asked for.
  fs::create_directories(mod / "save");
  for (const std::string& save : options.saves) {
    bool stash = fs::path(save).extension() == ".sss";
    std::string text = stash ? "a shared stash" : "a hero";
    Put(Mod("save/" + save), contents, {text, text, stash ? 40000u : 6000u});
  }
  for (const fs::path& program : options.programs) {
    // Only the file name is kept, so of two programs with the same name the later one wins.
    fs::copy_file(program, mod / program.filename(), fs::copy_options::overwrite_existing);
  }
}

std::map<std::string, FileState> GameFolder::GameOnly() const {
  std::map<std::string, FileState> files = Snapshot(game);
  for (auto it = files.begin(); it != files.end();) {
    // The slash in the prefix limits the match to what lies inside the mod folder. erase returns
    // the next iterator, which keeps the loop valid after a removal.
    it = it->first.rfind("ra300z/", 0) == 0 ? files.erase(it) : std::next(it);
  }
  return files;
}

void GameFolder::AddPlugins(bool plugy, bool d2mod) {
  // Plug-ins added here are dated texts whatever form the constructor used; a false argument
  // removes nothing.
  if (plugy) PutPlugY(InstallationOptions::Contents::kTexts, true);
  if (d2mod) {
    WriteFile(Game("D2Mod.dll"), "D2Mod original");
    SetModified(Game("D2Mod.dll"), LocalMoment(2012, 4, 4));
  }
}

void GameFolder::PutPlugY(InstallationOptions::Contents contents, bool release_date) const {
  Put(Game("PlugY.dll"), contents, {"PlugY original", "PlugY original", 204800});
  if (release_date) SetModified(Game("PlugY.dll"), LocalMoment(2011, 3, 3));
}

void GameFolder::InstallGameProgram(const fs::path& program) const {
  fs::copy_file(program, Mod("game.exe"), fs::copy_options::overwrite_existing);
  fs::permissions(Mod("game.exe"),
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  // Stamped last, because the copy carries the time it was made.
  SetModified(Mod("game.exe"), ModTime());
}

void GameFolder::BackUpAsAnEarlierLaunchDid() const {
  for (const std::string& name : kGameFiles) {
    // Game.exe is stored as "game.exe"; other names keep their case.
    const fs::path copy = Backup(name == "Game.exe" ? "game.exe" : name);
    fs::create_directories(copy.parent_path());
    fs::copy_file(Game(name), copy, fs::copy_options::overwrite_existing);
    // copy_file does not carry over the write time, so it is set from the source to make the
    // backup match in time as well as bytes.
    SetModified(copy, Modified(Game(name)));
  }
  fs::create_directories(mod / "save" / "backup");
}

}  // namespace test
}  // namespace sv
