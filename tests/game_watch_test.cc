#include "common/services.h"
#include "launcher/game_watch.h"

#include <algorithm>
#include <functional>

#include "launcher/game_file_sets.h"
#include "launcher/kept_files.h"
#include "launcher/launch_flow.h"
#include "launcher/messages.h"
#include "launcher/watch_interval.h"
#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

TEST(CheatTitles, EachPrefixIsComparedOnItsOwnLengthWithCase) {
  struct Case {
    const char* title;
    int hits;
  } cases[] = {
      {"C3PO V", 1},        {"C3PO V1.4 trainer", 1}, {"C3PO", 0},          {"c3po v", 0},
      {"C3PO v2", 0},       {"A C3PO V", 0},          {"Brask's Hack", 1},  {"Brask's Hac", 0},
      {"Brask's Hack 3", 1}, {"brask's hack", 0},     {"Quillmar's", 1},    {"Quillmar's map", 1},
      {"Quillmar", 0},      {"Quillmars", 0},         {"Diablo II", 0},     {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hits, CountCheatMatches(c.title)) << '"' << c.title << '"';
}

class GameWatchTest : public LauncherTest {
 protected:
  // The game started as the launch flow starts it. Returns the releases the
  // watch itself made, before the process object goes out of scope.
  int Watch(std::int32_t interval) {
    ChildProcess game(sys);
    EXPECT_TRUE(game.Start("..\\game.exe", "-direct -txt", ".\\"));
    WatchGame(sys, game, interval);
    return sys.releases;
  }
  int Passes() const { return static_cast<int>(sys.CallsOf("WindowWalk").size()); }
  std::string StoredInterval() {
    return ReadFile(folder.Mod("data/global/excel/monpic.bin")).substr(0, 4);
  }
};

TEST_F(GameWatchTest, AGameEndingBeforeTheFirstIntervalIsNotLookedAt) {
  sys.windows = {{"C3PO V"}};
  Watch(120000);
  EXPECT_EQ(std::vector<std::uint32_t>{120000}, sys.waits);
  EXPECT_EQ(0, Passes());
  EXPECT_EQ(0, sys.terminations);
}

TEST_F(GameWatchTest, ClearPassesGoOnWaitingAndUnseenWindowsDoNotCount) {
  sys.windows = {{"Diablo II"}, {"C3PO V", false, false}, {"Brask's Hack", true, true}, {"C3PO"},
                 {"quillmar's"}};
  sys.game.runs_for_waits = 3;
  EXPECT_EQ(0, Watch(60000));
  EXPECT_EQ(3, Passes());
  EXPECT_EQ((std::vector<std::uint32_t>{60000, 60000, 60000, 60000}), sys.waits);
  EXPECT_EQ(0, sys.terminations);
  EXPECT_FALSE(Exists(folder.Mod("data/global/excel/monpic.bin")));
}

TEST_F(GameWatchTest, HitsInOnePassGiveOnePenaltyThenOneTermination) {
  WriteFile(folder.Mod("data/global/excel/monpic.bin"), std::string("\x40\x27\x09\x00", 4));
  sys.game.runs_for_waits = 1000;
  // The tools open while the game runs, after the first clear pass.
  sys.on_game_wait = [this](int wait) {
    if (wait == 1) sys.windows = {{"C3PO V"}, {"Brask's Hack"}, {"Diablo II"}, {"Quillmar's"}, {"C3PO V2"}};
  };
  EXPECT_EQ(1, Watch(125000));
  EXPECT_EQ(2, Passes());
  EXPECT_EQ(1, sys.terminations);
  EXPECT_EQ(std::string("\x60\xEA\x00\x00", 4), StoredInterval());
  // The penalty is on disk before the game is told to end.
  auto closed = std::find_if(sys.calls.begin(), sys.calls.end(),
                             [](const Call& call) { return call.op == "FileClose"; });
  ASSERT_NE(sys.calls.end(), closed);
  EXPECT_LT(closed - sys.calls.begin(), sys.terminate_call);
  // The dying game is given a bounded wait, then let go.
  EXPECT_EQ(kTerminationGrace, sys.waits.back());
  EXPECT_EQ("ProcessRelease", sys.calls.back().op);
  // The pass ran to its end: the next walk starts from the first window.
  EXPECT_EQ("C3PO V", sys.NextWindowTitle());
}

TEST_F(GameWatchTest, AnUnusableIntervalStillWakesUp) {
  sys.game.runs_for_waits = 1;
  for (std::int32_t interval : {0, -5}) {
    sys.waits.clear();
    Watch(interval);
    EXPECT_EQ((std::vector<std::uint32_t>{60000, 60000}), sys.waits) << interval;
  }
}

TEST_F(GameWatchTest, AWaitThatFailsEndsTheWatchAsAnEndedGame) {
  // The game runs on, but from the second wait on no wait can be made.
  sys.windows = {{"Diablo II"}};
  sys.game.runs_for_waits = 50;
  sys.game.waits_fail_from = 2;
  EXPECT_EQ(0, Watch(60000));
  EXPECT_EQ((std::vector<std::uint32_t>{60000, 60000}), sys.waits);
  EXPECT_EQ(1, Passes());
  EXPECT_EQ(0, sys.terminations);
}

// The stored interval is the watch's only clock: the look for the game's
// window at its start wakes the watch every kGameWindowPoll ms, and a cheat
// tool open at the start is seen only once the interval has run.
TEST_F(GameWatchTest, ACheatToolOpenAtTheStartIsSeenOnlyOnceTheStoredIntervalHasRun) {
  WriteFile(folder.Mod("data/global/excel/monpic.bin"), std::string("\x40\x0D\x03\x00", 4));  // 200000
  const std::uint64_t interval = static_cast<std::uint64_t>(NextWatchInterval(200000));
  sys.answers = {IDYES};
  sys.windows = {{"C3PO V1.0"}};
  sys.game.runs_for_waits = 1000;
  sys.game.window_after_waits = 3;
  std::uint64_t started = 0;
  std::vector<std::uint64_t> passes;  // after the game's start, by the steady clock
  sys.on_call = [&](const Call& call) {
    if (call.op == "ProcessStart") started = sys.SteadyMilliseconds();
    if (call.op == "WindowWalk" && sys.world->game_running[sys.which_program]) {
      passes.push_back(sys.SteadyMilliseconds() - started);
    }
  };
  RunLauncher(sys);
  EXPECT_EQ(std::vector<std::uint64_t>{interval}, passes);
  // The lock was looked for three times, a short wait each.
  ASSERT_GE(sys.waits.size(), 4u);
  EXPECT_EQ((std::vector<std::uint32_t>{kGameWindowPoll, kGameWindowPoll, kGameWindowPoll}),
            std::vector<std::uint32_t>(sys.waits.begin(), sys.waits.begin() + 3));
  EXPECT_EQ(1, sys.terminations);
  EXPECT_EQ(std::string("\x60\xEA\x00\x00", 4), StoredInterval());
}

// The installation's lock goes when the launched game itself shows its
// window, whatever other games' windows do meanwhile.
class LockAtTheGameWindowTest : public LauncherTest {
 protected:
  // Whether this launch still held the lock at each wait on its game.
  std::vector<bool> HeldAtEachWait(FakeSystem& launch) {
    std::vector<bool> held;
    const std::function<void(int)> script = launch.on_game_wait;
    launch.on_game_wait = [&launch, &held, &script](int wait) {
      held.push_back(launch.world->holder() == launch.which_program);
      if (script) script(wait);
    };
    RunLauncher(launch);
    launch.on_game_wait = script;
    return held;
  }
};

TEST_F(LockAtTheGameWindowTest, ASecondGameLetsItGoAtItsWindowWhileTheFirstGameClosesItsOwn) {
  // The first game runs from the switched-over folder, with its window open.
  const auto original = ByLowerCaseName(folder.GameOnly());
  sys.answers = {IDYES};
  sys.on_game_wait = [this](int) { sys.windows = {{"Diablo II"}}; };
  RunLauncher(sys);
  ASSERT_NE(original, ByLowerCaseName(folder.GameOnly()));
  FakeSystem second = System();
  second.windows = {{"Diablo II"}};
  second.answers = {IDYES};
  second.game.runs_for_waits = 5;
  second.game.window_after_waits = 2;
  // The first game's window closes during the very wait in which the second
  // game's window opens: the count of windows stays 1.
  second.on_game_wait = [&second](int wait) {
    if (wait == 1) second.windows.clear();
  };
  EXPECT_EQ((std::vector<bool>{true, true, false, false, false, false}), HeldAtEachWait(second));
  EXPECT_EQ(std::vector<std::string>{messages::kSecondInstanceQuestion}, second.BoxTexts());
  // Its game ended last: it put the originals back.
  EXPECT_EQ(original, ByLowerCaseName(folder.GameOnly()));
  EXPECT_EQ(-1, second.world->holder());
}

TEST_F(LockAtTheGameWindowTest, AnotherGameOpeningItsWindowDoesNotLetItGo) {
  sys.answers = {IDYES};
  sys.game.runs_for_waits = 6;
  sys.game.window_after_waits = 4;
  // Another game's window (a game started from elsewhere, not by a launcher
  // of this installation) opens while this game has none yet.
  sys.on_game_wait = [this](int wait) {
    if (wait == 1) sys.windows = {{"Diablo II"}};
    if (wait == 5) sys.windows.clear();
  };
  EXPECT_EQ((std::vector<bool>{true, true, true, true, false, false, false}), HeldAtEachWait(sys));
  EXPECT_EQ(-1, sys.world->holder());
}

class RestoreTest : public LauncherTest {
 protected:
  RestoreTest() {
    folder.AddPlugins(true, true);
    original = ByLowerCaseName(folder.GameOnly());
    sys.answers = {IDYES};
  }
  std::map<std::string, FileState> GameFolderNow() { return ByLowerCaseName(folder.GameOnly()); }
  std::map<std::string, FileState> original;
};

TEST_F(RestoreTest, AFirstInstanceAloneRestoresEverythingAfterItsGame) {
  sys.game.runs_for_waits = 2;
  RunLauncher(sys);
  EXPECT_EQ(2u, sys.boxes.size());  // the welcome and the save notice
  EXPECT_EQ(original, GameFolderNow());
  EXPECT_FALSE(Exists(folder.Mod("data/global/excel/itemratio.txt")));
  EXPECT_EQ("utility", ReadFile(folder.Mod("utility.dll")));
  EXPECT_FALSE(Exists(folder.Mod("utillty.dll")));
  // What the restore does not take back.
  EXPECT_TRUE(Exists(folder.Mod("data/local/USE.xxx")));
  EXPECT_TRUE(Exists(folder.Mod("SV.ini")));
}

TEST_F(RestoreTest, APluginInTheGameFolderThatTheBackupLacksIsKeptBeforeTheRestore) {
  // A plug-in the switch-over did not take out (its presence test failed),
  // or one the player put in while the game ran: the backup's copy comes
  // back, and the player's version is kept; one that cannot be kept stays.
  for (const bool keep_fails : {false, true}) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    f.AddPlugins(true, true);
    FakeSystem& s = sandbox.sys;
    s.answers = {IDYES};
    s.game.runs_for_waits = 1;
    s.on_game_wait = [&f](int) {
      WriteFile(f.Game("PlugY.dll"), "PlugY of the player");
      SetModified(f.Game("PlugY.dll"), LocalMoment(2014, 4, 4));
    };
    if (keep_fails) {
      s.fail_when = [](const Call& c) { return c.op == "CopyOver" && c.other.find("\\kept\\") != std::string::npos; };
    }
    RunLauncher(s);
    const std::string kept = KeptName("PlugY.dll", LocalMoment(2014, 4, 4), 19);
    EXPECT_EQ(keep_fails ? "PlugY of the player" : "PlugY original", ReadFile(f.Game("PlugY.dll"))) << keep_fails;
    EXPECT_EQ(!keep_fails, Exists(f.mod / "backup" / "kept" / kept)) << keep_fails;
    if (!keep_fails) {
      EXPECT_EQ("PlugY of the player", ReadFile(f.mod / "backup" / "kept" / kept));
    }
    EXPECT_EQ("D2Mod original", ReadFile(f.Game("D2Mod.dll"))) << keep_fails;
  }
}

// The backup holds only the plug-ins the game folder had: one it does not
// hold is not copied back (and no failure is made of it), while one it holds
// comes back as before.
TEST_F(RestoreTest, APluginTheBackupDoesNotHoldIsNotCopiedBack) {
  for (const bool plugy : {false, true}) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    f.AddPlugins(plugy, false);
    const auto before = ByLowerCaseName(f.GameOnly());
    FakeSystem& s = sandbox.sys;
    s.answers = {IDYES};
    s.game.runs_for_waits = 1;
    RunLauncher(s);
    std::vector<std::string> plugin_copies;
    for (const Call& call : s.CallsOf("CopyOver")) {
      if (call.path == ".\\backup\\PlugY.dll" || call.path == ".\\backup\\D2Mod.dll") plugin_copies.push_back(call.path);
    }
    EXPECT_EQ(plugy ? std::vector<std::string>{".\\backup\\PlugY.dll"} : std::vector<std::string>{}, plugin_copies)
        << plugy;
    EXPECT_EQ(before, ByLowerCaseName(f.GameOnly())) << plugy;
  }
}

// Another game of the installation that runs as this launch's game ends
// keeps the folder switched over for it, whatever it shows: a window, or
// only its process (another launch's game still loading or closing), or a
// process that may not be asked (another account's game on this PC).
TEST(RestoreWhileAGameRuns, AnyGameOfTheInstallationStopsTheRestoreUntilALaterLaunch) {
  struct Case {
    const char* what;
    std::function<void(FakeSystem&)> game_runs;
    std::function<void(FakeSystem&)> game_ends;
  } cases[] = {
      {"a window titled Diablo II", [](FakeSystem& s) { s.windows = {{"Diablo II"}}; },
       [](FakeSystem& s) { s.windows.clear(); }},
      {"a game process without a window", [](FakeSystem& s) { s.world->stray_game = true; },
       [](FakeSystem& s) { s.world->stray_game = false; }},
      {"another account's game", [](FakeSystem& s) { s.world->other_account_game = true; },
       [](FakeSystem& s) { s.world->other_account_game = false; }},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    sandbox.folder.AddPlugins(true, true);
    const auto original = ByLowerCaseName(sandbox.folder.GameOnly());
    FakeSystem& sys = sandbox.sys;
    sys.answers = {IDYES};
    sys.on_game_wait = [&](int) { c.game_runs(sys); };
    RunLauncher(sys);
    EXPECT_EQ(2u, sys.boxes.size()) << c.what;
    EXPECT_EQ(18, CountMissing(sys, "..\\")) << c.what;
    EXPECT_TRUE(Exists(sandbox.folder.Mod("data/global/excel/itemratio.txt"))) << c.what;
    EXPECT_TRUE(Exists(sandbox.folder.Mod("utillty.dll"))) << c.what;

    // That game is over at the next launch, which restores after its game.
    c.game_ends(sys);
    FakeSystem later = sandbox.System();
    later.world = sys.world;
    later.windows = sys.windows;
    RunLauncher(later);
    EXPECT_TRUE(later.boxes.empty()) << c.what;
    EXPECT_EQ(original, ByLowerCaseName(sandbox.folder.GameOnly())) << c.what;
    EXPECT_FALSE(Exists(sandbox.folder.Mod("data/global/excel/itemratio.txt"))) << c.what;
    EXPECT_EQ("utility", ReadFile(sandbox.folder.Mod("utility.dll"))) << c.what;
  }
}

TEST_F(RestoreTest, OfTwoLaunchersTheOneWhoseGameEndsLastRestores) {
  // The first game is still running when the first launcher's wait ends.
  sys.on_game_wait = [this](int) { sys.windows = {{"Diablo II"}}; };
  RunLauncher(sys);
  const auto switched = GameFolderNow();
  EXPECT_EQ(18, CountMissing(sys, "..\\"));

  // A second instance, started beside that game, outlives it.
  FakeSystem second = System();
  second.windows = {{"Diablo II"}};
  second.answers = {IDYES};
  second.game.runs_for_waits = 1;
  second.on_game_wait = [&second](int wait) {
    if (wait == 1) second.windows.clear();
  };
  RunLauncher(second);
  ASSERT_EQ(1u, second.boxes.size());
  EXPECT_EQ(messages::kSecondInstanceQuestion, second.boxes[0].text);
  EXPECT_EQ(original, GameFolderNow());
  EXPECT_NE(switched, original);
}

TEST_F(RestoreTest, FailedCopiesBackAreCountedInOneMessage) {
  sys.fail_when = [](const Call& call) {
    return call.op == "CopyOver" && call.path.rfind(".\\backup\\", 0) == 0 &&
           (call.other == "..\\D2Win.dll" || call.other == "..\\Fog.dll");
  };
  RunLauncher(sys);
  ASSERT_EQ(3u, sys.boxes.size());
  EXPECT_EQ(messages::RestoreCopyError(2), sys.boxes[2].text);
  EXPECT_EQ(MB_OK, sys.boxes[2].buttons);
  // Every other member and the plug-ins came back; the two that did not are
  // still safe in the backup.
  auto now = GameFolderNow();
  for (const auto& [name, state] : original) {
    if (name == "d2win.dll" || name == "fog.dll") {
      EXPECT_EQ(0u, now.count(name)) << name;
    } else {
      EXPECT_EQ(state, now[name]) << name;
    }
  }
  EXPECT_EQ(original["fog.dll"], Snapshot(folder.mod / "backup")["Fog.dll"]);
  EXPECT_EQ(original["d2win.dll"], Snapshot(folder.mod / "backup")["D2Win.dll"]);
}

TEST_F(RestoreTest, AGameThatCannotStartIsReportedAndTheFolderPutBack) {
  sys.game.starts = false;
  RunLauncher(sys);
  ASSERT_EQ(3u, sys.boxes.size());
  EXPECT_EQ(messages::kGameStartError, sys.boxes[2].text);
  EXPECT_EQ(messages::kGameStartError, sys.boxes[2].text);
  EXPECT_TRUE(sys.waits.empty());
  EXPECT_TRUE(sys.CallsOf("ProcessTerminate").empty());
  EXPECT_TRUE(sys.CallsOf("ProcessRelease").empty());
  EXPECT_EQ(original, GameFolderNow());
}

TEST_F(RestoreTest, AGameThatCannotStartWithAFailedRestoreShowsOneMessage) {
  sys.game.starts = false;
  sys.fail_when = [](const Call& call) {
    return call.op == "CopyOver" && call.path.rfind(".\\backup\\", 0) == 0 && call.other == "..\\Fog.dll";
  };
  RunLauncher(sys);
  ASSERT_EQ(3u, sys.boxes.size());
  EXPECT_EQ(messages::RestoreCopyError(1), sys.boxes[2].text);
}

TEST_F(RestoreTest, WhileAGameWindowIsOpenNothingIsRestoredOrReported) {
  sys.windows = {{"Diablo II"}};
  EXPECT_EQ(kRestorePutOff, RestoreAfterGame(sys));
  EXPECT_TRUE(sys.boxes.empty());
  EXPECT_TRUE(sys.CallsOf("CopyOver").empty());
  EXPECT_TRUE(sys.CallsOf("RemoveFile").empty());
  EXPECT_TRUE(sys.CallsOf("MovePath").empty());
}

TEST_F(RestoreTest, ASecondInstanceWhoseGameCannotStartSaysSoAndChangesNothing) {
  // The first instance's game is running; the player says Yes to a second.
  SetModified(folder.Game("Game.exe"), ModTime());
  const auto before = GameFolderNow();
  sys.windows = {{"Diablo II"}};
  sys.game.starts = false;
  RunLauncher(sys);
  EXPECT_EQ((std::vector<std::string>{messages::kSecondInstanceQuestion, messages::kGameStartError}),
            sys.BoxTexts());
  EXPECT_TRUE(sys.waits.empty());
  EXPECT_EQ(before, GameFolderNow());
}

TEST_F(RestoreTest, ATerminatedGameDoesNotStopTheRestore) {
  sys.game.runs_for_waits = 1000;
  // The game's window goes with the game, during the wait after the kill.
  sys.on_game_wait = [this](int wait) {
    if (wait == 0) sys.windows = {{"Diablo II"}, {"Quillmar's Map"}};
    if (sys.terminations > 0) sys.windows.clear();
  };
  RunLauncher(sys);
  EXPECT_EQ(1, sys.terminations);
  EXPECT_EQ(original, GameFolderNow());
}

}  // namespace
}  // namespace test
}  // namespace sv
