#include "common/services.h"
#include "launcher/launch_flow.h"

#include "launcher/game_windows.h"
#include "launcher/messages.h"
#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

using LaunchFlowTest = LauncherTest;

TEST(GameArguments, FollowTheFixedStartUpToTheFirstEmptyParameter) {
  struct Case {
    const char* command_line;
    const char* arguments;
  } cases[] = {
      {"launcher.exe", "-direct -txt"},
      {"launcher.exe -w -ns", "-direct -txt -w -ns"},
      {"launcher.exe \"-title x\" -direct", "-direct -txt -title x -direct"},
      {"launcher.exe -w \"\" -ns", "-direct -txt -w"},
  };
  for (const Case& c : cases) {
    CommandLineParameters parameters(c.command_line);
    EXPECT_EQ(c.arguments, BuildGameArguments(parameters)) << c.command_line;
  }
}

TEST_F(LaunchFlowTest, InstallationChecksShowTheFirstFailure) {
  struct Case {
    const char* what;
    std::function<void(GameFolder&)> damage;
    const char* message;  // nullptr: all checks pass
  } cases[] = {
      {"mod game.exe absent", [](GameFolder& f) { fs::remove(f.Mod("game.exe")); },
       messages::kModGameMissing},
      {"mod game.exe of another date",
       [](GameFolder& f) { SetModified(f.Mod("game.exe"), LocalMoment(2004, 1, 11)); },
       messages::kModGameMissing},
      {"a member missing", [](GameFolder& f) { fs::remove(f.Mod("D2Sound.dll")); },
       messages::kModFilesMissing},
      {"not under a game folder", [](GameFolder& f) { fs::remove(f.Game("Diablo II.exe")); },
       messages::kNotUnderGameFolder},
      {"a folder named Diablo II.exe passes",
       [](GameFolder& f) {
         fs::remove(f.Game("Diablo II.exe"));
         fs::create_directory(f.Game("Diablo II.exe"));
       },
       nullptr},
  };
  for (const Case& c : cases) {
    TempFolder temp2;
    GameFolder f(temp2.path());
    c.damage(f);
    FakeSystem s(f.mod.string());
    EXPECT_EQ(c.message == nullptr, CheckInstallation(s)) << c.what;
    if (c.message == nullptr) {
      EXPECT_TRUE(s.boxes.empty()) << c.what;
    } else {
      ASSERT_EQ(1u, s.boxes.size()) << c.what;
      EXPECT_EQ(c.message, s.boxes[0].text) << c.what;
      EXPECT_EQ("SV 3.00 R", s.boxes[0].title);
      EXPECT_EQ(MB_OK, s.boxes[0].buttons);
    }
  }
}

TEST_F(LaunchFlowTest, OnlyExactVisibleGameTitlesCount) {
  sys.windows = {{"Diablo II"},       {"Diablo II "},          {"diablo ii"},
                 {"Diablo II - Explorer"}, {"Diablo II", false, false}, {"Diablo II", true, true},
                 {"Diablo II"}};
  EXPECT_EQ(2, CountGameWindows(sys));
  EXPECT_EQ(2, CountGameWindows(sys));  // every count is one whole walk
}

TEST_F(LaunchFlowTest, RunningGamesDecideTheLaunch) {
  struct Case {
    const char* what;
    int windows;
    bool mod_program_in_game_folder;
    int answer;
    LaunchKind kind;
    std::string message;
  } cases[] = {
      {"no game window", 0, false, 0, LaunchKind::kFirst, ""},
      {"LoD running", 1, false, 0, LaunchKind::kEnded, messages::kOtherGameRunning},
      {"LoD running twice", 2, false, 0, LaunchKind::kEnded, messages::kOtherGameRunning},
      {"two SV running", 2, true, 0, LaunchKind::kEnded, messages::InstancesRunning(2)},
      {"one SV, answered No", 1, true, IDNO, LaunchKind::kEnded, messages::kSecondInstanceQuestion},
      {"one SV, answered Yes", 1, true, IDYES, LaunchKind::kSecond,
       messages::kSecondInstanceQuestion},
  };
  for (const Case& c : cases) {
    TempFolder temp2;
    GameFolder f(temp2.path());
    if (c.mod_program_in_game_folder) SetModified(f.Game("Game.exe"), ModTime());
    FakeSystem s(f.mod.string());
    for (int i = 0; i < c.windows; ++i) s.windows.push_back({"Diablo II"});
    if (c.answer) s.answers.push_back(c.answer);
    EXPECT_EQ(c.kind, DecideLaunchKind(s)) << c.what;
    if (c.message.empty()) {
      EXPECT_TRUE(s.boxes.empty()) << c.what;
    } else {
      ASSERT_EQ(1u, s.boxes.size()) << c.what;
      EXPECT_EQ(c.message, s.boxes[0].text) << c.what;
    }
  }
  EXPECT_EQ(std::string("2 instances of SV are running.\r\rMultiple instances of SV are limited "
                        "to 2  \rto avoid system unstability."),
            messages::InstancesRunning(2));
}

TEST_F(LaunchFlowTest, ARefusedLaunchChangesNoFileAndStartsNothing) {
  SetModified(folder.Game("Game.exe"), ModTime());
  const auto before_game = folder.GameOnly();
  sys.windows = {{"Diablo II"}};
  sys.answers = {IDNO};
  RunLauncher(sys);
  EXPECT_TRUE(sys.starts.empty());
  EXPECT_EQ(before_game, folder.GameOnly());
}

TEST_F(LaunchFlowTest, ASecondInstanceStartsAtOnceWithoutPreparing) {
  SetModified(folder.Game("Game.exe"), ModTime());
  auto before = folder.GameOnly();
  sys.windows = {{"Diablo II"}};
  sys.answers = {IDYES};
  sys.command_line = "launcher.exe -w";
  sys.game.runs_for_waits = 2;
  RunLauncher(sys);
  ASSERT_EQ(1u, sys.starts.size());
  EXPECT_EQ("\"..\\game.exe\" -direct -txt -w", sys.starts[0].command_line);
  EXPECT_EQ(".\\", sys.starts[0].folder);
  EXPECT_EQ(1u, sys.boxes.size());
  // No backup, options, saves, item ratio, renames or interval.
  EXPECT_EQ(before, folder.GameOnly());
  EXPECT_FALSE(Exists(folder.mod / "backup"));
  EXPECT_FALSE(Exists(folder.Mod("SV.ini")));
  EXPECT_TRUE(Exists(folder.Mod("utility.dll")));
  EXPECT_FALSE(Exists(folder.Mod("data/global/excel/monpic.bin")));
  // It polls every minute rather than spinning, and restores nothing while
  // the first game's window is still open.
  ASSERT_EQ(3u, sys.waits.size());
  for (std::uint32_t wait : sys.waits) EXPECT_EQ(60000u, wait);
}

TEST_F(LaunchFlowTest, AFirstInstanceStartsTheGameFolderProgramInTheModFolder) {
  sys.answers = {IDYES};
  sys.command_line = "\"C:\\Diablo II\\ra300z\\launcher.exe\" -w -ns";
  RunLauncher(sys);
  ASSERT_EQ(1u, sys.starts.size());
  EXPECT_EQ("..\\game.exe", sys.starts[0].program);
  EXPECT_EQ("-direct -txt -w -ns", sys.starts[0].arguments);
  EXPECT_EQ("\"..\\game.exe\" -direct -txt -w -ns", sys.starts[0].command_line);
  EXPECT_EQ(".\\", sys.starts[0].folder);
  EXPECT_EQ(120000u, sys.waits.at(0));
}

}  // namespace
}  // namespace test
}  // namespace sv
