// The real programs under Wine, in sandbox game folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <future>
#include <thread>

#include "common/system.h"
#include "launcher/messages.h"
#include "stashswitch/messages.h"

#include "tests/e2e/wine_bench.h"
#include "tests/game_folder.h"

namespace sv {
namespace test {
namespace {

// The program ended with exit code 0 after exactly one box, with the title
// of every box of the programs, this text and these buttons.
void ExpectOneBox(const WineResult& result, const std::string& text, const std::string& buttons) {
  EXPECT_EQ(0, result.exit_code);
  ASSERT_EQ(1u, result.boxes.size());
  EXPECT_EQ(messages::kTitle, result.boxes[0].title);
  EXPECT_EQ(text, result.boxes[0].text);
  EXPECT_EQ(buttons, result.boxes[0].buttons);
}

// The name a kept version carries: the stem, its last-write time in UTC,
// its size, the extension.
std::string KeptFileName(const std::string& stem, const std::string& extension,
                         const FileState& state) {
  const std::time_t time = static_cast<std::time_t>(state.modified);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char moment[32];
  std::strftime(moment, sizeof moment, "%Y-%m-%d %H.%M.%S", &utc);
  return stem + " " + moment + " UTC " + std::to_string(state.bytes.size()) + " bytes" + extension;
}

// The backup's own files, without the kept folder inside it.
std::map<std::string, FileState> BackupOnly(const GameFolder& folder) {
  std::map<std::string, FileState> files = Snapshot(folder.mod / "backup");
  for (auto it = files.begin(); it != files.end();) {
    it = it->first.rfind("kept/", 0) == 0 ? files.erase(it) : std::next(it);
  }
  return files;
}

// True when one line of the log holds every part.
bool LogHasLine(const std::string& log, const std::vector<std::string>& parts) {
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    bool all = true;
    for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
    if (all) return true;
    start = end + 1;
  }
  return false;
}

class LauncherUnderWine : public ::testing::Test, public WineInstallation {
 protected:
  LauncherUnderWine() : WineInstallation(1500) {}

  // A later launch, whose stand-in game ends by itself, asks nothing and puts
  // the game folder back as it was.
  void ExpectTheNextLaunchRestores(const std::map<std::string, FileState>& original) {
    fs::remove(temp.path() / "stop");
    env.erase("SV_FAKEGAME_STOP");
    WineResult next = Launch({});
    EXPECT_EQ(0, next.exit_code);
    EXPECT_TRUE(next.boxes.empty());
    EXPECT_EQ(Restored(original), folder.GameOnly()) << ReadFile(folder.Mod("launcher.log"));
    EXPECT_TRUE(Exists(folder.Mod("utility.dll")));
  }
};

TEST_F(LauncherUnderWine, InstallationChecksShowTheFirstFailureAndTouchNothing) {
  const auto original = folder.GameOnly();
  // Each launch breaks one more check, from the last to the first: the first
  // check that fails is the one shown.
  struct Case {
    fs::path remove;
    const char* text;
  };
  const Case cases[] = {
      {folder.Game("Diablo II.exe"), messages::kNotUnderGameFolder},
      {folder.Mod("Fog.dll"), messages::kModFilesMissing},
      {folder.Mod("game.exe"), messages::kModGameMissing},
  };
  auto expected = original;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove(c.remove);
    expected.erase("Diablo II.exe");
    ExpectOneBox(Launch({}), c.text, "OK");
    EXPECT_EQ(expected, folder.GameOnly());
    EXPECT_FALSE(Exists(folder.mod / "backup"));
  }
  EXPECT_EQ("", GameLog());
}

TEST_F(LauncherUnderWine, FirstLaunchRunsTheGameAndPutsTheOriginalsBack) {
  folder.AddPlugins(true, false);
  const auto original = folder.GameOnly();
  WineResult result = Launch({"Yes"}, {"-w", "-ns"});
  EXPECT_EQ(0, result.exit_code);
  ASSERT_EQ(2u, result.boxes.size());
  EXPECT_EQ(kWelcome, result.boxes[0].text);
  EXPECT_EQ("Yes|No", result.boxes[0].buttons);
  EXPECT_EQ(kSaveNotice, result.boxes[1].text);

  std::string log = GameLog();
  EXPECT_NE(std::string::npos, log.find("cmdline=\"..\\game.exe\" -direct -txt -w -ns\n")) << log;
  EXPECT_NE(std::string::npos, log.find("\\ra300z\n")) << log;
  EXPECT_NE(std::string::npos, log.find("ended")) << log;
  EXPECT_EQ(std::string::npos, log.find("working window")) << log;
  ExpectWorkingWindowsKeepOutOfTheWay(result);

  // The backup holds the originals, bytes and times, and the game folder is
  // as it was before the launch.
  auto backup = Snapshot(folder.mod / "backup");
  EXPECT_EQ(original.at("Storm.dll"), backup.at("Storm.dll"));
  EXPECT_EQ(original.at("Game.exe"), backup.at("game.exe"));
  EXPECT_EQ(original.at("PlugY.dll"), backup.at("PlugY.dll"));
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_TRUE(Exists(folder.Mod("utility.dll")));
  EXPECT_FALSE(Exists(folder.Mod("data/global/excel/itemratio.txt")));
}

TEST_F(LauncherUnderWine, PreparationIsInPlaceWhileTheGameRuns) {
  WriteFile(folder.Mod("SV.ini"),
            "UseCharacterAuraGraphics=1\r\nAlwaysRegenMapInSP=0\r\nUseDemonOrbGraphics=0\r\n"
            "NopickIsDefault=1\r\n");
  WriteFile(folder.Mod("save/Hero.d2s"), "a hero");
  WriteFile(folder.Mod("data/global/excel/monpic.bin"), std::string("\xE8\x03\x00\x00", 4) + std::string(36, 'm'));
  const fs::path stop = temp.path() / "stop-game";
  env["SV_FAKEGAME_STOP"] = WinPath(stop);
  auto launch = std::async(std::launch::async, [this] { return Launch({"Yes"}); });
  ASSERT_TRUE(GameStarted(temp.path() / "game.log")) << "the stand-in game never started";

  EXPECT_EQ("overlay with auras", ReadFile(folder.Mod("data/global/excel/Overlay.txt")));
  EXPECT_EQ("[PlugY] regen 0", ReadFile(folder.Mod("PlugY.ini")));
  EXPECT_EQ("client nopick", ReadFile(folder.Mod("D2Client.dll")));
  EXPECT_TRUE(Exists(folder.Mod("data/global/ui/panel/hlthmana.xxx")));
  EXPECT_FALSE(Exists(folder.Mod("data/global/ui/panel/hlthmana.dc6")));
  EXPECT_EQ("a hero", ReadFile(folder.Mod("save/backup/Hero.d2s")));
  const std::string ratio = ReadFile(folder.Mod("data/global/excel/itemratio.txt"));
  EXPECT_EQ(662u, ratio.size());
  EXPECT_EQ(0u, ratio.find("Function\tVersion\tUber\t"));
  EXPECT_EQ("\t1\r\n", ratio.substr(ratio.size() - 4));
  EXPECT_FALSE(Exists(folder.Mod("utility.dll")));
  EXPECT_EQ("utility", ReadFile(folder.Mod("utillty.dll")));
  EXPECT_EQ("use", ReadFile(folder.Mod("data/local/USE.xxx")));
  // E8 03 is 1000, out of range: the interval record holds 60000 (60 EA 00 00)
  // and the game's bytes after the record are kept.
  const std::string store = ReadFile(folder.Mod("data/global/excel/monpic.bin"));
  ASSERT_EQ(40u, store.size());
  EXPECT_EQ(std::string("\x60\xEA\x00\x00", 4), store.substr(0, 4));
  EXPECT_EQ(std::string("\x00\x00\x00\x00\x00\x4C\xED\x40", 8), store.substr(20, 8));
  EXPECT_EQ(std::string(12, 'm'), store.substr(28));

  WriteFile(stop, "");
  WineResult result = launch.get();
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ(2u, result.boxes.size());
  EXPECT_FALSE(Exists(folder.Mod("data/global/excel/itemratio.txt")));
  EXPECT_EQ("utility", ReadFile(folder.Mod("utility.dll")));
  EXPECT_TRUE(Exists(folder.Mod("data/local/USE.xxx")));
}

TEST_F(LauncherUnderWine, OfTwoLaunchersTheOneWhoseGameEndsLastRestores) {
  const auto original = folder.GameOnly();
  auto env1 = env, env2 = env;
  env1["SV_FAKEGAME_LOG"] = WinPath(temp.path() / "game1.log");
  env1["SV_FAKEGAME_STOP"] = WinPath(temp.path() / "stop1");
  env2["SV_FAKEGAME_LOG"] = WinPath(temp.path() / "game2.log");
  env2["SV_FAKEGAME_STOP"] = WinPath(temp.path() / "stop2");
  const fs::path launcher = folder.Mod("launcher.exe");
  // The first launcher's answerer leaves once the welcome and the save notice
  // are answered, so the second launcher's question is answered by its own.
  auto first = std::async(std::launch::async, [&] {
    return RunUnderWine(launcher, folder.mod, {}, {"Yes", "OK", "Done"}, env1);
  });
  ASSERT_TRUE(GameStarted(temp.path() / "game1.log")) << ReadFile(folder.Mod("launcher.log"));
  auto second = std::async(std::launch::async, [&] {
    return RunUnderWine(launcher, folder.mod, {}, {"Yes"}, env2);
  });
  ASSERT_TRUE(GameStarted(temp.path() / "game2.log")) << ReadFile(folder.Mod("launcher.log"));

  // The first game ends while the second runs: nothing is touched.
  const auto switched = folder.GameOnly();
  WriteFile(temp.path() / "stop1", "");
  WineResult result1 = first.get();
  EXPECT_EQ(0, result1.exit_code);
  EXPECT_EQ(2u, result1.boxes.size());
  EXPECT_EQ(switched, folder.GameOnly());
  EXPECT_TRUE(Exists(folder.Mod("data/global/excel/itemratio.txt")));

  WriteFile(temp.path() / "stop2", "");
  WineResult result2 = second.get();
  EXPECT_EQ(0, result2.exit_code);
  ASSERT_EQ(1u, result2.boxes.size());
  EXPECT_EQ(0u, result2.boxes[0].text.find("1 instance of SV is running.\r"));
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_FALSE(Exists(folder.Mod("data/global/excel/itemratio.txt")));
}

// A cheat tool open when the game starts is looked for only once the watch
// interval has run (two minutes for a first launch): the look for the
// game's own window, which wakes the watch every quarter second at the
// start, makes no pass. The game runs its time and ends by itself.
TEST_F(LauncherUnderWine, ACheatToolOpenAtTheStartIsNotLookedForBeforeTheInterval) {
  const auto original = folder.GameOnly();
  HelperWindow tool("C3PO V1.0", "visible");
  WineResult result = Launch({"Yes"});
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ(2u, result.boxes.size());
  EXPECT_NE(std::string::npos, GameLog().find("ended")) << "the game was terminated";
  // The store holds the first interval, 120000 (C0 D4 01 00), not the penalty.
  EXPECT_EQ(std::string("\xC0\xD4\x01\x00", 4),
            ReadFile(folder.Mod("data/global/excel/monpic.bin")).substr(0, 4));
  EXPECT_EQ(Restored(original), folder.GameOnly());
}

TEST_F(LauncherUnderWine, AWindowLeftOpenPutsTheRestoreOffToALaterLaunch) {
  const auto original = folder.GameOnly();
  env["SV_FAKEGAME_STOP"] = WinPath(temp.path() / "stop");
  auto launch = std::async(std::launch::async, [this] { return Launch({"Yes"}); });
  ASSERT_TRUE(GameStarted(temp.path() / "game.log"));
  {
    // A folder window carrying the game's title outlives the game.
    HelperWindow explorer("Diablo II", "visible");
    WriteFile(temp.path() / "stop", "");
    EXPECT_EQ(0, launch.get().exit_code);
    EXPECT_EQ(4u, folder.GameOnly().size());  // the three core files and Diablo II.exe
    EXPECT_TRUE(Exists(folder.Mod("utillty.dll")));
  }
  ExpectTheNextLaunchRestores(original);
}

TEST_F(LauncherUnderWine, AKilledLauncherIsPutRightByTheNextLaunch) {
  folder.AddPlugins(true, true);
  const auto original = folder.GameOnly();
  env["SV_FAKEGAME_STOP"] = WinPath(temp.path() / "stop");
  auto launch = std::async(std::launch::async, [this] { return Launch({"Yes"}); });
  ASSERT_TRUE(GameStarted(temp.path() / "game.log"));
  KillWindowsProgram("launcher.exe");
  launch.get();
  // Killed while the game ran: the game folder is still switched over.
  EXPECT_EQ(4u, folder.GameOnly().size());
  // The player quits the game; Windows keeps a running program's file, so
  // the next launch waits until the game is really gone.
  WriteFile(temp.path() / "stop", "");
  ASSERT_TRUE(WaitUntilGone("game.exe", 60));
  ASSERT_NE(std::string::npos, GameLog().find("ended"));

  // The next launch asks nothing and puts everything back after its game.
  ExpectTheNextLaunchRestores(original);
}

TEST_F(LauncherUnderWine, AFirstBackupKilledWhileCopyingPatchD2CostsNoOriginal) {
  // LoD's largest file, the copy a crash or a power cut most likely cuts.
  const std::string patch = Pattern(std::size_t{64} << 20);
  WriteFile(folder.Game("Patch_D2.mpq"), patch);
  SetModified(folder.Game("Patch_D2.mpq"), LodTime());
  const auto original = folder.GameOnly();
  const fs::path partial = folder.Backup(std::string("Patch_D2.mpq") + kCopyTempSuffix);
  auto launch = std::async(std::launch::async, [this] { return Launch({"Yes"}); });
  bool copying = false;
  for (int i = 0; i < 120000 && !copying; ++i) {
    copying = Exists(partial);
    if (!copying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(copying) << "the copy of Patch_D2.mpq into the backup never began";
  KillNow("launcher.exe");
  launch.get();
  // Cut off inside the copy: the backup has neither Patch_D2.mpq nor the game
  // program, so it is incomplete, and the game folder was not touched.
  EXPECT_TRUE(Exists(partial));
  EXPECT_FALSE(Exists(folder.Backup("Patch_D2.mpq")));
  EXPECT_FALSE(Exists(folder.Backup("game.exe")));
  EXPECT_EQ(original, folder.GameOnly());

  // A plain launch: the welcome again, a whole backup, the game, the restore.
  WineResult next = Launch({"Yes"});
  EXPECT_EQ(0, next.exit_code);
  ASSERT_FALSE(next.boxes.empty());
  EXPECT_EQ(kWelcome, next.boxes[0].text);
  EXPECT_NE(std::string::npos, GameLog().find("ended"));
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_TRUE(ReadFile(folder.Game("Patch_D2.mpq")) == patch);
  EXPECT_TRUE(ReadFile(folder.Backup("Patch_D2.mpq")) == patch);
  EXPECT_FALSE(Exists(partial));
}

TEST(LauncherOnAFullDisk, TheBackupFailsWholeAndSucceedsOnceThereIsRoom) {
  MountedSmallDisk disk("12m");
  if (!disk.mounted()) GTEST_SKIP() << "a small disk needs root";
  GameFolder folder(disk.path());
  InstallPrograms(folder);
  WriteFile(folder.Game("Patch_D2.mpq"), Pattern(std::size_t{3} << 20));
  SetModified(folder.Game("Patch_D2.mpq"), LodTime());
  const auto original = folder.GameOnly();
  ASSERT_TRUE(disk.FillUpTo(std::size_t{1} << 20));

  WineResult full = RunUnderWine(folder.Mod("launcher.exe"), folder.mod, {}, {"Yes"});
  EXPECT_EQ(0, full.exit_code);
  ASSERT_EQ(2u, full.boxes.size());
  EXPECT_EQ(kWelcome, full.boxes[0].text);
  EXPECT_EQ(messages::kBackupCopyError, full.boxes[1].text);
  EXPECT_EQ(original, folder.GameOnly());
  EXPECT_FALSE(Exists(folder.Backup("Patch_D2.mpq")));
  EXPECT_FALSE(Exists(folder.Backup(std::string("Patch_D2.mpq") + kCopyTempSuffix)));
  EXPECT_FALSE(Exists(folder.Backup("game.exe")));

  // The player makes room: a plain launch backs up, plays and restores.
  disk.Free();
  WineResult next = RunUnderWine(folder.Mod("launcher.exe"), folder.mod, {}, {"Yes"});
  EXPECT_EQ(0, next.exit_code);
  ASSERT_FALSE(next.boxes.empty());
  EXPECT_EQ(kWelcome, next.boxes[0].text);
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_EQ(ReadFile(folder.Game("Patch_D2.mpq")), ReadFile(folder.Backup("Patch_D2.mpq")));
}

TEST_F(LauncherUnderWine, AGameFileHeldOpenEndsTheLaunchWithTheGameFolderWhole) {
  folder.AddPlugins(true, false);
  const auto original = folder.GameOnly();
  {
    // Another program holds D2Game.dll: it cannot be deleted.
    HeldFile held(folder.Game("D2Game.dll"));
    WineResult result = Launch({"Yes"});
    EXPECT_EQ(0, result.exit_code);
    ASSERT_EQ(2u, result.boxes.size());
    EXPECT_EQ(kWelcome, result.boxes[0].text);
    EXPECT_EQ(messages::kDeleteError, result.boxes[1].text);
    EXPECT_EQ("OK", result.boxes[1].buttons);
    // Everything the launch took out is back; the held file never left.
    EXPECT_EQ(ByLowerCaseName(original), ByLowerCaseName(folder.GameOnly()));
    EXPECT_EQ("", GameLog());
    // The launch rode over the hold as long as the bound allows, then told
    // the launch log what held it up, naming the file and the error, and
    // ended with the message.
    const std::string log = ReadFile(folder.Mod("launcher.log"));
    EXPECT_NE(std::string::npos, log.find("RemoveFile \"..\\D2Game.dll\": held (error 32")) << log;
    EXPECT_NE(std::string::npos, log.find("24 tries, waited 4950 ms, still failing")) << log;
    EXPECT_TRUE(LogHasLine(log, {"[switch-over] RemoveFile \"..\\D2Game.dll\" failed: error 32: "}))
        << log;
    EXPECT_NE(std::string::npos,
              log.find("[end] outcome: ended by the message \"" + std::string(messages::kDeleteError) + "\"\r\n"))
        << log;
  }
  // Once the other program lets go, a plain launch plays and restores.
  WineResult next = Launch({});
  EXPECT_EQ(0, next.exit_code);
  EXPECT_NE(std::string::npos, GameLog().find("ended"));
  EXPECT_EQ(ByLowerCaseName(original), ByLowerCaseName(folder.GameOnly()));
}

// The player's own versions outlive a launch cycle in the kept folder: a
// Patch_D2.mpq that another mod changed under the same game program (so
// nothing is asked), then a newer game program after a No to the update
// question. After each game the backup's version is back in the game folder.
TEST_F(LauncherUnderWine, ThePlayersOwnVersionsSurviveInTheKeptFolder) {
  env["SV_FAKEGAME_MS"] = "300";
  const auto original = folder.GameOnly();
  folder.BackUpAsAnEarlierLaunchDid();
  const auto backup = BackupOnly(folder);
  const fs::path kept = folder.mod / "backup" / "kept";

  WriteFile(folder.Game("Patch_D2.mpq"), "Patch_D2.mpq with another mod in it");
  SetModified(folder.Game("Patch_D2.mpq"), LocalMoment(2011, 3, 22, 10));
  const FileState changed_patch = folder.GameOnly().at("Patch_D2.mpq");
  WineResult cycle = Launch({});
  EXPECT_EQ(0, cycle.exit_code);
  EXPECT_TRUE(cycle.boxes.empty());
  // Whatever this machine's load made of its timing, the working window kept
  // out of the way and off the game. (That work done within a second shows
  // none is the Windows services' contract test: here, on a loaded machine,
  // a repeat launch may rightly take longer.)
  ExpectWorkingWindowsKeepOutOfTheWay(cycle);
  EXPECT_EQ(std::string::npos, GameLog().find("working window"));
  EXPECT_NE(std::string::npos, GameLog().find("ended"));
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_EQ(backup, BackupOnly(folder));
  const std::map<std::string, FileState> kept_patch = {
      {KeptFileName("Patch_D2", ".mpq", changed_patch), changed_patch}};
  EXPECT_EQ(kept_patch, Snapshot(kept));

  fs::remove(temp.path() / "game.log");
  // The restore gave the game program the name "game.exe".
  WriteFile(folder.Game("game.exe"), "LoD Game.exe, a newer version");
  SetModified(folder.Game("game.exe"), LocalMoment(2012, 2, 2));
  const FileState newer_program = folder.GameOnly().at("game.exe");
  ExpectOneBox(Launch({"No"}),
               messages::UpdatePrompt(messages::kGameProgramLabel, "02/02/2012", "05/05/2010"),
               "Yes|No|Cancel");
  EXPECT_NE(std::string::npos, GameLog().find("ended"));
  // The old backup came back, as the answer chose; the newer program is kept.
  EXPECT_EQ(Restored(original), folder.GameOnly());
  auto kept_both = kept_patch;
  kept_both[KeptFileName("game", ".exe", newer_program)] = newer_program;
  EXPECT_EQ(kept_both, Snapshot(kept));
}

// The working window shows only once a piece of work has gone on for a
// second, so a quick repeat launch shows none. A control build of the
// launcher records when each piece of work began and when the window was
// taken away (a hide, a box, the game's start), on the clock the answerer
// reads: every moment the answerer found the window on screen comes a second
// or more after the start of the work under way, however loaded the machine.
TEST_F(LauncherUnderWine, TheWorkingWindowShowsOnlyForWorkThatLastsASecond) {
  env["SV_FAKEGAME_MS"] = "300";
  const fs::path record = temp.path() / "progress.record";
  env["SV_PROGRESS_RECORD"] = WinPath(record);
  const auto original = folder.GameOnly();
  folder.BackUpAsAnEarlierLaunchDid();
  WineResult cycle = RunUnderWine(WindowsProgram("tests/launcher_progress_record.exe"), folder.mod, {}, {}, env);
  EXPECT_EQ(0, cycle.exit_code);
  EXPECT_TRUE(cycle.boxes.empty());
  ExpectWorkingWindowsKeepOutOfTheWay(cycle);
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_NE(std::string::npos, GameLog().find("ended"));

  // A piece of work: from the first line said after the window was taken
  // away (or ever) until it is taken away again.
  struct Work {
    std::uint32_t began = 0, ended = 0;
    std::string line, why;
  };
  std::vector<Work> works;
  std::uint32_t game_started = 0;
  bool game_seen = false;
  for (const std::vector<std::string>& fields : TabLines(ReadFile(record))) {
    ASSERT_EQ(3u, fields.size());
    const auto tick = static_cast<std::uint32_t>(std::stoul(fields[0]));
    const bool under_way = !works.empty() && works.back().why.empty();
    if (fields[1] == "show" && !under_way) works.push_back({tick, tick, fields[2], ""});
    if (fields[1] == "hide" && under_way) {
      works.back().ended = tick;
      works.back().why = fields[2];
    }
    if (fields[2] == "program started" && !game_seen) {
      game_started = tick;
      game_seen = true;
    }
  }
  const auto since = [](std::uint32_t later, std::uint32_t earlier) {
    return static_cast<std::int32_t>(later - earlier);
  };
  ASSERT_TRUE(game_seen) << ReadFile(record);
  const auto to_game = std::find_if(works.rbegin(), works.rend(),
                                    [&](const Work& work) { return since(game_started, work.began) >= 0; });
  ASSERT_NE(works.rend(), to_game) << ReadFile(record);
  int shown_before_game = 0;
  for (const WorkingSeen& seen : cycle.WorkingShown()) {
    const std::uint32_t at = cycle.answerer_tick + static_cast<std::uint32_t>(seen.ms);
    const Work* under_way = nullptr;
    for (const Work& work : works) {
      if (since(at, work.began) >= 0) under_way = &work;
    }
    ASSERT_NE(nullptr, under_way) << "on screen before any work began: " << seen.line;
    // The window and the answerer read one clock, which Wine moves in steps.
    EXPECT_GE(since(at, under_way->began), static_cast<std::int32_t>(kProgressDelayMs) - 50)
        << "on screen " << since(at, under_way->began) << " ms into the work that began with \""
        << under_way->line << "\": " << seen.line;
    if (since(to_game->ended, at) >= 0) ++shown_before_game;
  }
  const std::int32_t before_game_ms = since(to_game->ended, to_game->began);
  if (before_game_ms < static_cast<std::int32_t>(kProgressDelayMs)) {
    EXPECT_EQ(0, shown_before_game) << "a launch that started its game " << before_game_ms
                                    << " ms into its work showed the working window";
  }
  std::printf("the work before the game took %d ms; the working window was on screen %d times before the "
              "game, %zu in all\n", before_game_ms, shown_before_game, cycle.WorkingShown().size());
}

TEST_F(LauncherUnderWine, AChangedGameProgramIsOfferedForTheBackup) {
  const auto original = folder.GameOnly();
  ASSERT_EQ(0, Launch({"Yes", "OK"}).exit_code);
  const auto first_backup = BackupOnly(folder);
  // The player patches the game: a new game program and a new Storm.dll.
  auto patch = [this] {
    SetModified(folder.Game("game.exe"), LocalMoment(2012, 2, 2));
    WriteFile(folder.Game("Storm.dll"), "LoD Storm.dll, patched");
    SetModified(folder.Game("Storm.dll"), LocalMoment(2012, 2, 1));
    return folder.GameOnly();
  };
  const std::string prompt =
      "game.exe 02/02/2012 Diablo II folder\rgame.exe 05/05/2010 Backup folder\r\r"
      "Update the backup with the current files?";
  const auto patched = patch();

  fs::remove(temp.path() / "game.log");

  // Cancel, or closing the box: neither folder changes and no game starts.
  for (const char* answer : {"Cancel", "Close"}) {
    SCOPED_TRACE(answer);
    ExpectOneBox(Launch({answer}), prompt, "Yes|No|Cancel");
    EXPECT_EQ(patched, folder.GameOnly());
    EXPECT_EQ(first_backup, BackupOnly(folder));
    EXPECT_EQ("", GameLog());
  }

  // No keeps the old backup, and it is the old backup that comes back (the
  // newer files are kept beside it).
  ExpectOneBox(Launch({"No"}), prompt, "Yes|No|Cancel");
  EXPECT_NE(std::string::npos, GameLog().find("ended"));
  EXPECT_EQ(first_backup, BackupOnly(folder));
  EXPECT_EQ(Restored(original), folder.GameOnly());

  // Yes copies the game folder's files, bytes and times, over the backup,
  // and those come back after the game.
  const auto patched_again = patch();
  fs::remove(temp.path() / "game.log");
  ExpectOneBox(Launch({"Yes"}), prompt, "Yes|No|Cancel");
  auto game_files = ByLowerCaseName(patched_again);
  game_files.erase("diablo ii.exe");
  EXPECT_EQ(game_files, ByLowerCaseName(BackupOnly(folder)));
  EXPECT_EQ(patched_again, folder.GameOnly());
  EXPECT_NE(std::string::npos, GameLog().find("ended"));
}

TEST_F(LauncherUnderWine, RunningGamesRefuseOrAskForASecondInstance) {
  {
    HelperWindow lod("Diablo II", "visible");
    const auto before = folder.GameOnly();
    ExpectOneBox(Launch({}),
                 messages::kOtherGameRunning, "OK");
    EXPECT_EQ(before, folder.GameOnly());
  }
  // The game folder holds the mod's program, left by an earlier launch.
  fs::copy_file(WindowsProgram("tests/fakegame.exe"), folder.Game("Game.exe"),
                fs::copy_options::overwrite_existing);
  SetModified(folder.Game("Game.exe"), ModTime());
  const auto before = folder.GameOnly();
  {
    HelperWindow first("Diablo II", "minimised");
    HelperWindow second("Diablo II", "visible");
    HelperWindow tool("Diablo II", "tool");
    ExpectOneBox(Launch({}),
                 messages::InstancesRunning(2), "OK");
    EXPECT_EQ(before, folder.GameOnly());
  }
  {
    HelperWindow running("Diablo II", "visible");
    HelperWindow hidden("Diablo II", "hidden");
    const std::string question = messages::kSecondInstanceQuestion;
    ExpectOneBox(Launch({"No"}), question, "Yes|No");
    EXPECT_EQ("", GameLog());
    EXPECT_EQ(before, folder.GameOnly());

    // Yes starts the game at once, with the parameters, and prepares nothing.
    // The launch log is the one file every launch writes.
    auto without_log = [this] {
      auto files = Snapshot(folder.mod);
      files.erase("launcher.log");
      return files;
    };
    const auto mod_before = without_log();
    ExpectOneBox(Launch({"Yes"}, {"-w"}), question, "Yes|No");
    EXPECT_NE(std::string::npos, GameLog().find("cmdline=\"..\\game.exe\" -direct -txt -w\n"));
    EXPECT_EQ(before, folder.GameOnly());
    EXPECT_EQ(mod_before, without_log());
  }
}

TEST(StashSwitchUnderWine, SwitchesToTheSecondaryStashAndBack) {
  TempFolder temp;
  const fs::path mod = temp.path() / "ra300z";
  const fs::path active = mod / "save" / "_LOD_SharedStashSave.sss";
  const fs::path kept1 = mod / "save" / "_LOD_SharedStashSave_1.sss";
  const fs::path kept2 = mod / "save" / "_LOD_SharedStashSave_2.sss";
  const std::string primary("SSS\0primary\xFF\x01", 13), secondary("SSS\0secondary\x00", 14);
  WriteFile(active, primary);
  WriteFile(kept1, secondary);
  fs::copy_file(WindowsProgram("stashswitch.exe"), mod / "stashswitch.exe");

  ExpectOneBox(RunUnderWine(mod / "stashswitch.exe", mod, {}, {"Yes"}),
               stash::kPrimarySelected, "Yes|No");
  EXPECT_EQ(secondary, ReadFile(active));
  EXPECT_EQ(primary, ReadFile(kept2));
  EXPECT_FALSE(Exists(kept1));

  ExpectOneBox(RunUnderWine(mod / "stashswitch.exe", mod, {}, {"Yes"}),
               stash::kSecondarySelected, "Yes|No");
  EXPECT_EQ(primary, ReadFile(active));
  EXPECT_EQ(secondary, ReadFile(kept1));
  EXPECT_FALSE(Exists(kept2));

  // While the game runs it refuses and touches nothing.
  HelperWindow game("Diablo II", "visible");
  ExpectOneBox(RunUnderWine(mod / "stashswitch.exe", mod, {}, {}),
               stash::kGameRunning, "OK");
  EXPECT_EQ(primary, ReadFile(active));
  EXPECT_EQ(secondary, ReadFile(kept1));
}

}  // namespace
}  // namespace test
}  // namespace sv
