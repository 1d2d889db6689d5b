#include "common/services.h"
#include "launcher/game_watch.h"
#include "launcher/launch_flow.h"

#include "launcher/messages.h"
#include "launcher/paths.h"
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
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    c.damage(f);
    FakeSystem& s = sandbox.sys;
    EXPECT_EQ(c.message == nullptr, CheckInstallation(s)) << c.what;
    if (c.message == nullptr) {
      EXPECT_TRUE(s.boxes.empty()) << c.what;
    } else {
      ASSERT_EQ(1u, s.boxes.size()) << c.what;
      EXPECT_EQ(c.message, s.boxes[0].text) << c.what;
      EXPECT_EQ(messages::kTitle, s.boxes[0].title);
      EXPECT_EQ(MB_OK, s.boxes[0].buttons);
    }
  }
}

TEST_F(LaunchFlowTest, OnlyExactVisibleGameTitlesCount) {
  sys.windows = {{"Diablo II"},       {"Diablo II "},          {"diablo ii"},
                 {"Diablo II - Explorer"}, {"Diablo II", false, false}, {"Diablo II", true, true},
                 {"Diablo II"}};
  EXPECT_EQ(2, LookForGames(sys).windows);
  EXPECT_EQ(2, LookForGames(sys).windows);  // every count is one whole walk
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
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    if (c.mod_program_in_game_folder) SetModified(f.Game("Game.exe"), ModTime());
    FakeSystem& s = sandbox.sys;
    for (int i = 0; i < c.windows; ++i) s.windows.push_back({"Diablo II"});
    if (c.answer) s.answers.push_back(c.answer);
    InstallationLock lock(s, "..\\");
    ASSERT_TRUE(lock.Take(0, "launch"));
    EXPECT_EQ(c.kind, DecideLaunchKind(s, lock)) << c.what;
    // Held still for a game to start; let go before any box (the double
    // fails a box shown under it).
    EXPECT_EQ(c.kind != LaunchKind::kEnded, lock.Held()) << c.what;
    if (c.message.empty()) {
      EXPECT_TRUE(s.boxes.empty()) << c.what;
    } else {
      ASSERT_EQ(1u, s.boxes.size()) << c.what;
      EXPECT_EQ(c.message, s.boxes[0].text) << c.what;
    }
  }
}

// The second-instance question is asked with the lock let go; after the
// Yes the lock is taken again and the windows counted again, and the launch
// goes on as that count says.
TEST_F(LaunchFlowTest, AfterTheSecondInstanceQuestionTheWindowsAreCountedAgain) {
  struct Case {
    const char* what;
    int windows_after;
    LaunchKind kind;
    std::vector<std::string> boxes;
  } cases[] = {
      {"the game runs on", 1, LaunchKind::kSecond, {messages::kSecondInstanceQuestion}},
      {"the game ended meanwhile", 0, LaunchKind::kFirst, {messages::kSecondInstanceQuestion}},
      {"another game started meanwhile", 2, LaunchKind::kEnded,
       {messages::kSecondInstanceQuestion, messages::InstancesRunning(2)}},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    FakeSystem& s = sandbox.sys;
    SetModified(sandbox.folder.Game("Game.exe"), ModTime());
    s.windows = {{"Diablo II"}};
    s.decide = [&s, &c](const std::string&, int) {
      s.windows.assign(static_cast<std::size_t>(c.windows_after), FakeWindow{"Diablo II"});
      return IDYES;
    };
    InstallationLock lock(s, "..\\");
    ASSERT_TRUE(lock.Take(0, "launch"));
    EXPECT_EQ(c.kind, DecideLaunchKind(s, lock)) << c.what;
    EXPECT_EQ(c.boxes, s.BoxTexts()) << c.what;
    EXPECT_EQ(c.kind != LaunchKind::kEnded, lock.Held()) << c.what;
    const std::vector<std::string> expected_lock =
        c.kind == LaunchKind::kEnded
            ? std::vector<std::string>{"take: taken", "release", "take: taken", "release"}
            : std::vector<std::string>{"take: taken", "release", "take: taken"};
    EXPECT_EQ(expected_lock, s.lock_log) << c.what;
  }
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

// A lock the platform refuses is not one another program holds: the launch
// says so in a box and ends before it looks at anything, and one refused
// for the restore says so too and leaves the put-back to a later launch.
TEST_F(LaunchFlowTest, ALockThePlatformRefusesEndsTheLaunchWithABox) {
  const auto before = folder.GameOnly();
  sys.lock_refused_from = 1;
  RunLauncher(sys);
  ASSERT_EQ(std::vector<std::string>{messages::kLockRefused}, sys.BoxTexts());
  EXPECT_EQ(MB_OK, sys.boxes[0].buttons);
  EXPECT_TRUE(sys.starts.empty());
  EXPECT_TRUE(sys.CallsOf("WindowWalk").empty() && sys.CallsOf("CopyOver").empty());
  EXPECT_EQ(before, folder.GameOnly());
  EXPECT_FALSE(Exists(folder.mod / "backup"));

  FakeSystem restore = System();
  // The take for the launch, again after the welcome and after the notice
  // (each shown with the lock let go), then the restore's.
  restore.lock_refused_from = 4;
  restore.answers = {IDYES, IDOK};
  RunLauncher(restore);
  ASSERT_EQ(1u, restore.starts.size());
  EXPECT_EQ((std::vector<std::string>{messages::kWelcome, messages::kSaveBackupNotice,
                                      messages::kLockRefused}),
            restore.BoxTexts());
  EXPECT_NE(ByLowerCaseName(before), ByLowerCaseName(folder.GameOnly())) << "put back without the lock";
  FakeSystem next = System();
  RunLauncher(next);
  EXPECT_EQ(ByLowerCaseName(before), ByLowerCaseName(folder.GameOnly()));
}

// A launcher killed after it started its game: the game may run on from the
// switched-over folder, still loading, without a window. Windows makes the
// killed launcher's lock anew for the next launch, free: only the game's
// process tells that a game runs. The launch waits for it to show its
// window or end, the lock let go, and then asks as a second launch does;
// nothing is switched under it.
TEST_F(LaunchFlowTest, AGameLeftByAKilledLauncherIsSeenByItsProcess) {
  struct Case {
    const char* what;
    int window_after_walks;  // the game shows its window after so many walks; -1: never
    bool game_ends;          // the game ended before the next launch
    int answer;
    std::vector<std::string> boxes;
    bool starts;
  } cases[] = {
      {"its game shows no window, answered No", -1, false, IDNO, {messages::kSecondInstanceQuestion}, false},
      {"its game shows its window later, answered Yes", 5, false, IDYES,
       {messages::kSecondInstanceQuestion}, true},
      {"its game has ended", -1, true, IDNO, {}, true},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    // The killed launcher: the backup made, the folder switched over, its
    // game started and showing no window yet when the launcher dies.
    FakeSystem killed = sandbox.System();
    killed.answers = {IDYES, IDOK};
    killed.game.window_after_waits = -1;
    killed.game.runs_for_waits = 100;
    killed.on_game_wait = [&](int) { killed.crashed = true; };
    RunLauncher(killed);
    ASSERT_EQ(1u, killed.starts.size()) << c.what;
    killed.world->Killed(killed.which_program);
    ASSERT_EQ(paths::kModStamp, sandbox.sys.real().FileDateStamp(paths::kGameProgram)) << c.what;
    const auto switched = sandbox.folder.GameOnly();

    FakeSystem& s = sandbox.sys;
    s.world = killed.world;
    s.which_program = 1;
    if (c.game_ends) s.world->game_running[0] = s.world->game_program_running[0] = false;
    int walks = 0;
    s.on_call = [&](const Call& call) {
      if (call.op == "WindowWalk" && ++walks == c.window_after_walks) s.world->game_window[0] = true;
    };
    s.answers = {c.answer};
    RunLauncher(s);
    ASSERT_FALSE(s.lock_log.empty()) << c.what;
    EXPECT_EQ("take: taken", s.lock_log[0]) << c.what << ": nobody had the lock open";
    EXPECT_EQ(c.boxes, s.BoxTexts()) << c.what;
    EXPECT_EQ(c.starts, !s.starts.empty()) << c.what;
    if (c.game_ends) continue;
    // The wait said what it waited for, and lasted the minute only for a
    // game that never showed a window.
    const std::vector<std::string> lines = s.ProgressLines();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), messages::kWaitingForGame)) << c.what;
    // The player is never left without a word while it waits.
    EXPECT_LE(s.longest_unseen_ms, kProgressDelayMs) << c.what << ": after " << s.longest_unseen_after;
    if (c.window_after_walks < 0) {
      EXPECT_GE(s.clock_ms, kGameWithoutWindowWait) << c.what;
    } else {
      EXPECT_LT(s.clock_ms, 5 * kGameWindowPoll) << c.what;
    }
    // Nothing switched before a game started, if one did: no backup step
    // and no preparation under the game that still runs.
    for (const Call& call : s.calls) {
      if (call.op == "ProcessStart") break;
      EXPECT_TRUE(call.op != "CopyOver" && call.op != "RemoveFile" && call.op != "MovePath" &&
                  call.op != "FileOpenForUpdate")
          << c.what << ": " << call.op << " " << call.path;
    }
    if (!c.starts) {
      EXPECT_EQ(switched, sandbox.folder.GameOnly()) << c.what;
    }
  }
}

// The one place the launcher's texts are written out beside its table, which
// every other test, the Wine tests and the scripts read: a text misspelt in
// the table, a blank lost or a piece composed in another order shows here.
TEST(MessageTable, EveryTextOfTheLauncherByteForByte) {
  using namespace messages;
  EXPECT_STREQ("SV 3.00 R", kTitle);
  EXPECT_STREQ("SV 3.00 R game.exe not found.\rSV 3.00 R not correctly installed.", kModGameMissing);
  EXPECT_STREQ("Some files missing in 'zi300v' folder.\rSV 3.00 R not correctly installed.",
               kModFilesMissing);
  EXPECT_STREQ("The install folder must be\runder your Diablo II folder.", kNotUnderGameFolder);
  EXPECT_STREQ("LoD or another MOD is running.\rPlease quit it before launching SV.\r\r"
               "Note\rIf D2 folder is open, it can be misdetected as LoD.   \r"
               "If no ohter LoD is running, please close D2 folder\rand try again.   ",
               kOtherGameRunning);
  EXPECT_EQ("2 instances of SV are running.\r\rMultiple instances of SV are limited to 2  \r"
            "to avoid system unstability.",
            InstancesRunning(2));
  EXPECT_EQ("13 instances of SV are running.\r\rMultiple instances of SV are limited to 2  \r"
            "to avoid system unstability.",
            InstancesRunning(13));
  EXPECT_STREQ("1 instance of SV is running.\rAre you launching the second SV?\r\r"
               "Note\rIf D2 folder is open, it can be misdetected as SV.   \r"
               "If no ohter SV is running, please click No,\rclose D2 folder and try again. ",
               kSecondInstanceQuestion);
  EXPECT_STREQ("Welcome to Solvendra 3.00 Patch R.\r\r"
               "This launcher is going to backup the original LoD files.\r"
               "Backup files are stored in 'ra300z\\backup' folder.\r\r"
               "If D2 crashes, running SV again automatically restores the backup.  ",
               kWelcome);
  EXPECT_STREQ("File copy error.\rCan't backup the original files.", kBackupCopyError);
  EXPECT_EQ("game.exe 05/05/2010 Diablo II folder\rgame.exe 06/29/2001 Backup folder\r\r"
            "Update the backup with the current files?",
            UpdatePrompt(kGameProgramLabel, "05/05/2010", "06/29/2001"));
  EXPECT_EQ("PlugY.dll 03/03/2011 Diablo II folder\rPlugY.dll 09/09/2009 Backup folder\r\r"
            "Update the backup with the current files?",
            UpdatePrompt(kPlugYLabel, "03/03/2011", "09/09/2009"));
  EXPECT_EQ("D2mod.dll 04/04/2012 Diablo II folder\rD2mod.dll 08/08/2008 Backup folder\r\r"
            "Update the backup with the current files?",
            UpdatePrompt(kD2ModLabel, "04/04/2012", "08/08/2008"));
  EXPECT_STREQ("File copy error.\rCan't backup PlugY.dll.", kPlugYCopyError);
  EXPECT_STREQ("File copy error.\rCan't backup D2Mod.dll.", kD2ModCopyError);
  EXPECT_STREQ("File delete error.", kDeleteError);
  EXPECT_STREQ("File copy error.", kCoreCopyError);
  EXPECT_STREQ("Windows refused the lock that lets only one SV program\r"
               "at a time change the Diablo II folder.\r\r"
               "Nothing more was changed. Please try again,\r"
               "or restart Windows if this keeps happening.",
               kLockRefused);
  EXPECT_STREQ("Every time you launch SV,\rit makes backup copies of your characters in   \r"
               "'ra300z\\save\\backup' folder.   ",
               kSaveBackupNotice);
  EXPECT_EQ("1File copy error.\rCan't restore the original files.", RestoreCopyError(1));
  EXPECT_EQ("21File copy error.\rCan't restore the original files.", RestoreCopyError(21));
  EXPECT_STREQ("Game start error.\rCan't start game.exe in Diablo II folder.", kGameStartError);
  EXPECT_STREQ("game.exe in your Diablo II folder asks for administrator rights,\r"
               "and Windows' prompt for them was answered No.\r"
               "The game did not start; the original LoD files are back.\r\r"
               "Diablo II needs no administrator rights. To play without the prompt,\r"
               "right-click game.exe in your Diablo II folder, choose Properties,\r"
               "and on the Compatibility tab untick\r"
               "\"Run this program as an administrator\" (also under\r"
               "\"Change settings for all users\"). Then start SV again.",
               kGameNeedsAdministrator);
  EXPECT_STREQ("Windows does not let SV 3.00 R change your Diablo II folder:\r"
               "it lies in a protected folder such as Program Files.\r"
               "Nothing was changed.\r\r"
               "Either start SV as administrator (right-click it and choose\r"
               "\"Run as administrator\"; the stash switcher the same way),\r"
               "or move your Diablo II folder to a folder of its own,\r"
               "such as C:\\Games\\Diablo II, and start SV from there.",
               kProtectedGameFolder);
  EXPECT_STREQ("Another launch of SV 3.00 R, or the stash switcher,\r"
               "was still busy with this Diablo II folder after a minute.\r"
               "Nothing was changed.\r\r"
               "If a box of SV 3.00 R is open, answer it; else wait\r"
               "until the other launch is done. Then start SV again.",
               kOtherLaunchStillBusy);
  EXPECT_STREQ("A game of SV 3.00 R is starting, and the launch that\r"
               "started it was still busy with this Diablo II folder\r"
               "after a minute. Nothing was changed.\r\r"
               "Wait until the game shows its window,\r"
               "then start SV again for a second game.",
               kGameStillStarting);
  EXPECT_STREQ("The game is over, but another SV 3.00 R program (a second\r"
               "launch or the stash switcher) kept this Diablo II folder busy,\r"
               "so the original LoD files were not put back yet.\r\r"
               "They go back after your next game of SV:\r"
               "start SV again once the other program is done.",
               kRestoreLeftForLater);
  EXPECT_STREQ("SV 3.00 R lost track of the game, which may still be running,\r"
               "so the original LoD files were not put back yet.\r\r"
               "They go back after your next game of SV:\r"
               "quit Diablo II if it still runs, then start SV again.",
               kGameLostTrack);
  // The working window's title and lines.
  EXPECT_STREQ("SV 3.00 R launcher", kWorkingTitle);
  EXPECT_STREQ("Waiting for another launch of SV 3.00 R to finish", kWaitingForOtherLaunch);
  EXPECT_STREQ("Waiting for Diablo II, which is starting or closing", kWaitingForGame);
  EXPECT_EQ("Backing up the original files: 7 of 21, Patch_D2.mpq",
            BackingUpOriginals(7, 21, "Patch_D2.mpq"));
  EXPECT_EQ("Backing up PlugY.dll", BackingUpFile("PlugY.dll"));
  EXPECT_STREQ("Switching the Diablo II folder over to SV 3.00 R", kSwitchingOver);
  EXPECT_STREQ("Getting SV 3.00 R ready", kGettingReady);
  EXPECT_STREQ("Backing up your characters", kBackingUpCharacters);
  EXPECT_STREQ("Putting the original files back", kPuttingOriginalsBack);
  EXPECT_EQ("Waiting for D2Client.dll: another program is using it", WaitingForHeldFile("D2Client.dll"));
}

TEST(BoxStyle, EveryBoxKeepsItsButtonsHasNoIconAndIsSeenInFront) {
  // Shown while the player works in another window: Windows' foreground lock
  // refuses this program the foreground, and only a topmost box is seen.
  for (int buttons : {MB_OK, MB_YESNO, MB_YESNOCANCEL}) {
    SCOPED_TRACE(buttons);
    const unsigned style = BoxStyle(buttons);
    EXPECT_EQ(static_cast<unsigned>(buttons), style & 0xFu);
    EXPECT_EQ(0u, style & kBoxIconMask);
    EXPECT_EQ(0u, style & kBoxSystemModal);
    EXPECT_TRUE(BoxSeenInFront(style, false));
    // It still asks for the foreground, where Windows grants it.
    EXPECT_NE(0u, style & kBoxSetForeground);
    // The buttons alone would be left behind the player's window.
    EXPECT_FALSE(BoxSeenInFront(static_cast<unsigned>(buttons), false));
    EXPECT_FALSE(BoxSeenInFront(static_cast<unsigned>(buttons) | kBoxSetForeground, false));
  }
}

// A question is asked with the lock let go, so another program may change
// what it asks about while it is open (a restore after its game puts the
// plug-in back). The launch takes the lock again and looks again: a
// question whose facts are gone is not asked again, one whose facts
// changed is asked anew with them, and one whose facts stand takes the
// player's answer.
TEST_F(LaunchFlowTest, AQuestionAnsweredWithTheLockLetGoIsCheckedAgainUnderIt) {
  enum class Meanwhile { kNothing, kPutBack, kChangedAgain };
  for (const Meanwhile meanwhile : {Meanwhile::kNothing, Meanwhile::kPutBack, Meanwhile::kChangedAgain}) {
    SandboxInstallation sandbox;
    sandbox.AddPlayerFiles();
    GameFolder& f = sandbox.folder;
    {
      FakeSystem earlier = sandbox.System();
      earlier.answers = {IDYES, IDOK};
      RunLauncher(earlier);
    }
    WriteFile(f.Game("PlugY.dll"), "PlugY newer");
    SetModified(f.Game("PlugY.dll"), ModTime() + 400 * 86400);
    FakeSystem& s = sandbox.sys;
    const std::string first_question =
        messages::UpdatePrompt(messages::kPlugYLabel, s.FileDateStamp("..\\PlugY.dll"), s.FileDateStamp("backup\\PlugY.dll"));
    std::vector<std::string> expected = {first_question};
    s.decide = [&](const std::string& text, int) {
      if (text != first_question) return IDYES;
      // Another program of the installation, while the box is open.
      if (meanwhile == Meanwhile::kPutBack) {
        fs::copy_file(f.Mod("backup/PlugY.dll"), f.Game("PlugY.dll"), fs::copy_options::overwrite_existing);
        fs::last_write_time(f.Game("PlugY.dll"), fs::last_write_time(f.Mod("backup/PlugY.dll")));
      } else if (meanwhile == Meanwhile::kChangedAgain) {
        WriteFile(f.Game("PlugY.dll"), "PlugY newest");
        SetModified(f.Game("PlugY.dll"), ModTime() + 800 * 86400);
        expected.push_back(messages::UpdatePrompt(messages::kPlugYLabel, s.FileDateStamp("..\\PlugY.dll"),
                                                  s.FileDateStamp("backup\\PlugY.dll")));
      }
      return IDYES;
    };
    RunLauncher(s);
    EXPECT_EQ(expected, s.BoxTexts()) << static_cast<int>(meanwhile);
    ASSERT_EQ(1u, s.starts.size()) << static_cast<int>(meanwhile);
    // A Yes backs up the plug-in the game folder held when it was given.
    const char* backed_up = meanwhile == Meanwhile::kNothing        ? "PlugY newer"
                            : meanwhile == Meanwhile::kChangedAgain ? "PlugY newest"
                                                                    : nullptr;
    if (backed_up != nullptr) {
      EXPECT_EQ(backed_up, ReadFile(f.Mod("backup/PlugY.dll"))) << static_cast<int>(meanwhile);
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace sv
