// Two programs on one installation: a double-click starts two launchers at
// once, and a player may start the stash switcher while a launch runs. The
// second program is started at every operation of the first (each on its own
// thread, one running at a time, see ProgramWorld), in the answer
// combinations that decide what each does; every run must end with every
// original file whole, the backup holding only LoD's own files, only the
// mod's program started, and no box a single launch would not show.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/services.h"
#include "launcher/game_watch.h"
#include "launcher/launch_flow.h"
#include "launcher/messages.h"
#include "launcher/paths.h"
#include "stashswitch/messages.h"
#include "stashswitch/stash_switch.h"
#include "tests/launcher_fixture.h"
#include "tests/memory_files.h"

namespace sv {
namespace test {
namespace {

enum class Second {
  kLauncher,  // two launchers
  kSwitcher,  // a launcher, then the stash switcher
  kFirstSwitcher,  // the stash switcher, then a launcher
};

// What the first launch's game does, as games on players' machines do.
enum class Game {
  kPlain,    // shows its window a while after it starts, and ends with it
  kLoader,   // the game program is a loader: it starts the real game and ends
  kClosing,  // its window goes a while before its process ends (the saves)
  kLoaderClosing,  // a loader's real game, whose window goes before its process ends
};

// How one run is set up.
struct Timing {
  bool repeat = false;      // a launch after an earlier one, or the first ever
  int first_answer = IDYES;   // to every question the first program asks
  int second_answer = IDYES;  // likewise the second
  Second second = Second::kLauncher;
  int hand_over_at = 0;     // the first's call (1-based) at which the second starts; 0: after it
  Game game = Game::kPlain;
};

std::string Describe(const Timing& run) {
  return std::string(run.repeat ? "repeat" : "first") + " launch, answers " +
         (run.first_answer == IDYES ? "Yes" : "No") + "/" +
         (run.second_answer == IDYES ? "Yes" : "No") + ", second " +
         (run.second == Second::kLauncher    ? "launcher"
          : run.second == Second::kSwitcher ? "switcher"
                                            : "launcher, the first the switcher") +
         " at call " + std::to_string(run.hand_over_at) +
         (run.game == Game::kLoader ? ", the first game through a loader"
          : run.game == Game::kClosing ? ", the first game closing slowly"
          : run.game == Game::kLoaderClosing ? ", the first game a loader's, closing slowly"
                                       : "");
}

// Where the two programs find the installation's files: on real files, or
// in memory, where the sweeps' thousands of runs cost no disk. A run in
// memory lays its result out on the real files as it ends (Go), for the
// checks to read.
enum class Store { kDisk, kMemory };

// The installation with the player's files, and for a repeat launch the
// backup that an earlier launch alone made, laid out once on real files and
// read into memory, with the game folder's files as the player had them.
struct LaidOut {
  fuzz::MemorySystem files;
  std::map<std::string, FileState> original;
};

// Puts the player's files into `installation` and, for a repeat launch, has
// an earlier launch alone make the backup and put everything back; returns
// the game folder's files as the player had them, by lower-case name.
std::map<std::string, FileState> MakePlayersInstallation(SandboxInstallation& installation, bool repeat) {
  installation.AddPlayerFiles();
  const std::map<std::string, FileState> original = ByLowerCaseName(installation.folder.GameOnly());
  if (repeat) {
    FakeSystem earlier = installation.System();
    earlier.answers = {IDYES};
    RunLauncher(earlier);
    EXPECT_EQ(original, ByLowerCaseName(installation.folder.GameOnly())) << "the earlier launch";
  }
  return original;
}

LaidOut Lay(bool repeat) {
  SandboxInstallation real;
  LaidOut laid;
  laid.original = MakePlayersInstallation(real, repeat);
  LoadIntoMemory(real.temp.path(), laid.files);
  laid.files.EnterFolder(MemoryPath(real.temp.path(), real.folder.mod));
  return laid;
}

const LaidOut& LaidOutFor(bool repeat) {
  static const LaidOut first = Lay(false);
  static const LaidOut again = Lay(true);
  return repeat ? again : first;
}

// One installation and its two programs.
struct TwoPrograms : SandboxInstallation {
  explicit TwoPrograms(const Timing& run, Store store = Store::kDisk) : run(run), second(System()) {
    if (store == Store::kMemory) {
      const LaidOut& laid = LaidOutFor(run.repeat);
      original = laid.original;
      memory = std::make_shared<fuzz::MemorySystem>(laid.files);
      sys = FakeSystem(memory);
      second = FakeSystem(memory);
    } else {
      original = MakePlayersInstallation(*this, run.repeat);
    }
    second.world = sys.world;
    second.which_program = 1;
    // Each game shows its window a while after it starts.
    sys.game.runs_for_waits = 3;
    sys.game.window_after_waits = 2;
    second.game.runs_for_waits = 1;
    second.game.window_after_waits = 1;
    if (run.game == Game::kLoader) {
      sys.game.loader_ends_at_wait = 1;
      sys.game.runs_for_waits = 5;
      sys.game.window_after_waits = 3;
    } else if (run.game == Game::kClosing) {
      sys.game.runs_for_waits = 5;
      sys.game.window_after_waits = 1;
      sys.game.window_goes_before_end = 3;
    } else if (run.game == Game::kLoaderClosing) {
      sys.game.loader_ends_at_wait = 1;
      sys.game.runs_for_waits = 5;
      sys.game.window_after_waits = 1;
      sys.game.window_goes_before_end = 3;
    }
    // The second program's pauses are time in which the first goes on.
    second.on_pause = [this](std::uint32_t) { second.world->HandOver(1); };
    sys.decide = [this](const std::string&, int) { return this->run.first_answer; };
    second.decide = [this](const std::string&, int) { return this->run.second_answer; };
    if (run.hand_over_at > 0) {
      sys.on_call = [this](const Call&) {
        if (++first_calls == this->run.hand_over_at) sys.world->HandOver(0);
      };
    }
    FakeSystem& switcher = run.second == Second::kSwitcher ? second : sys;
    FakeSystem& launcher = run.second == Second::kSwitcher ? sys : second;
    // The switcher never renames while a game runs.
    if (run.second != Second::kLauncher) {
      std::function<void(const Call&)> before = switcher.on_call;
      switcher.on_call = [this, before](const Call& call) {
        if (before) before(call);
        if (call.op == "MovePath" && (sys.world->game_running[0] || sys.world->game_running[1])) {
          ++renames_under_a_game;
        }
      };
    }
    // A second launcher whose game runs lets the first program go on, as the
    // game does for a long while.
    if (run.second != Second::kSwitcher) {
      std::function<void(const Call&)> before = launcher.on_call;
      launcher.on_call = [this, before, &launcher](const Call& call) {
        if (before) before(call);
        if (&launcher == &second && call.op == "ProcessWait" && !handed_back) {
          handed_back = true;
          sys.world->HandOver(1);
        }
      };
    }
  }

  // Neither program changes the game folder while a game runs from it.
  void WatchGameFolder(FakeSystem& program) {
    std::function<void(const Call&)> before = program.on_call;
    program.on_call = [this, before](const Call& call) {
      if (before) before(call);
      const bool changes = call.op == "CopyOver" || call.op == "MovePath" ||
                           call.op == "RemoveFile" || call.op == "ClearReadOnly" ||
                           call.op == "SetReadOnly";
      const bool game_folder = call.path.rfind("..\\", 0) == 0 || call.other.rfind("..\\", 0) == 0;
      if (changes && game_folder && (sys.world->game_running[0] || sys.world->game_running[1])) {
        ++changes_under_a_game;
        ADD_FAILURE() << call.op << " " << call.path << " " << call.other << " while a game runs";
      }
    };
  }

  bool FirstIsLauncher() const { return run.second != Second::kFirstSwitcher; }
  bool SecondIsLauncher() const { return run.second != Second::kSwitcher; }

  void Go() {
    WatchGameFolder(sys);
    WatchGameFolder(second);
    sys.world->RunTwo(
        [this] { FirstIsLauncher() ? RunLauncher(first_log) : RunStashSwitch(first_log); },
        [this] { SecondIsLauncher() ? RunLauncher(second_log) : RunStashSwitch(second_log); });
    if (memory) SaveToDisk(*memory, temp.path());
  }

  // What every run must leave, whatever the timing.
  void ExpectSafe() {
    SCOPED_TRACE(Describe(run));
    EXPECT_EQ(original, ByLowerCaseName(folder.GameOnly())) << "the game folder after both programs";
    // The backup holds LoD's own files only, each as the player had it.
    int backed_up = 0;
    if (fs::is_directory(folder.mod / "backup")) {
      for (const auto& [path, state] : Snapshot(folder.mod / "backup")) {
        EXPECT_EQ(std::string::npos, path.find('/')) << "kept copies of the player's own versions: " << path;
        ++backed_up;
        auto it = original.find(LowerCase(path));
        ASSERT_NE(original.end(), it) << "in the backup, not of LoD: " << path;
        EXPECT_EQ(it->second, state) << "the backup's " << path;
      }
    }
    if (run.repeat) {
      EXPECT_EQ(23, backed_up);  // 21 game files and both plug-ins
    }
    // Only the mod's program was ever started.
    for (const FakeSystem* program : {&sys, &second}) {
      for (const FakeSystem::Started& start : program->starts) {
        EXPECT_EQ(paths::kModStamp, start.stamp) << start.program;
      }
    }
    // No box that one launch alone would not show.
    std::set<std::string> launcher_boxes = {messages::kWelcome, messages::kSaveBackupNotice,
                                            messages::kSecondInstanceQuestion};
    launcher_boxes.insert(also_shown.begin(), also_shown.end());
    std::set<std::string> switcher_boxes = {stash::kGameRunning, stash::kSecondarySelected,
                                            stash::kPrimarySelected};
    switcher_boxes.insert(also_shown.begin(), also_shown.end());
    for (const std::string& text : sys.BoxTexts()) {
      EXPECT_EQ(1u, (FirstIsLauncher() ? launcher_boxes : switcher_boxes).count(text)) << text;
    }
    for (const std::string& text : second.BoxTexts()) {
      EXPECT_EQ(1u, (SecondIsLauncher() ? launcher_boxes : switcher_boxes).count(text)) << text;
    }
    // The mod folder is as a launch leaves it after the game.
    EXPECT_TRUE(Exists(folder.Mod("utility.dll")));
    EXPECT_FALSE(Exists(folder.Mod("utillty.dll")));
    EXPECT_FALSE(Exists(folder.Mod("data/global/excel/itemratio.txt")));
    // Both shared stashes are there, whatever was switched.
    std::multiset<std::string> stashes;
    for (const char* name : {"_LOD_SharedStashSave.sss", "_LOD_SharedStashSave_1.sss",
                             "_LOD_SharedStashSave_2.sss"}) {
      if (Exists(folder.Mod(std::string("save/") + name))) {
        stashes.insert(ReadFile(folder.Mod(std::string("save/") + name)));
      }
    }
    EXPECT_EQ((std::multiset<std::string>{"stash P", "stash S"}), stashes);
    EXPECT_EQ(0, renames_under_a_game);
    EXPECT_EQ(0, changes_under_a_game);
    EXPECT_EQ(-1, sys.world->holder()) << "the lock is let go";
  }

  Timing run;
  std::shared_ptr<fuzz::MemorySystem> memory;  // the files, when in memory
  // Boxes of a launcher that waited too long, where a test makes it wait so.
  std::set<std::string> also_shown;
  FakeSystem second;
  LogLines first_log{sys};
  LogLines second_log{second};
  std::map<std::string, FileState> original;
  int first_calls = 0;
  int renames_under_a_game = 0;
  bool handed_back = false;
  int changes_under_a_game = 0;
};

// The calls a first program makes when it runs alone.
int CallsAlone(const Timing& run) {
  Timing alone = run;
  alone.hand_over_at = 0;
  TwoPrograms programs(alone, Store::kMemory);
  programs.Go();
  programs.ExpectSafe();
  return static_cast<int>(programs.sys.calls.size());
}

// The second program started at every call of the first in turn; the answer
// combinations that decide what each does take the calls in rotation, so
// each meets the second program all through the first (every call in one
// combination, every third or second call in each).
void RunEveryTiming(const std::vector<Timing>& combinations) {
  int calls = 0;
  for (const Timing& combination : combinations) calls = std::max(calls, CallsAlone(combination));
  ASSERT_GT(calls, 3);
  for (int at = 1; at <= calls + 1; ++at) {
    Timing run = combinations[static_cast<std::size_t>(at) % combinations.size()];
    run.hand_over_at = at;
    TwoPrograms programs(run, Store::kMemory);
    programs.Go();
    programs.ExpectSafe();
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "first failing run: " << Describe(run);
      return;
    }
  }
}

TEST(TwoLaunchers, AFirstLaunchMeetsASecondLauncherAtEveryOperation) {
  RunEveryTiming({{false, IDYES, IDYES}, {false, IDYES, IDNO}, {false, IDNO, IDYES}});
}

TEST(TwoLaunchers, ARepeatLaunchMeetsASecondLauncherAtEveryOperation) {
  RunEveryTiming({{true, IDYES, IDYES}, {true, IDYES, IDNO}});
}

TEST(TwoLaunchers, ALaunchMeetsTheStashSwitcherAtEveryOperation) {
  RunEveryTiming({{false, IDYES, IDYES, Second::kSwitcher}, {true, IDYES, IDYES, Second::kSwitcher}});
}

// Games that a window alone does not tell: one started by a loader that ends
// at once, and one whose process writes the saves after its window closed.
TEST(TwoLaunchers, ALaunchWhoseGameIsALoadersMeetsASecondProgramAtEveryOperation) {
  RunEveryTiming({{true, IDYES, IDYES, Second::kLauncher, 0, Game::kLoader},
                  {true, IDYES, IDNO, Second::kLauncher, 0, Game::kLoader},
                  {true, IDYES, IDYES, Second::kSwitcher, 0, Game::kLoader}});
}

TEST(TwoLaunchers, ALaunchWhoseGameClosesSlowlyMeetsASecondProgramAtEveryOperation) {
  RunEveryTiming({{true, IDYES, IDYES, Second::kLauncher, 0, Game::kClosing},
                  {true, IDYES, IDNO, Second::kLauncher, 0, Game::kClosing},
                  {true, IDYES, IDYES, Second::kSwitcher, 0, Game::kClosing}});
}

// A loader's real game, closing: its window has gone and it still writes the
// saves, while the game folder's game.exe (the loader) ended long ago. It is
// the game the first launch started, and a game of the installation.
TEST(TwoLaunchers, ALaunchWhoseLoadersGameClosesSlowlyMeetsASecondProgramAtEveryOperation) {
  RunEveryTiming({{true, IDYES, IDYES, Second::kSwitcher, 0, Game::kLoaderClosing},
                  {true, IDYES, IDYES, Second::kLauncher, 0, Game::kLoaderClosing},
                  {true, IDYES, IDNO, Second::kLauncher, 0, Game::kLoaderClosing}});
}

// The moment that a window and the game folder's game.exe both miss: the
// real game that a loader started has closed its window and still writes the
// saves, the loader long gone. The stash switcher refuses as for any running
// game; a second launcher switches nothing under it.
TEST(LoadersGameClosing, TheSecondProgramTouchesNothingUnderIt) {
  for (const Second kind : {Second::kSwitcher, Second::kLauncher}) {
    Timing run{true, IDYES, IDYES, kind, 0, Game::kLoaderClosing};
    TwoPrograms programs(run);
    FakeSystem& first = programs.sys;
    bool met_closing = false;
    first.on_game_wait = [&first, &met_closing](int wait) {
      const ProgramWorld& world = *first.world;
      if (!met_closing && world.game_running[0] && !world.game_window[0] &&
          !world.game_program_running[0] && wait > 1) {
        met_closing = true;
        first.world->HandOver(0);
      }
    };
    programs.Go();
    SCOPED_TRACE(Describe(run));
    ASSERT_TRUE(met_closing) << "the test needs the real game closing";
    programs.ExpectSafe();
    if (kind == Second::kSwitcher) {
      EXPECT_EQ(std::vector<std::string>{stash::kGameRunning}, programs.second.BoxTexts());
    }
  }
}

TEST(TwoLaunchers, TheStashSwitcherMeetsALaunchAtEveryOperation) {
  RunEveryTiming({{true, IDYES, IDYES, Second::kFirstSwitcher},
                  {false, IDYES, IDYES, Second::kFirstSwitcher}});
}

// What a double-click shows is what a later second click shows: the second
// launcher waits while the first prepares (on the first's welcome, with the
// lock let go, it waits for the answer: one welcome), then asks whether to
// start a second game beside the first one.
TEST(TwoLaunchers, ADoubleClickAsksWhatALaterSecondClickAsks) {
  for (const bool repeat : {false, true}) {
    Timing run{repeat, IDYES, IDYES};
    TwoPrograms programs(run);
    // The second click comes as the first launcher counts the game windows.
    programs.sys.on_call = [&programs](const Call& call) {
      if (call.op == "WindowWalk" && programs.first_calls++ == 0) programs.sys.world->HandOver(0);
    };
    // The first game runs a while, its window shown, as the second waits.
    programs.sys.game.runs_for_waits = 4;
    programs.sys.on_game_wait = [&programs](int wait) {
      if (wait == 3) programs.sys.world->HandOver(0);
    };
    programs.Go();
    programs.ExpectSafe();
    EXPECT_EQ(std::vector<std::string>{messages::kSecondInstanceQuestion}, programs.second.BoxTexts())
        << repeat;
    EXPECT_EQ(1u, programs.second.starts.size());
    EXPECT_EQ(1u, programs.sys.starts.size());
    EXPECT_TRUE(programs.second_log.Has("waiting up to 60 s")) << repeat;
    EXPECT_EQ(!repeat, programs.second_log.Has("another launch of this installation has a box open")) << repeat;
    // The launcher whose game ended last put the files back.
    EXPECT_NE(programs.first_log.Has("outcome: the game was played; the original files are back"),
              programs.second_log.Has("outcome: the game was played; the original files are back"))
        << repeat;
  }
}

// A game whose window takes longer than the lock's wait to show (a slow
// machine, a loader's game): its launcher holds the lock all the while. The
// second launcher gives up as it would beside a box left open, but says what
// is really in the way, a game that is starting; the switcher refuses as for
// any running game.
TEST(TwoLaunchers, AGiveUpBesideAGameThatShowsNoWindowYetSaysAGameIsStarting) {
  for (const Second kind : {Second::kLauncher, Second::kSwitcher}) {
    Timing run{true, IDYES, IDYES, kind};
    TwoPrograms programs(run);
    programs.also_shown = {messages::kGameStillStarting};
    FakeSystem& first = programs.sys;
    first.game.window_after_waits = -1;
    first.game.runs_for_waits = 3;
    first.on_game_wait = [&first](int wait) {
      if (wait == 1) first.world->Park(0);
    };
    programs.Go();
    programs.ExpectSafe();
    FakeSystem& second = programs.second;
    EXPECT_TRUE(second.starts.empty());
    if (kind == Second::kLauncher) {
      EXPECT_EQ((std::vector<std::string>{"take: timed out", "take: timed out"}), second.lock_log);
      EXPECT_EQ(std::vector<std::string>{messages::kGameStillStarting}, second.BoxTexts());
      EXPECT_TRUE(programs.second_log.Has("while a game of it ran"));
    } else {
      // The switcher sees the game's process at once, before its question.
      EXPECT_TRUE(second.lock_log.empty());
      EXPECT_EQ(std::vector<std::string>{stash::kGameRunning}, second.BoxTexts());
    }
    EXPECT_TRUE(programs.first_log.Has("outcome: the game was played; the original files are back"));
  }
}

// The first launcher's welcome box left unanswered. It is open with the
// lock let go: the stash switcher switches meanwhile, since the launch has
// changed nothing yet, and a second launcher waits for the answer for the
// bound on its own clock, then ends without touching anything and says what
// keeps it. Neither ever waits on the lock.
TEST(TwoLaunchers, AWelcomeLeftOpenKeepsNoOtherProgramWaitingOnTheLock) {
  for (const Second kind : {Second::kLauncher, Second::kSwitcher}) {
    Timing run{false, IDYES, IDYES, kind};
    TwoPrograms programs(run);
    programs.also_shown = {messages::kOtherLaunchStillBusy};
    programs.sys.decide = [&programs](const std::string& text, int) {
      if (text == messages::kWelcome) programs.sys.world->Park(0);
      return IDYES;
    };
    programs.Go();
    programs.ExpectSafe();
    SCOPED_TRACE(Describe(run));
    FakeSystem& second = programs.second;
    EXPECT_EQ(0, std::count(second.lock_log.begin(), second.lock_log.end(), "take: timed out"));
    EXPECT_TRUE(second.starts.empty());
    EXPECT_TRUE(programs.first_log.Has("outcome: the game was played; the original files are back"));
    if (kind == Second::kLauncher) {
      EXPECT_GE(second.clock_ms, kInstallationLockWait);
      for (const Call& call : second.calls) {
        EXPECT_TRUE(call.op != "CopyOver" && call.op != "MovePath" && call.op != "RemoveFile" &&
                    call.op != "MakeFolder" && call.op != "FileOpenForUpdate")
            << call.op << " " << call.path;
      }
      EXPECT_TRUE(programs.second_log.Has("has a box open: waiting up to 60 s"));
      EXPECT_EQ(std::vector<std::string>{messages::kOtherLaunchStillBusy}, second.BoxTexts());
      // The whole wait said what it waits for, and was taken away before
      // the box.
      EXPECT_EQ(std::vector<std::string>{messages::kWaitingForOtherLaunch}, second.ProgressLines());
      ASSERT_FALSE(second.progress_events.empty());
      EXPECT_EQ(ProgressEvent::Kind::kBox, second.progress_events.back().kind);
      EXPECT_LE(second.longest_unseen_ms, kProgressDelayMs + kGameWindowPoll);
    } else {
      EXPECT_EQ(std::vector<std::string>{stash::kPrimarySelected}, second.BoxTexts());
      EXPECT_TRUE(programs.second_log.Has("outcome: switched to the Secondary Shared Stash"));
    }
  }
}

// A box of the second program left open beside a running game (the stash
// switcher's refusal, the second-instance question) keeps nothing waiting:
// the game ends, and its launcher puts the originals back at once. A second
// launcher answered Yes only then finds no game running, and launches as
// the first.
TEST(TwoLaunchers, ABoxLeftOpenBesideARunningGameKeepsNoRestoreWaiting) {
  for (const Second kind : {Second::kSwitcher, Second::kLauncher}) {
    Timing run{true, IDYES, IDYES, kind};
    TwoPrograms programs(run);
    FakeSystem& first = programs.sys;
    // The second program starts while the first game runs, its window open.
    first.on_game_wait = [&first](int wait) {
      if (wait == 2) first.world->HandOver(0);
    };
    bool restored_before_the_answer = false;
    programs.second.decide = [&programs, &restored_before_the_answer](const std::string&, int) {
      programs.sys.world->Park(1);
      restored_before_the_answer = programs.original == ByLowerCaseName(programs.folder.GameOnly());
      return IDYES;
    };
    programs.Go();
    programs.ExpectSafe();
    SCOPED_TRACE(Describe(run));
    EXPECT_TRUE(restored_before_the_answer);
    EXPECT_TRUE(programs.first_log.Has("outcome: the game was played; the original files are back"));
    EXPECT_EQ(std::count(first.lock_log.begin(), first.lock_log.end(), "take: timed out"), 0);
    EXPECT_EQ(std::vector<std::string>{kind == Second::kSwitcher ? stash::kGameRunning
                                                                 : messages::kSecondInstanceQuestion},
              programs.second.BoxTexts());
    EXPECT_EQ(kind == Second::kSwitcher ? 0u : 1u, programs.second.starts.size());
  }
}

// The launcher's give-up after a Yes to the second-instance question says so
// as the first wait's does: the first launcher's restore keeps the lock past
// the bound (its copy parked) while the question is open.
TEST(TwoLaunchers, AGiveUpAfterTheSecondInstanceQuestionSaysSo) {
  Timing run{true, IDYES, IDYES};
  TwoPrograms programs(run);
  programs.also_shown = {messages::kOtherLaunchStillBusy};
  FakeSystem& first = programs.sys;
  first.on_game_wait = [&first](int wait) {
    if (wait == 2) first.world->HandOver(0);
  };
  bool asked = false;
  bool parked = false;
  first.on_call = [&](const Call& call) {
    if (asked && !parked && call.op == "CopyOver") {
      parked = true;
      first.world->Park(0);
    }
  };
  programs.second.decide = [&](const std::string& text, int) {
    if (text == messages::kSecondInstanceQuestion) {
      asked = true;
      programs.second.world->HandOver(1);
    }
    return IDYES;
  };
  programs.Go();
  programs.ExpectSafe();
  ASSERT_TRUE(parked);
  EXPECT_EQ((std::vector<std::string>{messages::kSecondInstanceQuestion, messages::kOtherLaunchStillBusy}),
            programs.second.BoxTexts());
  EXPECT_TRUE(programs.second.starts.empty());
  EXPECT_TRUE(programs.second_log.Has("still held its lock after 60 s"));
  EXPECT_TRUE(programs.first_log.Has("outcome: the game was played; the original files are back"));
  // The wait after the Yes said what it waited for, and went before the box.
  EXPECT_EQ(std::vector<std::string>{messages::kWaitingForOtherLaunch}, programs.second.ProgressLines());
  ASSERT_GE(programs.second.progress_events.size(), 3u);
  EXPECT_EQ(ProgressEvent::Kind::kHide, programs.second.progress_events.end()[-2].kind);
  EXPECT_EQ(ProgressEvent::Kind::kBox, programs.second.progress_events.back().kind);
}

// A second game that shows no window keeps its launcher's lock past the first
// launcher's game: the first says that the original files go back after the
// next game instead of ending in silence, and the next game's launcher (here
// the second, once its game ends) puts them back.
TEST(TwoLaunchers, ARestoreThatCannotHaveTheLockSaysSo) {
  Timing run{true, IDYES, IDYES};
  TwoPrograms programs(run);
  programs.also_shown = {messages::kRestoreLeftForLater};
  FakeSystem& first = programs.sys;
  first.on_game_wait = [&first](int wait) {
    if (wait == 2) first.world->HandOver(0);
  };
  // The second game runs on without a window while the first game ends.
  programs.second.game.window_after_waits = -1;
  programs.second.game.runs_for_waits = 2;
  bool parked = false;
  programs.second.on_call = [&](const Call& call) {
    if (call.op == "ProcessWait" && !parked) {
      parked = true;
      programs.second.world->Park(1);
    }
  };
  programs.Go();
  programs.ExpectSafe();
  ASSERT_TRUE(parked);
  EXPECT_EQ(std::vector<std::string>{messages::kRestoreLeftForLater}, first.BoxTexts());
  EXPECT_TRUE(programs.first_log.Has("the original files go back after a later game"));
  EXPECT_TRUE(programs.second_log.Has("outcome: the game was played; the original files are back"));
  // The wait said what it waited for, and went before the box.
  const std::vector<std::string> lines = first.ProgressLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(messages::kWaitingForOtherLaunch, lines.back());
  ASSERT_GE(first.progress_events.size(), 3u);
  EXPECT_EQ(ProgressEvent::Kind::kHide, first.progress_events.end()[-2].kind);
  EXPECT_EQ(ProgressEvent::Kind::kBox, first.progress_events.back().kind);
}

// A launcher killed in its backup leaves the lock behind as Windows does: to
// a launch that waits on it, taken over; to one that comes later, made anew
// and free. Either way the next launch finishes the folder and plays.
TEST(TwoLaunchers, ALockLeftByAKilledLauncherComesBackAsWindowsGivesIt) {
  for (const bool second_waits : {true, false}) {
    SCOPED_TRACE(second_waits ? "the second launch waits on the lock" : "the second launch comes later");
    Timing run{false, IDYES, IDYES};
    TwoPrograms programs(run);
    int copies = 0;
    programs.sys.on_call = [&](const Call& call) {
      if (call.op != "CopyOver" || ++copies != 5) return;
      if (second_waits) programs.sys.world->HandOver(0);
      programs.sys.crash_after_call = static_cast<int>(programs.sys.calls.size());
    };
    programs.Go();
    programs.ExpectSafe();
    EXPECT_TRUE(programs.sys.crashed);
    const std::string first_take = second_waits ? "take: taken over" : "take: taken";
    // The launch's take, one after the welcome and one after the save
    // notice (each shown with the lock let go), the restore's.
    const std::vector<std::string> takes = {first_take,    "release", "take: taken", "release",
                                            "take: taken", "release", "take: taken", "release"};
    // A waiter first meets the lock held, then gets it from the killed holder.
    std::vector<std::string> waited = takes;
    waited.insert(waited.begin(), "take: timed out");
    if (second_waits) {
      EXPECT_TRUE(programs.second.lock_log == takes || programs.second.lock_log == waited)
          << testing::PrintToString(programs.second.lock_log);
    } else {
      EXPECT_EQ(takes, programs.second.lock_log);
    }
    EXPECT_EQ(second_waits, programs.second_log.Has("taken over"));
    EXPECT_EQ(1u, programs.second.starts.size());
  }
}

// A wait on the game that fails tells nothing of the game, which may run on
// from the switched-over folder: nothing is put back under it, before or
// after its window shows, and the next launch puts everything back.
TEST(TwoLaunchers, AFailedWaitOnTheGamePutsNothingBackUnderIt) {
  for (const int window_after : {0, 3}) {
    Timing run{false, IDYES, IDYES};
    TwoPrograms programs(run);
    programs.sys.game.runs_for_waits = 50;
    programs.sys.game.window_after_waits = window_after;
    programs.sys.game.waits_fail_from = 2;
    programs.WatchGameFolder(programs.sys);
    RunLauncher(programs.first_log);
    EXPECT_EQ(0, programs.changes_under_a_game) << window_after;
    EXPECT_EQ(paths::kModStamp, programs.sys.FileDateStamp(paths::kGameProgram)) << window_after;
    EXPECT_TRUE(programs.first_log.Has("the original files go back after a later game"));
    // Never a silent end: the player is told the originals come back later.
    ASSERT_FALSE(programs.sys.BoxTexts().empty()) << window_after;
    EXPECT_EQ(messages::kGameLostTrack, programs.sys.BoxTexts().back()) << window_after;
    EXPECT_EQ(-1, programs.sys.world->holder());
    // The game is over; the next launch restores after its own game.
    FakeSystem next = programs.System();
    next.answers = {IDYES};
    RunLauncher(next);
    EXPECT_EQ(programs.original, ByLowerCaseName(programs.folder.GameOnly())) << window_after;
  }
}

}  // namespace
}  // namespace test
}  // namespace sv
