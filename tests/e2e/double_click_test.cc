// Two real launchers a double-click apart under Wine: they take turns on the
// installation, the second asks what a later second click asks, and nothing
// of the player's is lost.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "launcher/messages.h"
#include "tests/e2e/wine_bench.h"

namespace sv {
namespace test {
namespace {

class DoubleClickUnderWine : public ::testing::Test, public WineInstallation {
 protected:
  DoubleClickUnderWine() : WineInstallation(1500) {}

  // Two launchers, the second started `apart` after the first, or once
  // `start_second_when` exists. One answerer, the first's, answers every box
  // of both in order; each game runs until it is told to stop. Each runs in
  // the mod folder by its own Windows path when one is given. Returns the
  // boxes both saw.
  std::vector<BoxSeen> TwoLaunchers(const std::vector<std::string>& answers,
                                    const fs::path& start_second_when,
                                    const std::string& first_path = "",
                                    const std::string& second_path = "") {
    auto env1 = env, env2 = env;
    env1["SV_FAKEGAME_LOG"] = WinPath(temp.path() / "game1.log");
    env1["SV_FAKEGAME_STOP"] = WinPath(temp.path() / "stop1");
    env2["SV_FAKEGAME_LOG"] = WinPath(temp.path() / "game2.log");
    env2["SV_FAKEGAME_STOP"] = WinPath(temp.path() / "stop2");
    const fs::path launcher = folder.Mod("launcher.exe");
    auto first = std::async(std::launch::async, [&] {
      return RunUnderWine(launcher, folder.mod, {}, answers, env1, first_path);
    });
    if (start_second_when.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      for (int i = 0; i < 3000 && !Exists(start_second_when); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(Exists(start_second_when));
    }
    auto second = std::async(std::launch::async, [&] {
      return RunUnderWine(launcher, folder.mod, {}, {"Done"}, env2, second_path);
    });
    EXPECT_TRUE(GameStarted(temp.path() / "game1.log")) << ReadFile(folder.Mod("launcher.log"));
    EXPECT_TRUE(GameStarted(temp.path() / "game2.log")) << ReadFile(folder.Mod("launcher.log"));
    // The second game ends first, and its launcher is gone before the first
    // game is told to stop: it sees the first game's window and leaves the
    // restore to the first launcher. (Two games that end in the same instant
    // are a race of the window count's own: the launcher whose game ended
    // first may see neither window and restore while the other game is
    // still ending.)
    WriteFile(temp.path() / "stop2", "");
    WineResult result2 = second.get();
    WriteFile(temp.path() / "stop1", "");
    WineResult result1 = first.get();
    EXPECT_EQ(0, result1.exit_code);
    EXPECT_EQ(0, result2.exit_code);
    std::vector<BoxSeen> boxes = result1.boxes;
    boxes.insert(boxes.end(), result2.boxes.begin(), result2.boxes.end());
    return boxes;
  }

  // The backup holds LoD's own files, as the player had them.
  void ExpectBackupOfLod(const std::map<std::string, FileState>& original) {
    const auto lod = ByLowerCaseName(original);
    int files = 0;
    for (const auto& [path, state] : Snapshot(folder.mod / "backup")) {
      EXPECT_EQ(std::string::npos, path.find('/')) << "kept: " << path;
      auto it = lod.find(LowerCase(path));
      ASSERT_NE(lod.end(), it) << path;
      EXPECT_EQ(it->second, state) << path;
      ++files;
    }
    EXPECT_EQ(21, files);
  }
};

std::vector<std::string> Texts(const std::vector<BoxSeen>& boxes) {
  std::vector<std::string> texts;
  for (const BoxSeen& box : boxes) texts.push_back(box.text);
  return texts;
}

// The second launcher is started while the first copies its backup: it
// waits, then asks about a second game, and the backup is LoD's own.
TEST_F(DoubleClickUnderWine, ASecondLauncherDuringTheFirstBackupWaitsAndAsks) {
  const auto original = folder.GameOnly();
  const std::vector<BoxSeen> boxes =
      TwoLaunchers({"Yes", "OK", "Yes"}, folder.Backup("D2Client.dll"));
  EXPECT_EQ((std::vector<std::string>{messages::kWelcome, messages::kSaveBackupNotice,
                                      messages::kSecondInstanceQuestion}),
            Texts(boxes));
  ExpectBackupOfLod(original);
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_TRUE(Exists(folder.Mod("utility.dll")));
}

// A repeat launch, two launchers a double-click apart while nothing runs:
// the second asks about a second game once the first game shows its window.
TEST_F(DoubleClickUnderWine, ARepeatLaunchDoubleClickedAsksOnce) {
  const auto original = folder.GameOnly();
  // The first launch ever, alone: the backup is made and everything is back.
  WineResult alone = Launch({"Yes", "OK"});
  ASSERT_EQ(2u, alone.boxes.size());
  ASSERT_EQ(Restored(original), folder.GameOnly());
  const std::vector<BoxSeen> boxes = TwoLaunchers({"Yes"}, {});
  EXPECT_EQ(std::vector<std::string>{messages::kSecondInstanceQuestion}, Texts(boxes));
  ExpectBackupOfLod(original);
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_TRUE(Exists(folder.Mod("utility.dll")));
}

// A second game whose first game ends just as its own window shows: one
// file tells the first game to end and the second to show its window, a few
// milliseconds apart, so the count of game windows stays 1 throughout. The
// second launcher lets the lock go once its game's window shows; the first
// launcher's restore, which waits for the lock, then finds that window and
// leaves the originals to the second, whose game ends last.
TEST_F(DoubleClickUnderWine, ASecondGameLetsTheLockGoAtItsWindowAsTheFirstGameEnds) {
  const auto original = folder.GameOnly();
  const fs::path turn = temp.path() / "turn";
  auto env1 = env, env2 = env;
  env1["SV_FAKEGAME_LOG"] = WinPath(temp.path() / "game1.log");
  env1["SV_FAKEGAME_STOP"] = WinPath(turn);
  env2["SV_FAKEGAME_LOG"] = WinPath(temp.path() / "game2.log");
  env2["SV_FAKEGAME_STOP"] = WinPath(temp.path() / "stop2");
  env2["SV_FAKEGAME_WINDOW_WHEN"] = WinPath(turn);
  const fs::path launcher = folder.Mod("launcher.exe");
  // The first launcher's answerer leaves once the welcome and the save
  // notice are answered; the second launcher's question is its own's.
  auto first = std::async(std::launch::async, [&] {
    return RunUnderWine(launcher, folder.mod, {}, {"Yes", "OK", "Done"}, env1);
  });
  ASSERT_TRUE(GameStarted(temp.path() / "game1.log")) << ReadFile(folder.Mod("launcher.log"));
  auto second = std::async(std::launch::async, [&] {
    return RunUnderWine(launcher, folder.mod, {}, {"Yes"}, env2);
  });
  ASSERT_TRUE(Logged(temp.path() / "game2.log", "window waits")) << ReadFile(folder.Mod("launcher.log"));
  WriteFile(turn, "");
  // The first launcher ends while the second game runs on.
  EXPECT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(120)))
      << "the first launcher's restore still waits for the lock";
  EXPECT_EQ(std::string::npos, ReadFile(temp.path() / "game2.log").find("ended"));
  EXPECT_TRUE(Exists(folder.Mod("data/global/excel/itemratio.txt")));
  WriteFile(temp.path() / "stop2", "");
  const WineResult result1 = first.get();
  const WineResult result2 = second.get();
  EXPECT_EQ(0, result1.exit_code);
  EXPECT_EQ(0, result2.exit_code);
  EXPECT_EQ((std::vector<std::string>{messages::kWelcome, messages::kSaveBackupNotice}), Texts(result1.boxes));
  EXPECT_EQ(std::vector<std::string>{messages::kSecondInstanceQuestion}, Texts(result2.boxes));
  ExpectBackupOfLod(original);
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_TRUE(Exists(folder.Mod("utility.dll")));
}

// A second launcher started while the first one's welcome waits for an
// answer says within a few seconds what it waits for, and when the first is
// never answered, says in a box that it gives up; nothing is touched. The
// second is the launcher built with its waits for the lock cut to 5 s (the
// shipped one waits 60 s, which the logic tests hold it to).
TEST_F(DoubleClickUnderWine, ALauncherThatWaitsForAnotherSaysSoAndWhenItGivesUp) {
  const auto original = folder.GameOnly();
  const fs::path launcher = folder.Mod("launcher.exe");
  auto first = std::async(std::launch::async, [&] {
    return RunUnderWine(launcher, folder.mod, {}, {"Done"}, env);
  });
  // The backup folder is made right before the welcome shows.
  for (int i = 0; i < 1800 && !Exists(folder.mod / "backup"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(Exists(folder.mod / "backup"));
  WineResult second = RunUnderWine(WindowsProgram("tests/launcher_short_lock_wait.exe"), folder.mod, {},
                                   {"Skip", "OK"}, env);
  KillWindowsProgram("launcher.exe");
  first.get();

  EXPECT_EQ(0, second.exit_code);
  EXPECT_EQ((std::vector<std::string>{messages::kWelcome, messages::kOtherLaunchStillBusy}),
            Texts(second.boxes));
  const std::vector<WorkingSeen> shown = second.WorkingShown();
  ASSERT_FALSE(shown.empty()) << "the second launcher waited with nothing on screen";
  EXPECT_EQ(messages::kWorkingTitle, shown.front().title);
  EXPECT_EQ(messages::kWaitingForOtherLaunch, shown.front().line);
  // From the answerer's start, which includes Wine's start of the program.
  EXPECT_LT(shown.front().ms, 15000);
  ExpectWorkingWindowsKeepOutOfTheWay(second);
  EXPECT_EQ(original, folder.GameOnly());
  EXPECT_TRUE(Snapshot(folder.mod / "backup").empty());
}

// The lock follows the folder, whatever path a launcher reached it by.
// A first launch; the second launcher runs through another drive letter
// for the Diablo II folder (subst's, or a mapped drive's) and is started
// while the first copies its backup: it waits, then asks.
TEST_F(DoubleClickUnderWine, ASecondLauncherThroughAnotherDriveLetterWaitsAndAsks) {
  const auto original = folder.GameOnly();
  DriveLetter drive(folder.game);
  ASSERT_FALSE(drive.root().empty());
  const std::vector<BoxSeen> boxes = TwoLaunchers({"Yes", "OK", "Yes"}, folder.Backup("D2Client.dll"),
                                                  WinPath(folder.mod), drive.root() + "ra300z");
  EXPECT_EQ((std::vector<std::string>{messages::kWelcome, messages::kSaveBackupNotice,
                                      messages::kSecondInstanceQuestion}),
            Texts(boxes));
  ExpectBackupOfLod(original);
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_TRUE(Exists(folder.Mod("utility.dll")));
}

// A repeat launch double-clicked, the first launcher through a symbolic
// link to the Diablo II folder, the second through its 8.3 short name: the
// second asks once the first game shows its window, and nothing is switched
// twice.
TEST_F(DoubleClickUnderWine, ARepeatLaunchThroughALinkAndAShortNameAsksOnce) {
  const auto original = folder.GameOnly();
  folder.BackUpAsAnEarlierLaunchDid();
  const fs::path link = temp.path() / "link to Diablo II";
  fs::create_directory_symlink(folder.game, link);
  const std::string short_path = ShortWindowsPath(WinPath(folder.mod));
  ASSERT_NE("", short_path);
  ASSERT_NE(LowerCase(WinPath(folder.mod)), LowerCase(short_path));
  const std::vector<BoxSeen> boxes = TwoLaunchers({"Yes"}, {}, WinPath(link / "ra300z"), short_path);
  EXPECT_EQ(std::vector<std::string>{messages::kSecondInstanceQuestion}, Texts(boxes));
  ExpectBackupOfLod(original);
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_TRUE(Exists(folder.Mod("utility.dll")));
}

}  // namespace
}  // namespace test
}  // namespace sv
