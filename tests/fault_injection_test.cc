// Nothing the player owns is ever lost. Each scenario runs again and again
// with its Nth platform operation failing once (transient), failing with
// every later one (persistent: a full disk, a pulled drive), or with the
// program stopped dead after it (a crash), for N = 1, 2, ... until the
// scenario runs clean. After every run the invariants are checked, then a
// player who answers Yes to every question launches again, and then one more
// clean launch must put the game folder back exactly as it was.
#include <algorithm>
#include <cctype>
#include <set>

#include "launcher/game_watch.h"
#include "launcher/launch_flow.h"
#include "launcher/messages.h"
#include "stashswitch/stash_switch.h"
#include "tests/fake_system.h"
#include "tests/game_folder.h"

#include <gtest/gtest.h>

namespace sv {
namespace test {
namespace {

enum class Mode { kTransient, kPersistent, kCrash };
const char* ModeName(Mode mode) {
  return mode == Mode::kTransient ? "transient" : mode == Mode::kPersistent ? "persistent" : "crash";
}

// The bytes of every file directly in `folder`, by name in lower case.
std::map<std::string, std::string> FilesByLowerName(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files[LowerCase(entry.path().filename().string())] = ReadFile(entry.path());
  }
  return files;
}

int AnswerYes(const std::string&, int buttons) { return buttons == MB_OK ? IDOK : IDYES; }
// A player who wants the originals back: Yes to the welcome, No to updates.
int AnswerKeepBackup(const std::string& text, int buttons) {
  if (buttons == MB_OK) return IDOK;
  return text == messages::kWelcome || text == messages::kSecondInstanceQuestion ? IDYES : IDNO;
}

bool IsFailureMessage(const std::string& text) {
  static const std::set<std::string> kFailures = {
      messages::kModGameMissing, messages::kModFilesMissing, messages::kNotUnderGameFolder,
      messages::kBackupCopyError, messages::kPlugYCopyError,  messages::kD2ModCopyError,
      messages::kDeleteError,     messages::kCoreCopyError,   messages::kGameStartError,
      stash::kRenameFailed};
  if (kFailures.count(text)) return true;
  const std::string restore = "File copy error.\rCan't restore the original files.";
  std::size_t digits = text.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string::npos && text.substr(digits) == restore;
}

// A sandbox installation with everything the player owns: the LoD files,
// both plug-ins, characters, a .d2x file and both shared stashes.
class Installation {
 private:
  TempFolder temp_;

 public:
  Installation() : folder(temp_.path()) {
    folder.AddPlugins(true, true);
    const std::pair<const char*, const char*> saves[] = {
        {"Hero.d2s", "hero"}, {"Hero.d2x", "hero items"}, {"Mage.d2s", "mage"},
        {"_LOD_SharedStashSave.sss", "stash P"}, {"_LOD_SharedStashSave_1.sss", "stash S"}};
    for (const auto& [name, bytes] : saves) {
      WriteFile(folder.Mod(std::string("save/") + name), bytes);
      SetModified(folder.Mod(std::string("save/") + name), LocalMoment(2026, 12, 1));
      saves_[name] = bytes;
    }
    WriteFile(folder.Mod("SV.ini"), "UseCharacterAuraGraphics=1\r\nAlwaysRegenMapInSP=0\r\n");
    originals_ = FilesByLowerName(folder.game);
  }

  FakeSystem System() const { return FakeSystem(folder.mod.string()); }

  // A whole launch whose game ends by itself after one look at the windows.
  void Launch(FakeSystem& sys) {
    sys.game.runs_for_waits = 1;
    RunLauncher(sys);
  }

  // Every original is in the game folder or in the backup, byte for byte;
  // every save is in the save folder or among its backups; no stash is lost.
  ::testing::AssertionResult NothingLost() const {
    auto game = FilesByLowerName(folder.game);
    auto backup = FilesByLowerName(folder.mod / "backup");
    for (const auto& [name, bytes] : originals_) {
      bool kept = (game.count(name) && game[name] == bytes) || (backup.count(name) && backup[name] == bytes);
      if (!kept) return ::testing::AssertionFailure() << "original " << name << " lost";
    }
    auto save = FilesByLowerName(folder.mod / "save");
    auto kept_saves = FilesByLowerName(folder.mod / "save" / "backup");
    for (const auto& [name, bytes] : saves_) {
      bool kept = false;
      if (name.find(".sss") != std::string::npos) {
        // A switch may have moved a stash under another of the stash names.
        for (const auto& [other, other_bytes] : save) kept |= other_bytes == bytes;
      }
      for (const std::string suffix : {"", ".000", ".001"}) {
        std::string key = LowerCase(name) + suffix;
        kept |= (suffix.empty() && save.count(key) && save[key] == bytes) ||
                (kept_saves.count(key) && kept_saves[key] == bytes);
      }
      if (!kept) return ::testing::AssertionFailure() << "save " << name << " lost";
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult GameFolderAsItWas() const {
    if (FilesByLowerName(folder.game) == originals_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the game folder is not as it was";
  }

  GameFolder folder;

 private:
  std::map<std::string, std::string> originals_;
  std::map<std::string, std::string> saves_;
};

::testing::AssertionResult AtMostOneFailureMessage(const FakeSystem& sys) {
  int failures = 0;
  std::string shown;
  for (const Box& box : sys.boxes) {
    if (IsFailureMessage(box.text)) {
      ++failures;
      shown += "[" + box.text + "] ";
    }
  }
  if (failures <= 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failures << " failure messages: " << shown;
}

struct Scenario {
  const char* name;
  std::function<void(Installation&)> before;  // the state the run starts from
  std::function<void(Installation&, FakeSystem&)> run;
  bool launcher = true;  // a launcher scenario is followed by launches that must restore
};

void StartSwitchedOver(Installation& inst) {
  // A launch whose restore never ran: a window kept the title "Diablo II".
  FakeSystem first = inst.System();
  first.decide = AnswerYes;
  first.on_game_wait = [&first](int) { first.windows = {{"Diablo II"}}; };
  RunLauncher(first);
}

std::vector<Scenario> Scenarios() {
  return {
      {"first launch, whole cycle", [](Installation&) {},
       [](Installation& inst, FakeSystem& sys) { inst.Launch(sys); }},
      {"repeat launch",
       [](Installation& inst) {
         FakeSystem first = inst.System();
         first.decide = AnswerYes;
         inst.Launch(first);
         // The game wrote a character since.
         WriteFile(inst.folder.Mod("save/Hero.d2s"), "hero");
         SetModified(inst.folder.Mod("save/Hero.d2s"), LocalMoment(2026, 12, 2));
       },
       [](Installation& inst, FakeSystem& sys) { inst.Launch(sys); }},
      {"launch after an interrupted one", StartSwitchedOver,
       [](Installation& inst, FakeSystem& sys) { inst.Launch(sys); }},
      {"stash switch to the secondary", [](Installation&) {},
       [](Installation&, FakeSystem& sys) { RunStashSwitch(sys); }, false},
      {"stash switch to the primary",
       [](Installation& inst) {
         fs::rename(inst.folder.Mod("save/_LOD_SharedStashSave_1.sss"),
                    inst.folder.Mod("save/_LOD_SharedStashSave_2.sss"));
       },
       [](Installation&, FakeSystem& sys) { RunStashSwitch(sys); }, false},
  };
}


// Runs one scenario with the Nth operation failing in `mode`; returns the
// number of operations the run made, or 0 when a check failed.
int RunOnce(const Scenario& scenario, Mode mode, int n) {
  Installation inst;
  scenario.before(inst);
  FakeSystem sys = inst.System();
  sys.decide = AnswerYes;
  if (mode == Mode::kTransient) sys.fail_call = n;
  if (mode == Mode::kPersistent) sys.fail_from_call = n;
  if (mode == Mode::kCrash) sys.crash_after_call = n;
  scenario.run(inst, sys);
  const std::string where = std::string(scenario.name) + ", " + ModeName(mode) + " at operation " +
                            std::to_string(n) + " (" +
                            (n <= static_cast<int>(sys.calls.size())
                                 ? sys.calls[n - 1].op + " " + sys.calls[n - 1].path
                                 : std::string("past the end")) +
                            ")";
  bool ok = true;
  auto check = [&](::testing::AssertionResult result, const char* when) {
    EXPECT_TRUE(result) << where << ", " << when;
    ok = ok && result;
  };
  check(inst.NothingLost(), "after the run");
  check(AtMostOneFailureMessage(sys), "after the run");
  if (scenario.launcher) {
    // A player who says Yes to everything, then one who wants the originals.
    FakeSystem eager = inst.System();
    eager.decide = AnswerYes;
    inst.Launch(eager);
    check(inst.NothingLost(), "after a launch answered Yes");
    check(AtMostOneFailureMessage(eager), "in the launch answered Yes");
    FakeSystem clean = inst.System();
    clean.decide = AnswerKeepBackup;
    inst.Launch(clean);
    check(inst.NothingLost(), "after a clean launch");
    check(inst.GameFolderAsItWas(), "after a clean launch");
    for (const Box& box : clean.boxes) {
      check(::testing::AssertionResult(!IsFailureMessage(box.text)) << box.text, "in a clean launch");
    }
  }
  return ok ? static_cast<int>(sys.calls.size()) : 0;
}

void RunScenarioInEveryMode(const Scenario& scenario) {
  for (Mode mode : {Mode::kTransient, Mode::kPersistent, Mode::kCrash}) {
    int runs = 0, operations = 0;
    for (int n = 1;; ++n) {
      operations = RunOnce(scenario, mode, n);
      ++runs;
      if (operations == 0) break;  // reported; one failure per scenario and mode is enough
      if (n > operations) break;   // the run never reached operation n: it ran clean
    }
    std::printf("[ figures  ] %-34s %-10s %4d runs; the last, with nothing failing, made %d operations\n",
                scenario.name, ModeName(mode), runs, operations);
  }
}

class FaultInjection : public ::testing::TestWithParam<int> {};

TEST_P(FaultInjection, NothingIsLostWhateverOperationFails) {
  RunScenarioInEveryMode(Scenarios()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultInjection, ::testing::Range(0, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = Scenarios()[info.param].name;
                           std::string id;
                           for (char c : name) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return id;
                         });

}  // namespace
}  // namespace test
}  // namespace sv
