// Games that a window alone does not tell, under Wine: one still loading
// when its launcher was killed, one closing while it writes the saves, and
// one started by a loader that ends at once. Each is a running game to the
// next launch and to the stash switcher, and the originals go back only once
// the last of its processes has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "launcher/messages.h"
#include "stashswitch/messages.h"
#include "tests/e2e/wine_bench.h"
#include "tests/game_folder.h"

namespace sv {
namespace test {
namespace {

class GameProcessUnderWine : public ::testing::Test, public WineInstallation {
 protected:
  GameProcessUnderWine() : WineInstallation(1500) {
    fs::copy_file(WindowsProgram("stashswitch.exe"), folder.Mod("stashswitch.exe"));
    WriteFile(folder.Mod("save/_LOD_SharedStashSave.sss"), "stash P");
    env["SV_FAKEGAME_STOP"] = WinPath(temp.path() / "stop");
  }

  // A first launch's answers: the welcome and the save notice, then no more,
  // so that its answerer, still running beside its game, leaves the boxes of
  // the programs started meanwhile to their own answerers.
  WineResult FirstLaunch() const { return Launch({"Yes", "OK", "Done"}); }

  fs::path GameLogPath() const { return temp.path() / "game.log"; }
  std::string LauncherLog() const { return ReadFile(folder.Mod("launcher.log")); }

  // The stash switcher, answering Yes: it must refuse while a game runs.
  void ExpectTheSwitcherRefuses() {
    const WineResult switched = RunUnderWine(folder.Mod("stashswitch.exe"), folder.mod, {}, {"Yes"});
    ASSERT_EQ(1u, switched.boxes.size());
    EXPECT_EQ(stash::kGameRunning, switched.boxes[0].text);
    EXPECT_EQ("stash P", ReadFile(folder.Mod("save/_LOD_SharedStashSave.sss")));
    EXPECT_FALSE(Exists(folder.Mod("save/_LOD_SharedStashSave_1.sss")));
  }

  // The game folder as a launch leaves it switched over: the mod's three
  // core files and Diablo II.exe, and whatever the test added beside them.
  std::size_t SwitchedSize(std::size_t added = 0) const { return 4 + added; }
};

// A launcher killed after it started its game, before the game showed its
// window: Windows gives its lock to the next launch as a new one, free. The
// next launch sees the game by its process, waits for its window, and asks
// whether to start a second game; No changes nothing.
TEST_F(GameProcessUnderWine, AGameStillLoadingWhenItsLauncherWasKilledIsARunningGame) {
  const auto original = folder.GameOnly();
  env["SV_FAKEGAME_WINDOW_AFTER_MS"] = "12000";
  auto first = std::async(std::launch::async, [this] { return FirstLaunch(); });
  ASSERT_TRUE(GameStarted(GameLogPath()));
  KillWindowsProgram("launcher.exe");
  first.get();
  ASSERT_EQ(std::string::npos, GameLog().find("window shown")) << "the test needs a game still loading";
  const auto switched = folder.GameOnly();
  ASSERT_EQ(SwitchedSize(), switched.size());

  ExpectTheSwitcherRefuses();
  const WineResult next = Launch({"No"});
  ASSERT_EQ(1u, next.boxes.size()) << LauncherLog();
  EXPECT_EQ(messages::kSecondInstanceQuestion, next.boxes[0].text);
  EXPECT_EQ(switched, folder.GameOnly()) << "nothing switched under the loading game";
  EXPECT_NE(std::string::npos, GameLog().find("window shown")) << "the question came after the window";
  EXPECT_NE(std::string::npos, LauncherLog().find("runs without a window"));

  // Once that game is over, the next launch plays and puts everything back.
  WriteFile(temp.path() / "stop", "");
  ASSERT_TRUE(WaitUntilGone("game.exe", 60));
  fs::remove(temp.path() / "stop");
  env.erase("SV_FAKEGAME_STOP");
  env.erase("SV_FAKEGAME_WINDOW_AFTER_MS");
  const WineResult later = Launch({});
  EXPECT_TRUE(later.boxes.empty());
  EXPECT_EQ(Restored(original), folder.GameOnly()) << LauncherLog();
}

// A game whose window has closed while its process writes the saves: a
// launch started in that moment waits for it and for its launcher's restore,
// then plays, with no "File delete error.".
TEST_F(GameProcessUnderWine, ALaunchStartedAsTheLastGameClosesPlaysAfterItsRestore) {
  const auto original = folder.GameOnly();
  const fs::path saved = temp.path() / "saved";
  env["SV_FAKEGAME_LINGER_UNTIL"] = WinPath(saved);
  auto first = std::async(std::launch::async, [this] { return FirstLaunch(); });
  ASSERT_TRUE(GameStarted(GameLogPath()));
  // The first launch lets go of the installation's lock once it has seen its
  // game's window, which it looks for every quarter of a second; a window
  // gone before that (a loaded machine under qemu) would keep the lock until
  // the game's end, and the second launch would wait for the lock instead.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  WriteFile(temp.path() / "stop", "");
  ASSERT_TRUE(Logged(GameLogPath(), "window gone"));
  ExpectTheSwitcherRefuses();
  // The second launch sees the closing game; only then are the saves written
  // and the game's process gone. The second game stops as soon as it has
  // started (the stop file stands) and ends at once.
  auto second = std::async(std::launch::async, [this] { return Launch({}); });
  EXPECT_TRUE(Logged(folder.Mod("launcher.log"), "runs without a window"));
  WriteFile(saved, "");
  EXPECT_TRUE(second.get().boxes.empty()) << LauncherLog();
  EXPECT_EQ(0, first.get().exit_code);
  EXPECT_EQ(Restored(original), folder.GameOnly()) << LauncherLog();
  const std::string log = LauncherLog();
  EXPECT_NE(std::string::npos, log.find("runs without a window")) << log;
  EXPECT_EQ(std::string::npos, log.find("File delete error")) << log;
  // Both games ran, one after the other.
  const std::string game_log = GameLog();
  EXPECT_NE(game_log.find("cmdline="), game_log.rfind("cmdline=")) << game_log;
}

// A launch started as the last game closes, with a newer PlugY.dll put into
// the game folder during that game: nothing of it holds up the game's
// restore. Usually it waits for the game and its restore, and then has
// nothing to ask (the restore kept the newer plug-in and put the backup's
// back). Should it take the lock first, it asks about the plug-in with the
// lock let go, and its box, left open, holds up nothing (asked under the
// lock, it kept the restore waiting its whole 10 minutes).
TEST_F(GameProcessUnderWine, AQuestionLeftOpenAsTheLastGameClosesDoesNotDelayItsRestore) {
  folder.AddPlugins(true, false);
  const auto original = folder.GameOnly();
  const fs::path saved = temp.path() / "saved";
  env["SV_FAKEGAME_LINGER_UNTIL"] = WinPath(saved);
  auto first = std::async(std::launch::async, [this] { return FirstLaunch(); });
  ASSERT_TRUE(GameStarted(GameLogPath()));
  std::this_thread::sleep_for(std::chrono::seconds(5));  // see the test above
  WriteFile(folder.Game("PlugY.dll"), "PlugY newer");
  SetModified(folder.Game("PlugY.dll"), LocalMoment(2013, 5, 5));
  WriteFile(temp.path() / "stop", "");
  ASSERT_TRUE(Logged(GameLogPath(), "window gone"));
  // The second launch's answerer leaves its first box open.
  auto second = std::async(std::launch::async, [this] { return Launch({"Skip"}); });
  EXPECT_TRUE(Logged(folder.Mod("launcher.log"), "runs without a window"));
  WriteFile(saved, "");
  ASSERT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(120)))
      << "the first game's restore still waits\n" << LauncherLog();
  EXPECT_EQ(0, first.get().exit_code);
  // The second launch's question, put aside while it held the lock.
  bool asked_first = false;
  for (const std::vector<std::string>& line : TabLines(LauncherLog())) {
    asked_first |= !line.empty() && line[0].find("Update the backup") != std::string::npos &&
                   line[0].find("to be asked with the lock let go") != std::string::npos;
  }
  std::cout << (asked_first ? "the second launch took the lock first and asked with it let go\n"
                            : "the first launch restored before the second looked\n");
  // A box left open keeps its launcher waiting: the player closes it.
  if (second.wait_for(std::chrono::seconds(asked_first ? 10 : 120)) != std::future_status::ready) {
    KillWindowsProgram("launcher.exe");
  }
  const WineResult later = second.get();
  if (!asked_first) {
    EXPECT_TRUE(later.boxes.empty()) << LauncherLog();
  }
  EXPECT_EQ(Restored(original), folder.GameOnly()) << LauncherLog();
  bool kept = false;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder.mod / "backup" / "kept", error)) {
    kept |= ReadFile(entry.path()) == "PlugY newer";
  }
  EXPECT_TRUE(kept) << "the newer plug-in was lost";
}

// The game program is a loader that starts the real game and ends at once:
// the folder stays switched over until the real game ends; meanwhile a
// second launch asks about a second game (the mod's game program is still in
// place) and the stash switcher refuses.
TEST_F(GameProcessUnderWine, ALoadersGameKeepsTheFolderSwitchedUntilTheRealGameEnds) {
  fs::copy_file(WindowsProgram("tests/fakegame.exe"), folder.Game("realgame.exe"));
  const auto original = folder.GameOnly();
  env["SV_FAKEGAME_LOADER"] = "realgame.exe";
  auto first = std::async(std::launch::async, [this] { return FirstLaunch(); });
  ASSERT_TRUE(Logged(GameLogPath(), "loader ended"));
  ASSERT_TRUE(GameStarted(GameLogPath()));
  // The loader's end is no end of the game: a launcher that took it for one
  // puts the originals back within a moment.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(SwitchedSize(1), folder.GameOnly().size()) << LauncherLog();

  ExpectTheSwitcherRefuses();
  const WineResult second = Launch({"No"});
  ASSERT_EQ(1u, second.boxes.size()) << LauncherLog();
  EXPECT_EQ(messages::kSecondInstanceQuestion, second.boxes[0].text);
  EXPECT_EQ(SwitchedSize(1), folder.GameOnly().size());

  WriteFile(temp.path() / "stop", "");
  EXPECT_EQ(0, first.get().exit_code);
  EXPECT_EQ(Restored(original), folder.GameOnly()) << LauncherLog();
  EXPECT_NE(std::string::npos, LauncherLog().find("the original files are back"));
}


// A loader's real game whose window has closed while it still writes the
// saves, the loader long gone: still a running game to the stash switcher,
// and the originals go back only after it.
TEST_F(GameProcessUnderWine, ALoadersGameClosingIsARunningGame) {
  fs::copy_file(WindowsProgram("tests/fakegame.exe"), folder.Game("realgame.exe"));
  const auto original = folder.GameOnly();
  const fs::path saved = temp.path() / "saved";
  env["SV_FAKEGAME_LOADER"] = "realgame.exe";
  env["SV_FAKEGAME_LINGER_UNTIL"] = WinPath(saved);
  auto first = std::async(std::launch::async, [this] { return FirstLaunch(); });
  ASSERT_TRUE(Logged(GameLogPath(), "loader ended"));
  ASSERT_TRUE(GameStarted(GameLogPath()));
  WriteFile(temp.path() / "stop", "");
  ASSERT_TRUE(Logged(GameLogPath(), "window gone"));
  ExpectTheSwitcherRefuses();
  EXPECT_EQ(SwitchedSize(1), folder.GameOnly().size()) << LauncherLog();
  WriteFile(saved, "");
  EXPECT_EQ(0, first.get().exit_code);
  EXPECT_EQ(Restored(original), folder.GameOnly()) << LauncherLog();
}

// Another program named game.exe, in a folder of its own (another game), that
// runs without a window: no game of this installation, so a launch neither
// waits for it nor asks about a second game, and plays as usual.
TEST_F(GameProcessUnderWine, AnUnrelatedGameExeElsewhereDoesNotCount) {
  const auto original = folder.GameOnly();
  // A first launch alone makes the backup: the launch under test shows no box.
  env.erase("SV_FAKEGAME_STOP");
  ASSERT_FALSE(Launch({"Yes"}).boxes.empty());
  ASSERT_EQ(Restored(original), folder.GameOnly());
  fs::remove(GameLogPath());
  fs::remove(folder.Mod("launcher.log"));
  const fs::path other = temp.path() / "Other Game";
  fs::create_directories(other);
  fs::copy_file(WindowsProgram("tests/fakegame.exe"), other / "game.exe");
  std::map<std::string, std::string> other_env = {
      {"SV_FAKEGAME_LOG", WinPath(temp.path() / "other.log")},
      {"SV_FAKEGAME_WINDOW_AFTER_MS", "never"},
      {"SV_FAKEGAME_STOP", WinPath(temp.path() / "other-stop")}};
  // Its run's box answerer would answer the launcher's boxes too: none may come.
  auto unrelated = std::async(std::launch::async, [&] {
    return RunUnderWine(other / "game.exe", other, {}, {}, other_env);
  });
  ASSERT_TRUE(GameStarted(temp.path() / "other.log"));
  const WineResult launch = Launch({});
  WriteFile(temp.path() / "other-stop", "");
  unrelated.get();
  const std::string log = LauncherLog();
  EXPECT_TRUE(launch.boxes.empty()) << log;
  EXPECT_EQ(std::string::npos, log.find("box \"")) << log;
  EXPECT_EQ(std::string::npos, log.find("runs without a window")) << log;
  EXPECT_NE(std::string::npos, GameLog().find("cmdline=")) << log;
  EXPECT_EQ(Restored(original), folder.GameOnly()) << log;
  EXPECT_NE(std::string::npos, log.find("the original files are back")) << log;
}

// A cheat tool open beside a loader's game: the watch's pass (60 s here, the
// stored interval out of range) ends the real game, not only the loader that
// ended long ago, and the originals go back right after, the folder whole.
TEST_F(GameProcessUnderWine, ACheatToolEndsTheLoadersRealGameAndTheRestoreFollows) {
  fs::copy_file(WindowsProgram("tests/fakegame.exe"), folder.Game("realgame.exe"));
  const auto original = folder.GameOnly();
  WriteFile(folder.Mod("data/global/excel/monpic.bin"), std::string("\xE8\x03\x00\x00", 4) + std::string(36, 'm'));
  env["SV_FAKEGAME_LOADER"] = "realgame.exe";
  auto first = std::async(std::launch::async, [this] { return FirstLaunch(); });
  ASSERT_TRUE(Logged(GameLogPath(), "loader ended"));
  ASSERT_TRUE(GameStarted(GameLogPath()));
  HelperWindow tool("C3PO V1.0", "visible");
  // The stop file never comes: only the penalty ends the real game.
  const WineResult result = first.get();
  EXPECT_EQ(0, result.exit_code);
  EXPECT_TRUE(WaitUntilGone("realgame.exe", 5)) << "the real game runs on";
  EXPECT_EQ(std::string::npos, GameLog().find("\nended")) << "the real game ended by itself";
  const std::string log = LauncherLog();
  EXPECT_NE(std::string::npos, log.find("the penalty is stored and the game was ended")) << log;
  EXPECT_NE(std::string::npos, log.find("the original files are back")) << log;
  EXPECT_EQ(Restored(original), folder.GameOnly()) << log;
  EXPECT_EQ(std::string("\x60\xEA\x00\x00", 4), ReadFile(folder.Mod("data/global/excel/monpic.bin")).substr(0, 4));
}

}  // namespace
}  // namespace test
}  // namespace sv
