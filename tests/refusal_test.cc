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
#include <ostream>
#include <set>
#include <string>

#include "common/held_retry.h"
#include "common/launch_log.h"
#include "common/session.h"
#include "launcher/launch_flow.h"
#include "launcher/game_file_sets.h"
#include "launcher/messages.h"
#include "launcher/put_back.h"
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

// What a failed comparison shows: each file, its size, its time, read-only.
void PrintTo(const GameFolderState& state, std::ostream* out) {
  for (const auto& [name, file] : state.files) {
    *out << "\n  " << name << ": " << file.bytes.size() << " bytes, modified " << file.modified
         << (state.read_only.count(name) ? ", read-only" : "");
  }
}

GameFolderState GameFiles(const GameFolder& folder) {
  GameFolderState state;
  for (const auto& entry : fs::directory_iterator(folder.game)) {
    if (!entry.is_regular_file()) continue;
    // Names in lower case: a copy back may spell one as the backup does.
    const std::string name = LowerCase(entry.path().filename().string());
    state.files[name] = FileState{ReadFile(entry.path()), Modified(entry.path())};
    if (ReadOnlyOnDisk(entry.path())) state.read_only.insert(name);
  }
  return state;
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
    Session system(sys, &log, futile_ms);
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

// Wine's delete in a folder the player may not write reports success and
// leaves the file. The launch ends as for any refused delete, at once, with
// every original as it was, instead of going on with the originals still in
// place and reporting copy errors.
TEST(Refusal, AFolderWhoseDeletesReportSuccessAndLeaveTheFileEndsAsOneThatRefusesThem) {
  for (bool plugins : {false, true}) {
    SandboxInstallation inst;
    if (plugins) inst.folder.AddPlugins(true, true);
    MakeReadOnly(inst.folder.Game("Storm.dll"));
    const GameFolderState before = GameFiles(inst.folder);

    const LaunchRun run = Launch(inst, [](FakeSystem& sys) {
      sys.delete_lies = [](const Call& call) { return InGameFolder(call.path); };
    });
    ASSERT_EQ(2u, run.boxes.size()) << plugins;
    EXPECT_EQ(messages::kWelcome, run.boxes.front()) << plugins;
    EXPECT_EQ(messages::kDeleteError, run.boxes.back()) << plugins;
    EXPECT_EQ(0u, run.paused_ms) << plugins;
    EXPECT_TRUE(before == GameFiles(inst.folder)) << plugins;
  }
}

// No box of a clean launch says "error".
bool NoErrorBox(const std::vector<std::string>& boxes) {
  for (const std::string& box : boxes) {
    if (box.find("error") != std::string::npos) return false;
  }
  return true;
}

// A read-only original (a player's guard against a game patch) is copied as
// Windows copies it, read-only: the backup holds it read-only, and it comes
// back read-only after every game. No later step stumbles over a read-only
// copy: not a repeat launch, and not a backup update that replaces it.
TEST(Refusal, AReadOnlyOriginalComesBackReadOnlyAfterEveryGameAndThroughABackupUpdate) {
  SandboxInstallation inst;
  inst.folder.AddPlugins(true, false);
  for (const char* name : {"Storm.dll", "Game.exe", "PlugY.dll"}) MakeReadOnly(inst.folder.Game(name));
  const GameFolderState original = GameFiles(inst.folder);
  ASSERT_EQ(3u, original.read_only.size());
  for (int launch = 1; launch <= 2; ++launch) {
    const LaunchRun run = Launch(inst, [](FakeSystem&) {});
    EXPECT_TRUE(NoErrorBox(run.boxes)) << launch << ": " << run.boxes.back();
    EXPECT_TRUE(original == GameFiles(inst.folder)) << launch;
  }

  // LoD patched, its files still read-only: the update replaces the
  // read-only copies in the backup, and the patched ones come back.
  fs::permissions(inst.folder.Game("Storm.dll"), fs::perms::owner_write, fs::perm_options::add);
  WriteFile(inst.folder.Game("Storm.dll"), "LoD Storm.dll patched");
  MakeReadOnly(inst.folder.Game("Storm.dll"));
  // Back as the copy names it.
  SetModified(inst.folder.Game("game.exe"), LocalMoment(2016, 6, 1));
  const GameFolderState patched = GameFiles(inst.folder);
  const LaunchRun update = Launch(inst, [](FakeSystem&) {});
  ASSERT_FALSE(update.boxes.empty());
  EXPECT_NE(std::string::npos, update.boxes.front().find("Update the backup")) << update.boxes.front();
  EXPECT_TRUE(NoErrorBox(update.boxes)) << update.boxes.back();
  EXPECT_TRUE(patched == GameFiles(inst.folder));
  EXPECT_EQ("LoD Storm.dll patched", ReadFile(inst.folder.Backup("Storm.dll")));
  EXPECT_EQ(fs::perms::none, fs::status(inst.folder.Backup("Storm.dll")).permissions() & fs::perms::owner_write);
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

// A scanner that holds every written file for longer than a launch may wait
// on one that stays held (5 s): a first launch ends with the backup's error
// within its futile allowance; a repeat launch's core copies fail the same
// way, and the put-back, bounded on its own, rides over the holds and leaves
// every original in place before the message.
TEST(Refusal, AScannerHoldingEveryWrittenFilePastTheAllowanceEndsTheLaunchWithTheOriginalsInPlace) {
  constexpr std::uint32_t kHoldMs = 5000;
  {
    SandboxInstallation inst;
    inst.AddPlayerFiles();
    const GameFolderState before = GameFiles(inst.folder);
    const LaunchRun run = Launch(inst, [](FakeSystem& sys) { sys.scanner_hold_ms = kHoldMs; });
    ASSERT_FALSE(run.boxes.empty());
    EXPECT_EQ(messages::kBackupCopyError, run.boxes.back());
    // The first copy waited all one operation may (4.95 s), the rest nothing.
    EXPECT_GE(run.paused_ms, 4950u);
    EXPECT_LE(run.paused_ms, HeldAllowance::kFutileMs);
    EXPECT_TRUE(before == GameFiles(inst.folder));
    std::printf("[ refusal ] first launch beside a 5 s scanner: %llu ms of waits\n",
                static_cast<unsigned long long>(run.paused_ms));
  }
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
    EXPECT_LE(held.outside_put_back_ms, HeldAllowance::kFutileMs) << inside;
    if (inside) {
      EXPECT_EQ(std::vector<std::string>{messages::kCoreCopyError}, held.boxes) << held.log;
      EXPECT_TRUE(original == GameFiles(inst.folder)) << held.log;
    } else {
      // A copy retried whole writes afresh each time and is held again each
      // time: only the copy that rides over inside, as the Windows copy
      // does, gets through; the put-back reports what it could not put back
      // once its patience has run out, and the next clean launch does it.
      ASSERT_FALSE(held.boxes.empty());
      EXPECT_EQ(messages::RestoreCopyError(kGameFileSetSize), held.boxes.back()) << held.log;
      EXPECT_GE(held.paused_ms - held.outside_put_back_ms, kPutBackPatienceMs);
      const LaunchRun clean = Launch(inst, [](FakeSystem&) {});
      EXPECT_TRUE(original == GameFiles(inst.folder)) << clean.log;
    }
    std::printf("[ refusal ] repeat launch beside a 5 s scanner%s: %u ms of waits, %llu ms with the put-back\n",
                inside ? "" : ", copies retried whole", held.outside_put_back_ms,
                static_cast<unsigned long long>(held.paused_ms));
  }
}

// A scanner that holds every written file for most of a second, or for 2 s
// (a slow disk, a cloud lookup): every operation waits and then succeeds,
// which costs no futile wait, so launches end exactly as clean ones, the
// originals back right after the game. A first launch writes too many files
// for 2 s each within the run's 60 s.
TEST(Refusal, AScannerHoldingEveryWrittenFileForAMomentIsRiddenOver) {
  struct Case {
    std::uint32_t hold_ms;
    bool repeat;
  };
  for (const Case& c : {Case{800, false}, Case{800, true}, Case{2000, true}}) {
    const bool repeat = c.repeat;
    SandboxInstallation clean_inst;
    SandboxInstallation scanned_inst;
    LaunchRun clean;
    LaunchRun scanned;
    for (SandboxInstallation* inst : {&clean_inst, &scanned_inst}) {
      inst->AddPlayerFiles();
      if (repeat) Launch(*inst, [](FakeSystem&) {});
    }
    clean = Launch(clean_inst, [](FakeSystem&) {});
    scanned = Launch(scanned_inst, [&](FakeSystem& sys) { sys.scanner_hold_ms = c.hold_ms; });
    const std::string what = std::to_string(c.hold_ms) + " ms, " + (repeat ? "repeat" : "first");
    EXPECT_EQ(clean.boxes, scanned.boxes) << what;
    EXPECT_EQ(GameFiles(clean_inst.folder), GameFiles(scanned_inst.folder)) << what;
    EXPECT_GE(scanned.outside_put_back_ms, 6 * c.hold_ms) << what;
    EXPECT_LE(scanned.outside_put_back_ms, HeldAllowance::kRunMs) << what;
    EXPECT_EQ(0u, scanned.futile_ms) << what;
    EXPECT_EQ(std::string::npos, scanned.log.find("still failing")) << what << "\n" << scanned.log;
    std::printf("[ refusal ] %s launch beside a %u ms scanner: %u ms of waits, %llu ms with the restore\n",
                repeat ? "repeat" : "first", c.hold_ms, scanned.outside_put_back_ms,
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

// The put-back after a switch-over that could not finish waits for held
// files on its own patience, however much the run spent before it. Here the
// run spent all it may on the two plug-ins, held for good while the
// switch-over took them out (they stay, which does not stop it); then the
// core copy fails, and a scanner starts that holds every file it sees
// written for 3 s. A copy given up while its fresh copy is held is held
// again, as long, by its next try: only a copy that waits out the hold
// puts its original back.
TEST(Refusal, ThePutBackOfAFailedSwitchOverWaitsOutHoldsAfterTheRunSpentItsAllowance) {
  SandboxInstallation inst;
  inst.AddPlayerFiles();
  const GameFolderState original = GameFiles(inst.folder);
  Launch(inst, [](FakeSystem&) {});
  ASSERT_TRUE(original == GameFiles(inst.folder));

  const LaunchRun run = Launch(inst, [](FakeSystem& sys) {
    FakeSystem* self = &sys;
    sys.held.push_back(HeldFile{[](const Call& call) {
                                  return call.op == "RemoveFile" &&
                                         (call.path == "..\\PlugY.dll" || call.path == "..\\D2Mod.dll");
                                },
                                1000000});
    sys.fail_when = [](const Call& call) { return call.op == "CopyOver" && call.path == ".\\Game.exe"; };
    sys.on_call = [self](const Call& call) {
      if (call.op == "CopyOver" && call.path == ".\\Game.exe") self->scanner_hold_ms = 3000;
    };
  });
  // The run had nothing left to wait with before the put-back began: the
  // log says so at a plug-in's removal.
  const std::size_t spent = run.log.find("this run has waited for held files all it may");
  ASSERT_NE(std::string::npos, spent) << run.log;
  const std::size_t line = run.log.rfind('\n', spent) + 1;
  EXPECT_NE(std::string::npos, run.log.substr(line, spent - line).find("[switch-over] RemoveFile ")) << run.log;
  EXPECT_EQ(std::vector<std::string>{messages::kCoreCopyError}, run.boxes) << run.log;
  EXPECT_TRUE(original == GameFiles(inst.folder)) << run.log;
}

// The put-back of the originals, after the game and after a switch-over
// that could not finish, outlasts every hold that passes: a scanner that
// holds every file it writes for 3 s, and besides it D2Game.dll's copy held
// longer than one operation waits (it comes back in a later pass) or for
// good (it alone is reported, once the put-back has tried it for 2 minutes
// since it first failed, and every other original is back).
TEST(Refusal, ThePutBackOutlastsEveryHoldThatPasses) {
  enum class Held { kNothingMore, kLongerThanOneOperation, kForGood };
  struct Case {
    const char* what;
    bool after_game;  // else the core copy fails: the put-back of the switch-over
    Held held;
  };
  const Case cases[] = {
      {"restore, 3 s holds", true, Held::kNothingMore},
      {"restore, one copy held longer than an operation waits", true, Held::kLongerThanOneOperation},
      {"restore, one copy held for good", true, Held::kForGood},
      {"put-back, 3 s holds", false, Held::kNothingMore},
      {"put-back, one copy held longer than an operation waits", false, Held::kLongerThanOneOperation},
      {"put-back, one copy held for good", false, Held::kForGood},
  };
  const std::string held_target = "..\\D2Game.dll";
  for (const Case& c : cases) {
    SandboxInstallation inst;
    inst.AddPlayerFiles();
    const GameFolderState original = GameFiles(inst.folder);
    Launch(inst, [](FakeSystem&) {});
    ASSERT_TRUE(original == GameFiles(inst.folder));

    std::uint64_t first_try_ms = 0;  // when the held copy was first tried
    std::uint64_t box_ms = 0;        // when the last box showed
    const LaunchRun run = Launch(inst, [&](FakeSystem& sys) {
      FakeSystem* self = &sys;
      if (c.after_game) {
        // Started with the game: only the restore's files are held.
        sys.on_game_wait = [self](int) { self->scanner_hold_ms = 3000; };
      } else {
        sys.fail_when = [](const Call& call) { return call.op == "CopyOver" && call.path == ".\\Game.exe"; };
      }
      // One operation of the put-back waits at most 41 times (42 tries).
      const int attempts = c.held == Held::kForGood ? 1000000 : c.held == Held::kLongerThanOneOperation ? 50 : 0;
      sys.held.push_back(HeldFile{[&](const Call& call) { return call.op == "CopyOver" && call.other == held_target; },
                                  attempts});
      sys.on_call = [&, self](const Call& call) {
        if (first_try_ms == 0 && call.op == "CopyOver" && call.other == held_target) first_try_ms = self->clock_ms;
        // Started as the core copy fails: only the put-back's files are held.
        if (call.op == "CopyOver" && call.path == ".\\Game.exe") self->scanner_hold_ms = 3000;
      };
      sys.decide = [&, self](const std::string& text, int buttons) {
        box_ms = self->clock_ms;
        return AnswerYes(text, buttons);
      };
    });
    const std::uint64_t put_back_ms = run.paused_ms - run.outside_put_back_ms;
    std::printf("[ refusal ] %s: %llu ms of waits in the put-back", c.what,
                static_cast<unsigned long long>(put_back_ms));
    if (c.held == Held::kForGood) {
      std::printf(", the message %llu ms after the held copy's first try",
                  static_cast<unsigned long long>(box_ms - first_try_ms));
    }
    std::printf("\n");
    if (c.held == Held::kForGood) {
      ASSERT_FALSE(run.boxes.empty()) << c.what;
      EXPECT_EQ(messages::RestoreCopyError(1), run.boxes.back()) << c.what << "\n" << run.log;
      // Reported once it has been tried for 2 minutes since its first try
      // failed (after an operation's 9.9 s), and not later than one more
      // operation after that.
      EXPECT_GE(box_ms - first_try_ms, 9900 + kPutBackPatienceMs) << c.what;
      EXPECT_LE(box_ms - first_try_ms, 9900 + kPutBackPatienceMs + HeldAllowance::kPutBackOperationMs) << c.what;
      GameFolderState expected = original;
      expected.files.erase("d2game.dll");
      EXPECT_TRUE(expected == GameFiles(inst.folder)) << c.what << "\n" << run.log;
    } else {
      EXPECT_EQ(c.after_game ? std::vector<std::string>{} : std::vector<std::string>{messages::kCoreCopyError},
                run.boxes)
          << c.what << "\n" << run.log;
      EXPECT_TRUE(original == GameFiles(inst.folder)) << c.what << "\n" << run.log;
      // Every copy of the put-back met a hold of 3 s.
      EXPECT_GE(put_back_ms, 3000u * kGameFileSetSize) << c.what;
    }
  }
}



// The mod's core files read-only (D2Client.dll's variants too), so their
// copies in the game folder are too, and a hold on D2Client.dll's copy in the game folder during the
// restore, longer than one operation of the put-back waits. Windows refuses
// the copy over a read-only target for that first (access denied on a
// read-only file, which no wait cures), so the hold is met once the
// attribute is off: the copy after it. The member stays in the later passes
// and comes back, read-only as it was.
TEST(Refusal, AHeldReadOnlyTargetStaysInThePutBacksPasses) {
  SandboxInstallation inst;
  inst.AddPlayerFiles();
  for (const auto& entry : fs::directory_iterator(inst.folder.mod)) {
    const std::string name = LowerCase(entry.path().filename().string());
    // D2Client.dll is copied from one of its two variants before each game.
    if (name == "bnclient.dll" || name == "d2client.dll" || name == "game.exe" || name == "d2client_npk.dll" ||
        name == "d2client_org.dll") {
      MakeReadOnly(entry.path());
    }
  }
  MakeReadOnly(inst.folder.Game("D2Client.dll"));
  const GameFolderState original = GameFiles(inst.folder);
  const LaunchRun first = Launch(inst, [](FakeSystem&) {});
  ASSERT_TRUE(NoErrorBox(first.boxes)) << first.log;
  ASSERT_TRUE(original == GameFiles(inst.folder)) << first.log;

  const fs::path held = inst.folder.Game("D2Client.dll");
  bool restoring = false;
  const LaunchRun run = Launch(inst, [&](FakeSystem& sys) {
    sys.on_game_wait = [&](int) { restoring = true; };
    // 60 tries: more than one operation's 42, fewer than the patience's.
    sys.held.push_back(HeldFile{[&](const Call& call) {
                                  return restoring && call.op == "CopyOver" && call.other == "..\\D2Client.dll" &&
                                         !ReadOnlyOnDisk(held);
                                },
                                60});
  });
  EXPECT_TRUE(run.boxes.empty()) << run.boxes.back() << "\n" << run.log;
  EXPECT_TRUE(original == GameFiles(inst.folder)) << run.log;
  EXPECT_NE(std::string::npos, run.log.find("held by another program after pass 1: tried again")) << run.log;
}

// A read-only install whose originals are held for seconds as the
// switch-over removes them: each delete waits for the hold, which ends, and
// is then refused for the read-only attribute, which the launcher takes off.
// Those waits ended: they are not futile, and do not use up the run's
// allowance for waits on files that stay held, so the launch plays and the
// originals come back read-only.
TEST(Refusal, AReadOnlyFileWhoseHoldEndsIsNoFutileWait) {
  SandboxInstallation inst;
  inst.AddPlayerFiles();
  const char* const held_names[] = {"D2Game.dll", "D2Win.dll", "Fog.dll", "Storm.dll"};
  for (const auto& entry : fs::directory_iterator(inst.folder.game)) {
    if (entry.is_regular_file()) MakeReadOnly(entry.path());
  }
  const GameFolderState original = GameFiles(inst.folder);
  const LaunchRun first = Launch(inst, [](FakeSystem&) {});
  ASSERT_TRUE(NoErrorBox(first.boxes)) << first.log;
  ASSERT_TRUE(original == GameFiles(inst.folder)) << first.log;

  // Each held for 15 tries: 2.75 s of waits, four of them 11 s.
  const LaunchRun run = Launch(inst, [&](FakeSystem& sys) {
    for (const char* name : held_names) {
      const std::string path = std::string("..\\") + name;
      sys.held.push_back(
          HeldFile{[path](const Call& call) { return call.op == "RemoveFile" && call.path == path; }, 15});
    }
  });
  EXPECT_TRUE(run.boxes.empty()) << run.boxes.back() << "\n" << run.log;
  EXPECT_EQ(0u, run.futile_ms) << run.log;
  EXPECT_GE(run.outside_put_back_ms, 4u * 2750u) << run.log;
  EXPECT_TRUE(original == GameFiles(inst.folder)) << run.log;
}

// Every copy out of the backup held for good from the game's end on: the
// put-back's 2 minutes run from its first failure, the first pass included,
// so the player is told within them and one more operation, not after each
// member has waited its own 10 s; and the put-back's last line in the log
// names every file still missing.
TEST(Refusal, ThePutBacksPatienceRunsFromTheFirstFailureAndItsLastLineNamesWhatIsMissing) {
  SandboxInstallation inst;
  inst.AddPlayerFiles();
  Launch(inst, [](FakeSystem&) {});

  std::uint64_t game_end_ms = 0;
  std::uint64_t box_ms = 0;
  bool restoring = false;
  const LaunchRun run = Launch(inst, [&](FakeSystem& sys) {
    FakeSystem* self = &sys;
    sys.on_game_wait = [&, self](int) {
      restoring = true;
      game_end_ms = self->clock_ms;
    };
    sys.held.push_back(HeldFile{[&](const Call& call) {
                                  return restoring && call.op == "CopyOver" && call.path.rfind(".\\backup\\", 0) == 0;
                                },
                                1000000});
    sys.decide = [&, self](const std::string& text, int buttons) {
      box_ms = self->clock_ms;
      return AnswerYes(text, buttons);
    };
  });
  ASSERT_FALSE(run.boxes.empty()) << run.log;
  EXPECT_EQ(messages::RestoreCopyError(kGameFileSetSize), run.boxes.back()) << run.log;
  // The first failure comes after one operation's waits, the last try
  // starts before the 2 minutes are up and waits at most one operation's.
  EXPECT_LE(box_ms - game_end_ms, kPutBackPatienceMs + 2 * HeldAllowance::kPutBackOperationMs) << run.log;
  EXPECT_GE(box_ms - game_end_ms, kPutBackPatienceMs) << run.log;
  const std::size_t given_up = run.log.rfind("given up");
  ASSERT_NE(std::string::npos, given_up) << run.log;
  const std::size_t line_start = run.log.rfind('\n', given_up) + 1;
  const std::string line = run.log.substr(line_start, run.log.find('\n', given_up) - line_start);
  for (int i = 0; i < kGameFileSetSize; ++i) {
    EXPECT_NE(std::string::npos, line.find(GameFileName(i, MemberForm::kCopyTarget))) << line;
  }
  for (int p = 0; p < kPluginPairSize; ++p) EXPECT_NE(std::string::npos, line.find(PluginName(p))) << line;
}

}  // namespace
}  // namespace test
}  // namespace sv
