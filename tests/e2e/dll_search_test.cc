// The programs load no DLL from their own folder: a DLL planted beside them,
// named like one of Windows' own that a message box loads on demand, with
// Wine told to prefer a native DLL of that name, is loaded by a control
// program built from the same sources without the restriction, and never by
// the real programs.
#include <gtest/gtest.h>

#include "tests/e2e/wine_bench.h"
#include "tests/game_folder.h"
#include "tests/wine/planted_dll.h"

namespace sv {
namespace test {
namespace {

class DllSearchUnderWine : public ::testing::Test {
 protected:
  DllSearchUnderWine() : folder(temp.path()) {
    InstallStandInGame(folder);
    fs::copy_file(WindowsProgram("tests/" SV_PLANTED_DLL ".dll"), folder.Mod(SV_PLANTED_DLL ".dll"));
    env["SV_FAKEGAME_LOG"] = WinPath(temp.path() / "game.log");
    env["SV_FAKEGAME_MS"] = "1500";
    env["SV_PLANTED_DLL_MARK"] = WinPath(mark);
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;" SV_PLANTED_DLL "=n,b";
  }

  // Runs the program of the Windows build `name`, copied into the mod folder.
  WineResult Run(const std::string& name, const std::vector<std::string>& answers) {
    fs::copy_file(WindowsProgram(name), folder.mod / fs::path(name).filename(),
                  fs::copy_options::overwrite_existing);
    return RunUnderWine(folder.mod / fs::path(name).filename(), folder.mod, {}, answers, env);
  }

  // The programs the planted DLL was loaded into, one line each.
  std::string Marked() { return ReadFile(mark); }
  std::string MarkOf(const std::string& program) { return WinPath(folder.Mod(program)) + "\n"; }

  TempFolder temp;
  GameFolder folder;
  fs::path mark = temp.path() / "planted.log";
  std::map<std::string, std::string> env;
};

TEST_F(DllSearchUnderWine, APlantedDllFoolsTheControlButNotTheLauncher) {
  // The control: the launcher's sources without the restriction. Its first
  // box loads the planted DLL, which ends it there: no box shown, nothing of
  // the game folder touched.
  const auto original = folder.GameOnly();
  WineResult control = Run("tests/launcher_unrestricted.exe", {"Yes"});
  EXPECT_EQ(helper::kPlantedDllExitCode, control.exit_code);
  EXPECT_EQ(MarkOf("launcher_unrestricted.exe"), Marked());
  EXPECT_TRUE(control.boxes.empty());
  EXPECT_EQ(original, folder.GameOnly());
  fs::remove(mark);

  // The launcher: a whole first launch, boxes, game and restore, without it.
  WineResult launcher = Run("launcher.exe", {"Yes"});
  EXPECT_EQ(0, launcher.exit_code);
  ASSERT_EQ(2u, launcher.boxes.size());
  EXPECT_EQ("Yes|No", launcher.boxes[0].buttons);
  EXPECT_EQ("OK", launcher.boxes[1].buttons);
  EXPECT_NE(std::string::npos, ReadFile(temp.path() / "game.log").find("ended"));
  EXPECT_TRUE(Exists(folder.Backup("Storm.dll")));
  EXPECT_EQ("", Marked());
}

TEST_F(DllSearchUnderWine, APlantedDllFoolsTheControlButNotTheStashSwitcher) {
  WriteFile(folder.Mod("save/_LOD_SharedStashSave.sss"), "primary");
  WriteFile(folder.Mod("save/_LOD_SharedStashSave_1.sss"), "secondary");

  WineResult control = Run("tests/stashswitch_unrestricted.exe", {"Yes"});
  EXPECT_EQ(helper::kPlantedDllExitCode, control.exit_code);
  EXPECT_EQ(MarkOf("stashswitch_unrestricted.exe"), Marked());
  EXPECT_TRUE(control.boxes.empty());
  EXPECT_EQ("primary", ReadFile(folder.Mod("save/_LOD_SharedStashSave.sss")));
  fs::remove(mark);

  WineResult switcher = Run("stashswitch.exe", {"Yes"});
  EXPECT_EQ(0, switcher.exit_code);
  ASSERT_EQ(1u, switcher.boxes.size());
  EXPECT_EQ("Yes|No", switcher.boxes[0].buttons);
  EXPECT_EQ("secondary", ReadFile(folder.Mod("save/_LOD_SharedStashSave.sss")));
  EXPECT_EQ("", Marked());
}

}  // namespace
}  // namespace test
}  // namespace sv
