// Files that another program holds for a moment (a virus scanner, the search
// indexer or a sync tool opens a file right after it was written, renamed or
// created): each step that touches files, run through the retrying layer as
// the programs run, with one of its files held. Held for fewer tries than the
// bound, the launch ends exactly as a clean one, without a message; held for
// good, it ends exactly as a launch whose operation fails for any other
// reason, with the same message, only later.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/held_retry.h"
#include "common/launch_log.h"
#include "common/session.h"
#include "launcher/launch_flow.h"
#include "launcher/messages.h"
#include "stashswitch/stash_switch.h"
#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

enum class Start { kFirstLaunch, kRepeatLaunch, kStashSwitch };

// An installation with everything the steps touch: both plug-ins, saves,
// stashes, the mod's option file.
class Installation : public SandboxInstallation {
 public:
  explicit Installation(Start start) {
    AddPlayerFiles();
    if (start == Start::kRepeatLaunch) {
      FakeSystem first = System();
      first.decide = AnswerYes;
      first.game.runs_for_waits = 1;
      RunLauncher(first);
      // The game wrote the character since.
      WriteFile(folder.Mod("save/Hero.d2s"), "hero, later");
      SetModified(folder.Mod("save/Hero.d2s"), LocalMoment(2026, 12, 2));
    }
  }

  // Every file of the installation but the log, with its bytes; the game
  // folder's files also with their times, which the copies keep.
  std::map<std::string, FileState> State() const {
    std::map<std::string, FileState> state = Snapshot(folder.game);
    state.erase("ra300z/launcher.log");
    for (auto& [name, file] : state) {
      if (name.find('/') != std::string::npos) file.modified = 0;
    }
    return state;
  }
};

// What one run came to.
struct Outcome {
  std::vector<std::string> boxes;
  std::map<std::string, FileState> state;
  std::vector<std::uint32_t> pauses;
  std::string log;
};

// Runs the program from `start` through the retrying layer and its log, with
// the faults that `arrange` sets on the double.
Outcome RunFrom(Start start, const std::function<void(FakeSystem&)>& arrange) {
  Installation inst(start);
  FakeSystem& sys = inst.sys;
  sys.decide = AnswerYes;
  sys.game.runs_for_waits = 1;
  arrange(sys);
  LaunchLog log(sys, "launcher.log");
  Session system(sys, &log);
  if (start == Start::kStashSwitch) {
    RunStashSwitch(system);
  } else {
    RunLauncher(system);
  }
  return Outcome{sys.BoxTexts(), inst.State(), sys.pauses,
             Exists(inst.folder.Mod("launcher.log")) ? ReadFile(inst.folder.Mod("launcher.log")) : ""};
}

struct HeldCase {
  const char* step;
  Start start;
  const char* op;
  const char* file;  // the call's first or second path
  // The box a launch whose operation fails for good ends with; "" when that
  // failure passes without a message.
  std::string for_good;
  // The first of the matching calls that meets the hold (a file the step
  // touches more than once).
  int from_call = 1;
};

// The files in which two states differ, for a short failure message.
std::string Differences(const std::map<std::string, FileState>& a,
                        const std::map<std::string, FileState>& b) {
  std::string names;
  for (const auto& [name, file] : a) {
    auto it = b.find(name);
    if (it == b.end() || !(it->second == file)) names += " " + name;
  }
  for (const auto& [name, file] : b) {
    if (a.count(name) == 0) names += " +" + name;
  }
  return names.empty() ? "none" : names;
}

bool Matches(const HeldCase& c, const Call& call) {
  return call.op == c.op && (call.path == c.file || call.other == c.file);
}

// The calls of the case from its `from_call`th match on.
std::function<bool(const Call&)> Matcher(const HeldCase& c) {
  auto seen = std::make_shared<int>(0);
  return [&c, seen](const Call& call) { return Matches(c, call) && ++*seen >= c.from_call; };
}

// The most tries for which a file may be held and a launch still ride over
// it: waits of 25, 50, ... 275 ms, then 275 ms each, 4,950 ms in 23 waits.
constexpr int kLongestHeldTries = 23;

const HeldCase kCases[] = {
    {"backup", Start::kFirstLaunch, "CopyOver", ".\\backup\\D2Game.dll", messages::kBackupCopyError},
    {"backup, game program", Start::kFirstLaunch, "CopyOver", ".\\backup\\game.exe",
     messages::kBackupCopyError},
    {"plug-in backup", Start::kFirstLaunch, "CopyOver", ".\\backup\\PlugY.dll", messages::kPlugYCopyError},
    {"plug-in removal", Start::kFirstLaunch, "RemoveFile", "..\\D2Mod.dll", ""},
    {"switch-over", Start::kFirstLaunch, "RemoveFile", "..\\D2Game.dll", messages::kDeleteError},
    {"core copy", Start::kFirstLaunch, "CopyOver", ".\\Game.exe", messages::kCoreCopyError},
    {"freshness stamp", Start::kRepeatLaunch, "FileDateStamp", ".\\backup\\game.exe", ""},
    {"option file", Start::kFirstLaunch, "FileOpenForUpdate", "SV.ini", ""},
    {"save rotation, copy", Start::kRepeatLaunch, "CopyOver", ".\\save\\Hero.d2s", ""},
    {"save rotation, step down", Start::kRepeatLaunch, "MovePath", ".\\save\\backup\\Hero.d2s", ""},
    {"item-ratio file", Start::kFirstLaunch, "FileOpenForUpdate", ".\\Data\\Global\\Excel\\itemratio.txt", ""},
    {"item-ratio removal", Start::kFirstLaunch, "RemoveFile", ".\\Data\\Global\\Excel\\itemratio.txt", "", 2},
    {"rename", Start::kFirstLaunch, "MovePath", ".\\utility.dll", ""},
    {"rename back", Start::kFirstLaunch, "MovePath", ".\\utillty.dll", ""},
    {"interval store", Start::kFirstLaunch, "FileOpenForUpdate", ".\\data\\global\\excel\\monpic.bin", ""},
    {"restore", Start::kFirstLaunch, "CopyOver", ".\\backup\\D2Game.dll", ""},
    {"restore, game program", Start::kRepeatLaunch, "CopyOver", ".\\backup\\Game.exe",
     messages::RestoreCopyError(1)},
    {"stash switch", Start::kStashSwitch, "MovePath", "save\\_LOD_SharedStashSave_1.sss", stash::kRenameFailed},
};

std::string Describe(const HeldCase& c, const char* how) {
  return std::string(c.step) + ": " + c.op + " " + c.file + ", " + how;
}

TEST(HeldFile, AFileHeldForAMomentIsRiddenOverInEveryStep) {
  const Outcome clean[] = {RunFrom(Start::kFirstLaunch, [](FakeSystem&) {}),
                       RunFrom(Start::kRepeatLaunch, [](FakeSystem&) {}),
                       RunFrom(Start::kStashSwitch, [](FakeSystem&) {})};
  for (const HeldCase& c : kCases) {
    const Outcome& expected = clean[static_cast<int>(c.start)];
    EXPECT_TRUE(expected.pauses.empty()) << c.step;
    // Held for one try, and for every try but the last that a launch's
    // futile allowance allows one operation (4.95 s of waits); copies ridden
    // over inside (the Windows copy) and retried whole.
    for (int tries : {1, kLongestHeldTries}) {
      for (bool inside : {true, false}) {
        const std::string how = "held for " + std::to_string(tries) + " tries" +
                                (inside ? "" : ", copies retried whole");
        Outcome run = RunFrom(c.start, [&](FakeSystem& sys) {
          sys.copy_retries_inside = inside;
          sys.held.push_back(HeldFile{Matcher(c), tries});
        });
        EXPECT_EQ(expected.boxes, run.boxes) << Describe(c, how.c_str());
        EXPECT_TRUE(expected.state == run.state)
            << Describe(c, how.c_str()) << "; differ:" << Differences(expected.state, run.state);
        // The hold was met, and waited out in growing steps.
        ASSERT_EQ(static_cast<std::size_t>(tries), run.pauses.size()) << Describe(c, how.c_str());
        for (int i = 0; i < tries; ++i) EXPECT_EQ(HeldRetry::Wait(i + 1), run.pauses[i]);
        EXPECT_NE(std::string::npos, run.log.find(std::string(c.op) + " ")) << Describe(c, how.c_str());
        EXPECT_NE(std::string::npos, run.log.find(", succeeded")) << Describe(c, how.c_str()) << "\n" << run.log;
      }
    }
  }
}

TEST(HeldFile, AFileHeldForGoodEndsAsAnyFailureDoesAfterABoundedWait) {
  for (const HeldCase& c : kCases) {
    Outcome failed = RunFrom(c.start, [&](FakeSystem& sys) {
      sys.fail_when = Matcher(c);
      sys.fail_error = OsError{kErrorGenFailure, false};
    });
    EXPECT_TRUE(failed.pauses.empty()) << c.step;
    if (!c.for_good.empty()) {
      ASSERT_FALSE(failed.boxes.empty()) << c.step;
      EXPECT_EQ(c.for_good, failed.boxes.back()) << c.step;
    }
    for (bool inside : {true, false}) {
      Outcome held = RunFrom(c.start, [&](FakeSystem& sys) {
        sys.copy_retries_inside = inside;
        sys.held.push_back(HeldFile{Matcher(c), 1000000});
      });
      EXPECT_EQ(failed.boxes, held.boxes) << Describe(c, "held for good");
      EXPECT_TRUE(failed.state == held.state)
          << Describe(c, "held for good") << "; differ:" << Differences(failed.state, held.state);
      // Each operation waits in growing steps, at most a launch's futile
      // allowance, or in the put-back of the originals (the restore after
      // the game) its own bound, the longer one.
      ASSERT_FALSE(held.pauses.empty()) << c.step;
      const std::uint32_t bound = HeldAllowance::kPutBackOperationMs;
      std::uint32_t run_of_waits = 0;
      int waits = 0;
      for (std::size_t i = 0; i < held.pauses.size(); ++i) {
        // A pause that is not the next wait of an operation (the put-back's
        // between two passes) ends the run.
        if (held.pauses[i] != HeldRetry::Wait(waits + 1)) {
          run_of_waits = 0;
          waits = 0;
          if (held.pauses[i] != HeldRetry::Wait(1)) continue;
        }
        ++waits;
        run_of_waits += held.pauses[i];
        EXPECT_LE(run_of_waits, bound) << c.step;
      }
      EXPECT_NE(std::string::npos, held.log.find("still failing")) << held.log;
      EXPECT_NE(std::string::npos, held.log.find(" failed: error 32: ")) << held.log;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace sv
