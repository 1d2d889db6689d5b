// Refusals that no wait cures, and files held past any retry, through whole
// launches on the retrying layer as the programs run: a game folder that
// refuses every delete (a folder the player may not write, "Program Files"
// without administrator rights) ends at once with every original as it was;
// a scanner that holds every written file for seconds costs a launch no more
// than the run's allowance outside the put-back, and the next clean launch
// puts the originals back.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "common/held_retry.h"
#include "common/launch_log.h"
#include "common/retrying_system.h"
#include "launcher/launch_flow.h"
#include "launcher/messages.h"
#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

// The game folder's own files: bytes, times, and which are read-only.
struct GameFolderState {
  std::map<std::string, FileState> files;
  std::set<std::string> read_only;
  bool operator==(const GameFolderState& other) const {
    return files == other.files && read_only == other.read_only;
  }
};

GameFolderState GameFiles(const GameFolder& folder) {
  GameFolderState state;
  for (const auto& entry : fs::directory_iterator(folder.game)) {
    if (!entry.is_regular_file()) continue;
    // Names in lower case: a copy back may spell one as the backup does.
    const std::string name = LowerCase(entry.path().filename().string());
    state.files[name] = FileState{ReadFile(entry.path()), Modified(entry.path())};
    if ((entry.status().permissions() & fs::perms::owner_write) == fs::perms::none) {
      state.read_only.insert(name);
    }
  }
  return state;
}

void MakeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// The restore's message, whatever its count: originals are missing.
bool IsRestoreCopyError(const std::string& text) {
  for (std::int32_t failed = 1; failed <= 64; ++failed) {
    if (text == messages::RestoreCopyError(failed)) return true;
  }
  return false;
}

// A file of the game folder itself ("..\NAME").
bool InGameFolder(const std::string& path) {
  return path.rfind("..\\", 0) == 0 && path.find('\\', 3) == std::string::npos;
}

struct LaunchRun {
  std::vector<std::string> boxes;
  std::uint64_t paused_ms = 0;
  std::uint32_t outside_put_back_ms = 0;  // what the run's allowance counted
  std::uint32_t futile_ms = 0;            // of which on operations that failed all the same
  std::string log;
};

// One launch through the retrying layer and its log, as the programs run,
// with the faults `arrange` sets on a double of its own.
template <class Arrange>
LaunchRun Launch(SandboxInstallation& inst, Arrange arrange,
                 std::uint32_t futile_ms = HeldAllowance::kFutileMs) {
  FakeSystem sys = inst.System();
  sys.decide = AnswerYes;
  sys.game.runs_for_waits = 1;
  arrange(sys);
  fs::remove(inst.folder.Mod("launcher.log"));
  LaunchRun run;
  {
    LaunchLog log(sys, "launcher.log");
    RetryingSystem system(sys, &log, futile_ms);
    RunLauncher(system);
    run.outside_put_back_ms = system.held_allowance().waited_ms();
    run.futile_ms = system.held_allowance().futile_ms();
  }
  run.boxes = sys.BoxTexts();
  run.paused_ms = sys.PausedMs();
  run.log = ReadFile(inst.folder.Mod("launcher.log"));
  return run;
}

// A folder the player may not write, as Windows reports it: every delete
// (and with `attributes` every attribute change) of a game folder file is
// refused with access denied, and nothing holds the file, so no wait cures
// it.
void RefusingGameFolder(FakeSystem& sys, bool attributes, bool held) {
  sys.fail_when = [attributes](const Call& call) {
    return InGameFolder(call.path) &&
           (call.op == "RemoveFile" ||
            (attributes && (call.op == "ClearReadOnly" || call.op == "SetReadOnly")));
  };
  sys.fail_error = OsError{kErrorAccessDenied, held};
}

TEST(Refusal, AFolderThatRefusesEveryDeleteEndsAtOnceWithEveryOriginalAsItWas) {
  struct Case {
    const char* what;
    bool plugins;
    bool attributes;  // attribute changes refused too
  };
  const Case cases[] = {
      {"deletes refused", false, false},
      {"deletes and attribute changes refused", false, true},
      {"deletes refused, both plug-ins", true, false},
      {"deletes and attribute changes refused, both plug-ins", true, true},
  };
  for (const Case& c : cases) {
    SandboxInstallation inst;
    if (c.plugins) inst.folder.AddPlugins(true, true);
    // One original the player made read-only: its attribute stays too.
    MakeReadOnly(inst.folder.Game("Storm.dll"));
    const GameFolderState before = GameFiles(inst.folder);
    ASSERT_EQ(1u, before.read_only.size());

    const LaunchRun run = Launch(inst, [&](FakeSystem& sys) { RefusingGameFolder(sys, c.attributes, false); });
    ASSERT_FALSE(run.boxes.empty()) << c.what;
    EXPECT_EQ(messages::kWelcome, run.boxes.front()) << c.what;
    EXPECT_EQ(messages::kDeleteError, run.boxes.back()) << c.what;
    EXPECT_EQ(2u, run.boxes.size()) << c.what;
    // No wait at all: the refusal lasts, and nothing is tried again.
    EXPECT_EQ(0u, run.paused_ms) << c.what;
    EXPECT_TRUE(before == GameFiles(inst.folder)) << c.what;
    EXPECT_EQ(std::string::npos, run.log.find(" held ")) << c.what << "\n" << run.log;
  }
}

// Where Windows could not tell the refusal from a hold, the run's allowance
// still ends the launch within its bound, with the same message and the
// same folder.
TEST(Refusal, ARefusalTakenForAHoldCostsNoMoreThanTheAllowance) {
  for (bool plugins : {false, true}) {
    SandboxInstallation inst;
    if (plugins) inst.folder.AddPlugins(true, true);
    MakeReadOnly(inst.folder.Game("Fog.dll"));
    const GameFolderState before = GameFiles(inst.folder);
    const LaunchRun run = Launch(inst, [](FakeSystem& sys) { RefusingGameFolder(sys, true, true); });
    ASSERT_FALSE(run.boxes.empty());
    EXPECT_EQ(messages::kDeleteError, run.boxes.back()) << plugins;
    EXPECT_GT(run.paused_ms, 0u) << plugins;
    EXPECT_LE(run.paused_ms, HeldAllowance::kFutileMs) << plugins;
    EXPECT_TRUE(before == GameFiles(inst.folder)) << plugins;
    EXPECT_NE(std::string::npos, run.log.find("this run has waited for held files all it may")) << run.log;
  }
}

// The put-back of the originals is the most files one launch puts back after
// its allowance is spent: the plug-ins and the 21 game files, and the two
// renames and the item-ratio file of the restore.
constexpr std::uint32_t kPutBackOperations = 25;

TEST(Refusal, AScannerHoldingEveryWrittenFileForSecondsIsBoundedAndTheNextLaunchRestores) {
  constexpr std::uint32_t kHoldMs = 5000;
  // A first launch: the backup's copies meet the hold; the launch ends with
  // the backup's error, the game folder untouched.
  {
    SandboxInstallation inst;
    inst.AddPlayerFiles();
    const GameFolderState before = GameFiles(inst.folder);
    const LaunchRun run = Launch(inst, [](FakeSystem& sys) { sys.scanner_hold_ms = kHoldMs; });
    ASSERT_FALSE(run.boxes.empty());
    EXPECT_EQ(messages::kBackupCopyError, run.boxes.back());
    EXPECT_GT(run.paused_ms, HeldRetry::kMaxWaitedMs);
    EXPECT_LE(run.paused_ms, HeldAllowance::kFutileMs);
    EXPECT_TRUE(before == GameFiles(inst.folder));
    std::printf("[ refusal ] first launch beside a 5 s scanner: %llu ms of waits\n",
                static_cast<unsigned long long>(run.paused_ms));
  }
  // A repeat launch: the switch-over or the restore meets the hold. Outside
  // the put-back it waits at most the allowance; the put-back still gets its
  // retries. The game folder is whole when the launch ends, or the player is
  // told that originals are missing, and the next launch puts them back.
  for (bool inside : {true, false}) {
    SandboxInstallation inst;
    inst.AddPlayerFiles();
    const GameFolderState original = GameFiles(inst.folder);
    const LaunchRun first = Launch(inst, [](FakeSystem&) {});
    ASSERT_EQ(0u, first.paused_ms);
    ASSERT_TRUE(original == GameFiles(inst.folder));

    const LaunchRun held = Launch(inst, [&](FakeSystem& sys) {
      sys.scanner_hold_ms = kHoldMs;
      sys.copy_retries_inside = inside;
    });
    ASSERT_FALSE(held.boxes.empty()) << inside;
    EXPECT_LE(held.outside_put_back_ms, HeldAllowance::kFutileMs) << inside;
    EXPECT_GT(held.paused_ms, held.outside_put_back_ms) << inside << "\n" << held.log;
    EXPECT_LE(held.paused_ms, HeldAllowance::kFutileMs + kPutBackOperations * HeldRetry::kMaxWaitedMs)
        << inside;
    const bool whole = original == GameFiles(inst.folder);
    if (!whole) {
      EXPECT_TRUE(IsRestoreCopyError(held.boxes.back())) << inside << ": " << held.boxes.back();
    }
    std::printf("[ refusal ] repeat launch beside a 5 s scanner: %u ms of waits, %llu ms with the put-back; "
                "the game folder %s\n",
                held.outside_put_back_ms, static_cast<unsigned long long>(held.paused_ms),
                whole ? "whole" : "left for the next launch");

    const LaunchRun clean = Launch(inst, [](FakeSystem&) {});
    EXPECT_EQ(0u, clean.paused_ms) << inside;
    EXPECT_TRUE(original == GameFiles(inst.folder)) << inside << "\n" << clean.log;
  }
}

// A scanner that holds every written file for most of a second: every
// operation waits and then succeeds, which costs no futile wait, so first
// and repeat launches end exactly as clean ones.
TEST(Refusal, AScannerHoldingEveryWrittenFileForLessThanTheBoundIsRiddenOver) {
  for (bool repeat : {false, true}) {
    SandboxInstallation clean_inst;
    SandboxInstallation scanned_inst;
    LaunchRun clean;
    LaunchRun scanned;
    for (SandboxInstallation* inst : {&clean_inst, &scanned_inst}) {
      inst->AddPlayerFiles();
      if (repeat) Launch(*inst, [](FakeSystem&) {});
    }
    clean = Launch(clean_inst, [](FakeSystem&) {});
    scanned = Launch(scanned_inst, [](FakeSystem& sys) { sys.scanner_hold_ms = 800; });
    EXPECT_EQ(clean.boxes, scanned.boxes) << repeat;
    EXPECT_TRUE(GameFiles(clean_inst.folder) == GameFiles(scanned_inst.folder)) << repeat;
    EXPECT_GE(scanned.outside_put_back_ms, 6 * 900u) << repeat;
    EXPECT_LE(scanned.outside_put_back_ms, HeldAllowance::kRunMs) << repeat;
    EXPECT_EQ(0u, scanned.futile_ms) << repeat;
    EXPECT_EQ(std::string::npos, scanned.log.find("still failing")) << repeat << "\n" << scanned.log;
    std::printf("[ refusal ] %s launch beside an 800 ms scanner: %u ms of waits, %llu ms with the restore\n",
                repeat ? "repeat" : "first", scanned.outside_put_back_ms,
                static_cast<unsigned long long>(scanned.paused_ms));
  }
}

// The put-back of the originals rides over a file held for a moment even
// when the run has spent its allowance before: the restore after the game,
// and the put-back after a switch-over that could not finish.
TEST(Refusal, ThePutBackRidesOverAHeldFileAfterTheAllowanceIsSpent) {
  constexpr std::uint32_t kFutileMs = 1000;
  struct Case {
    const char* what;
    const char* held_copy_source;  // the put-back's copy that meets the hold
    bool core_copy_fails;
    const char* last_box;
  };
  const Case cases[] = {
      {"restore", ".\\backup\\D2Game.dll", false, nullptr},
      {"put-back after the core copy failed", ".\\backup\\D2Game.dll", true, messages::kCoreCopyError},
  };
  for (const Case& c : cases) {
    SandboxInstallation inst;
    inst.AddPlayerFiles();
    const GameFolderState original = GameFiles(inst.folder);
    Launch(inst, [](FakeSystem&) {});
    ASSERT_TRUE(original == GameFiles(inst.folder));

    const LaunchRun run = Launch(
        inst,
        [&](FakeSystem& sys) {
          // The option file, held for good, spends the allowance first.
          sys.held.push_back(HeldFile{[](const Call& call) {
                                        return call.op == "FileOpenForUpdate" && call.path == "SV.ini";
                                      },
                                      1000000});
          sys.held.push_back(HeldFile{[&c](const Call& call) {
                                        return call.op == "CopyOver" && call.path == c.held_copy_source;
                                      },
                                      5});
          if (c.core_copy_fails) {
            sys.fail_when = [](const Call& call) {
              return call.op == "CopyOver" && call.path == ".\\Game.exe";
            };
          }
        },
        kFutileMs);
    EXPECT_LE(run.outside_put_back_ms, kFutileMs) << c.what;
    EXPECT_EQ(run.outside_put_back_ms + 25 + 50 + 75 + 100 + 125, run.paused_ms) << c.what;
    if (c.last_box != nullptr) {
      ASSERT_FALSE(run.boxes.empty()) << c.what;
      EXPECT_EQ(c.last_box, run.boxes.back()) << c.what;
    }
    for (const std::string& box : run.boxes) {
      EXPECT_EQ(std::string::npos, box.find("restore")) << c.what << ": " << box;
    }
    EXPECT_TRUE(original == GameFiles(inst.folder)) << c.what << "\n" << run.log;
  }
}

}  // namespace
}  // namespace test
}  // namespace sv
