// Launches beside a program that holds files for a moment, as an on-access
// virus scanner, the search indexer or a cloud-sync tool does on many
// players' machines right after a file is written or renamed: the launch must
// look and end exactly like one on a quiet machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <sstream>
#include <thread>

#include "stashswitch/messages.h"
#include "tests/e2e/wine_bench.h"
#include "tests/game_folder.h"

namespace sv {
namespace test {
namespace {

std::vector<std::string> Texts(const WineResult& result) {
  std::vector<std::string> texts;
  for (const BoxSeen& box : result.boxes) texts.push_back(box.text);
  return texts;
}

// How many of the held files lay directly in `folder`.
long HeldIn(const ScanReport& report, const fs::path& folder) {
  const std::string prefix = WinPath(folder) + "\\";
  long count = 0;
  for (const std::string& path : report.held) {
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
        path.find('\\', prefix.size()) == std::string::npos) {
      ++count;
    }
  }
  return count;
}

// What the scanner did, and how often the launch log says the launcher met
// a held file: a test's output shows how hard each run was pressed.
void Print(const char* what, const ScanReport& report, const fs::path& launch_log) {
  std::istringstream lines(ReadFile(launch_log));
  int met = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(": held (") != std::string::npos) ++met;
  }
  // The log is in the scanned mod folder: each line written to it may be
  // followed by a hold on it.
  const std::string log_name = WinPath(launch_log);
  const long log_holds = std::count(report.held.begin(), report.held.end(), log_name);
  std::printf("%s: the scanner held %ld files (%ld given up while still being written, %ld overflows), "
              "the launch log %ld times; the launch log has %d operations that met a held file\n",
              what, report.holds, report.missed, report.overflows, log_holds, met);
}

// Lets go of `held` `ms` after the program's log shows `part`, as another
// program ends its hold a set time after the player answered a box.
void ReleaseAfterLogged(HeldFile& held, const fs::path& log, const std::string& part, int ms) {
  EXPECT_TRUE(Logged(log, part)) << "the log never showed " << part;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  held.Release();
}

// Adds a failure, with every line the working windows said, unless one of
// them said `line`.
void ExpectTheWindowSaid(const WineResult& result, const std::string& line) {
  std::string said;
  for (const WorkingSeen& seen : result.WorkingShown()) {
    if (seen.line == line) return;
    said += "\n  " + seen.title + ": " + seen.line;
  }
  ADD_FAILURE() << "the working window never said \"" << line << "\"; it said:" << said;
}

class LauncherBesideAScanner : public ::testing::Test, public WineInstallation {
 protected:
  LauncherBesideAScanner() : WineInstallation(500) {
    folder.AddPlugins(true, false);
    WriteFile(folder.Mod("save/Hero.d2s"), "a hero");
    SetModified(folder.Mod("save/Hero.d2s"), LocalMoment(2026, 12, 1));
  }

  // A failed launch's own account of what it met.
  void TearDown() override {
    if (HasFailure()) std::printf("launcher.log:\n%s\n", ReadFile(folder.Mod("launcher.log")).c_str());
  }

  // The backup holds every original, bytes and times.
  void ExpectTheBackupHolds(const std::map<std::string, FileState>& original) {
    auto expected = ByLowerCaseName(original);
    expected.erase("diablo ii.exe");
    auto backup = ByLowerCaseName(Snapshot(folder.mod / "backup"));
    for (const auto& [name, state] : expected) {
      EXPECT_TRUE(backup.count(name) == 1 && backup.at(name) == state) << name;
    }
  }
};

// A first launch beside scanners that hold each file for a usual moment and
// for a long one (800 ms, as players saw on the copy of the game program).
class FirstLaunchBesideAScanner : public LauncherBesideAScanner,
                                  public ::testing::WithParamInterface<int> {};

TEST_P(FirstLaunchBesideAScanner, BacksUpPlaysAndRestoresWithoutAnError) {
  const auto original = folder.GameOnly();
  Scanner scanner(folder.game, GetParam());
  WineResult result = Launch({"Yes"});
  const ScanReport report = scanner.Stop();
  Print(("first launch, holds of " + std::to_string(GetParam()) + " ms").c_str(), report,
        folder.Mod("launcher.log"));

  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ((std::vector<std::string>{kWelcome, kSaveNotice}), Texts(result));
  EXPECT_NE(std::string::npos, GameLog().find("ended")) << "the game never ran";
  EXPECT_EQ(Restored(original), folder.GameOnly());
  ExpectTheBackupHolds(original);
  EXPECT_TRUE(Exists(folder.Mod("utility.dll")));
  EXPECT_FALSE(Exists(folder.Mod("data/global/excel/itemratio.txt")));
  EXPECT_EQ("a hero", ReadFile(folder.Mod("save/backup/Hero.d2s")));
  // The scanner really held the launch's copies: into the backup, the mod's
  // files into the game folder and the originals back.
  EXPECT_GE(HeldIn(report, folder.mod / "backup"), 10);
  EXPECT_GE(HeldIn(report, folder.game), 3);
  // A launch this slow says what it does, out of the way of its boxes, and
  // nothing of it is left on screen for the game. Holds of 800 ms cost the
  // put-back seconds; with 300 ms holds no step may last the window's delay
  // (a copy is written through one handle and often slips past them), and
  // then rightly none shows.
  const std::vector<WorkingSeen> shown = result.WorkingShown();
  if (GetParam() >= 800) {
    ASSERT_FALSE(shown.empty()) << "nothing on screen while the launch took its time";
  }
  // Which step outlasts the delay depends on where the holds fall: the
  // backup (its game files, or a plug-in on a slow machine), a held file or
  // the put-back after the game.
  for (const WorkingSeen& seen : shown) {
    EXPECT_EQ(messages::kWorkingTitle, seen.title) << seen.line;
    EXPECT_TRUE(seen.line.rfind("Backing up the original files: ", 0) == 0 ||
                seen.line == messages::BackingUpFile("PlugY.dll") ||
                seen.line == messages::BackingUpFile("D2Mod.dll") ||
                (seen.line.rfind("Waiting for ", 0) == 0 &&
                 seen.line.find(": another program is using it") != std::string::npos) ||
                seen.line == messages::kPuttingOriginalsBack || seen.line == messages::kSwitchingOver ||
                seen.line == messages::kGettingReady || seen.line == messages::kBackingUpCharacters)
        << seen.line;
  }
  ExpectWorkingWindowsKeepOutOfTheWay(result);
  EXPECT_EQ(std::string::npos, GameLog().find("working window")) << GameLog();
}

INSTANTIATE_TEST_SUITE_P(HoldTimes, FirstLaunchBesideAScanner, ::testing::Values(300, 800));

// A character held by another program (a sync tool uploading it, a scanner
// that locks it for a long look) from before the launch until 3 s after the
// save backups' notice is answered: the launch waits for it with the file
// named in the working window, which the box took away and which comes back
// once the wait has lasted its delay. The launcher's log tells when the
// notice was answered, so the wait after it lasts as long on a slow machine.
TEST_F(LauncherBesideAScanner, ASaveHeldRightAfterTheNoticeIsNamedWhileItIsWaitedFor) {
  const auto original = folder.GameOnly();
  HeldFile held(folder.Mod("save/Hero.d2s"), true);
  auto launch = std::async(std::launch::async, [this] { return Launch({"Yes"}); });
  ReleaseAfterLogged(held, folder.Mod("launcher.log"), "folder.   \" (OK): OK", 3000);
  WineResult result = launch.get();

  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ((std::vector<std::string>{kWelcome, kSaveNotice}), Texts(result));
  EXPECT_NE(std::string::npos, GameLog().find("ended")) << "the game never ran";
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_EQ("a hero", ReadFile(folder.Mod("save/backup/Hero.d2s")));
  // The held file is the save itself, the copy's source: it is the one named.
  ExpectTheWindowSaid(result, messages::WaitingForHeldFile("Hero.d2s"));
  ExpectWorkingWindowsKeepOutOfTheWay(result);
}

TEST_F(LauncherBesideAScanner, ARepeatLaunchPlaysAndRestoresWithoutAnError) {
  const auto original = folder.GameOnly();
  // A first launch on a quiet machine leaves a complete backup.
  WineResult first = Launch({"Yes"});
  ASSERT_EQ((std::vector<std::string>{kWelcome, kSaveNotice}), Texts(first));
  ASSERT_EQ(Restored(original), folder.GameOnly());
  const auto backup = Snapshot(folder.mod / "backup");
  fs::remove(temp.path() / "game.log");
  fs::remove(folder.Mod("launcher.log"));
  WriteFile(folder.Mod("save/Hero.d2s"), "a hero, one level up");
  SetModified(folder.Mod("save/Hero.d2s"), LocalMoment(2026, 12, 2));

  Scanner scanner(folder.game);
  WineResult result = Launch({});
  const ScanReport report = scanner.Stop();
  Print("repeat launch", report, folder.Mod("launcher.log"));

  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ(std::vector<std::string>{}, Texts(result));
  EXPECT_NE(std::string::npos, GameLog().find("ended")) << "the game never ran";
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_EQ(backup, Snapshot(folder.mod / "backup"));
  EXPECT_EQ("a hero, one level up", ReadFile(folder.Mod("save/backup/Hero.d2s")));
  EXPECT_EQ("a hero", ReadFile(folder.Mod("save/backup/Hero.d2s.000")));
  // The mod's files copied in, and the originals copied back.
  EXPECT_GE(HeldIn(report, folder.game), 10);
}

// Holds of seconds, as a scanner's cloud lookup or a slow disk makes them:
// every file written held 2 s from the start of a repeat launch, and from the
// game's start, by a second scanner, 3 s (the restore's copies). Each
// operation waits its hold out: the launch plays, shows no box, and every
// original is back when the launcher ends.
TEST_F(LauncherBesideAScanner, HoldsOfSecondsAreRiddenOverByTheSwitchOverAndTheRestore) {
  const auto original = folder.GameOnly();
  WineResult first = Launch({"Yes"});
  ASSERT_EQ((std::vector<std::string>{kWelcome, kSaveNotice}), Texts(first));
  fs::remove(temp.path() / "game.log");
  fs::remove(folder.Mod("launcher.log"));

  Scanner two_seconds(folder.game, 2000);
  const fs::path stop = temp.path() / "stop-game";
  env["SV_FAKEGAME_STOP"] = WinPath(stop);
  auto launch = std::async(std::launch::async, [this] { return Launch({}); });
  bool started = false;
  for (int i = 0; i < 1800 && !started; ++i) {
    started = GameLog().find("folder=") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(started) << "the stand-in game never started";
  ScanReport restore_report;
  {
    Scanner three_seconds(folder.game, 3000);
    WriteFile(stop, "");
    WineResult result = launch.get();
    restore_report = three_seconds.Stop();
    EXPECT_EQ(0, result.exit_code);
    EXPECT_EQ(std::vector<std::string>{}, Texts(result));
  }
  const ScanReport report = two_seconds.Stop();
  Print("repeat launch, holds of 2 s", report, folder.Mod("launcher.log"));
  Print("its restore, holds of 3 s", restore_report, folder.Mod("launcher.log"));

  EXPECT_NE(std::string::npos, GameLog().find("ended")) << "the game never ended";
  EXPECT_EQ(Restored(original), folder.GameOnly());
  // The mod's files copied in were held 2 s, the originals copied back 3 s.
  EXPECT_GE(HeldIn(report, folder.game), 10);
  EXPECT_GE(HeldIn(restore_report, folder.game), 10);
  // No operation gave up on a hold, and the log, in the scanned folder too,
  // ends with the launch's outcome all the same.
  const std::string log = ReadFile(folder.Mod("launcher.log"));
  EXPECT_EQ(std::string::npos, log.find("still failing")) << log;
  const std::string last_line = "outcome: the game was played; the original files are back\r\n";
  ASSERT_GE(log.size(), last_line.size()) << log;
  EXPECT_EQ(last_line, log.substr(log.size() - last_line.size())) << log;
}

TEST_F(LauncherBesideAScanner, AGameFileHeldForTheWholeLaunchStillEndsItWithTheOriginalsInPlace) {
  const auto original = folder.GameOnly();
  // D2Game.dll stays open, without delete sharing, for the whole launch.
  Scanner scanner(folder.game, 300, folder.Game("D2Game.dll"));
  WineResult result = Launch({"Yes"});
  const ScanReport report = scanner.Stop();
  Print("D2Game.dll held throughout", report, folder.Mod("launcher.log"));

  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ((std::vector<std::string>{kWelcome, messages::kDeleteError}), Texts(result));
  EXPECT_EQ("", GameLog());
  // Everything the launch took out is back; the held file never left.
  EXPECT_EQ(ByLowerCaseName(original), ByLowerCaseName(folder.GameOnly()));
  ExpectTheBackupHolds(original);
  EXPECT_GE(HeldIn(report, folder.mod / "backup"), 10);
}

// A stash the game has just saved, held by another program (a scanner's
// long look at a new file) as the player answers the stash switcher's
// question: the switch waits for it, and says so meanwhile, as the launcher
// does for a held save. The hold ends 4 s after the answer, however long
// the switcher took to ask (its log tells when the answer was given), and
// however long a slow machine then takes to begin the renames.
TEST_F(LauncherBesideAScanner, AStashHeldRightAfterTheSwitchersQuestionIsNamedWhileItIsWaitedFor) {
  const fs::path active = folder.Mod("save/_LOD_SharedStashSave.sss");
  WriteFile(active, "primary");
  fs::copy_file(WindowsProgram("stashswitch.exe"), folder.Mod("stashswitch.exe"));
  HeldFile held(active);
  auto run = std::async(std::launch::async,
                        [this] { return RunUnderWine(folder.Mod("stashswitch.exe"), folder.mod, {}, {"Yes"}); });
  ReleaseAfterLogged(held, folder.Mod("launcher.log"), "(Yes/No): Yes", 4000);
  WineResult result = run.get();

  EXPECT_EQ(0, result.exit_code);
  ASSERT_EQ((std::vector<std::string>{stash::kSecondarySelected}), Texts(result));
  EXPECT_EQ("primary", ReadFile(folder.Mod("save/_LOD_SharedStashSave_1.sss")));
  EXPECT_FALSE(Exists(active));
  ExpectTheWindowSaid(result, stash::WaitingForHeldFile("_LOD_SharedStashSave.sss"));
  ExpectWorkingWindowsKeepOutOfTheWay(result);
}

}  // namespace
}  // namespace test
}  // namespace sv
