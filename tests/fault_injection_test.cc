// Nothing the player owns is ever lost. Each scenario runs again and again
// with its Nth platform operation failing once (transient), failing with
// every later one (persistent: a pulled drive), or with the program stopped
// dead after it (a crash); and with its Nth copy killed half way (leaving
// what a killed copy leaves), or with the disk full from its Nth copy on
// (copies fail part way, deletes and renames still work). N runs 1, 2, ...
// until the scenario runs clean. After every run the invariants are checked,
// then a player who answers Yes to every question launches again, and then
// one more clean launch must put the game folder back exactly as the backup
// that comes back after the game holds it, with no partial copy left
// anywhere. The programs run through the retrying layer with its log, as
// they are shipped; in one more mode the Nth operation meets a file held
// for a moment, and the run must end exactly as the clean run.
//
// The invariant: every version of every file the player had in the game
// folder, the backup (and its kept files) and the save folder exists whole
// somewhere afterwards: in the game folder, the backup, the kept folder or
// the save generations. Every save generation is checked: each stays whole,
// the generations keep their order, and the oldest goes only once the save
// that replaces it is among them.
#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>

#include "common/launch_log.h"
#include "common/program.h"
#include "common/retrying_system.h"
#include "launcher/game_watch.h"
#include "launcher/kept_files.h"
#include "launcher/launch_flow.h"
#include "launcher/messages.h"
#include "stashswitch/stash_switch.h"
#include "tests/launcher_fixture.h"

#include <gtest/gtest.h>

namespace sv {
namespace test {
namespace {

enum class Mode { kTransient, kPersistent, kCrash, kCrashInCopy, kDiskFull, kHeld };
// Tries a file held for a moment refuses in kHeld mode: fewer than the bound.
constexpr int kHeldTries = 3;
const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kHeld: return "held";
    case Mode::kTransient: return "transient";
    case Mode::kPersistent: return "persistent";
    case Mode::kCrash: return "crash";
    case Mode::kCrashInCopy: return "crash in copy";
    case Mode::kDiskFull: return "disk full";
  }
  return "";
}
// The modes whose N counts copies rather than operations.
bool CountsCopies(Mode mode) { return mode == Mode::kCrashInCopy || mode == Mode::kDiskFull; }

// Every partial copy left anywhere below `folder`.
std::vector<std::string> PartialCopies(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::string suffix = kCopyTempSuffix;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(it->path().lexically_relative(folder).string());
    }
  }
  return found;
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

// The state of every file directly in `folder`, by name in lower case.
std::map<std::string, FileState> StatesByLowerName(const fs::path& folder) {
  std::map<std::string, FileState> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) {
      files[LowerCase(entry.path().filename().string())] =
          FileState{ReadFile(entry.path()), Modified(entry.path())};
    }
  }
  return files;
}

bool IsStash(const std::string& name) { return LowerCase(name).find(".sss") != std::string::npos; }

int AnswerYes(const std::string&, int buttons) { return buttons == MB_OK ? IDOK : IDYES; }

// Runs a program as it is shipped: through the retrying layer and its log.
void Shipped(FakeSystem& sys, void (*program)(System&)) {
  LaunchLog log(sys, kLaunchLogName);
  RetryingSystem system(sys, &log);
  program(system);
}

// Every file of the sandbox but the log, with its bytes.
std::map<std::string, std::string> AllFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& [name, state] : Snapshot(folder)) {
    if (fs::path(name).filename() != kLaunchLogName) files[name] = state.bytes;
  }
  return files;
}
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
  // The restore's message, whatever its count.
  const std::size_t digits = text.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string::npos && digits < 10 &&
         text == messages::RestoreCopyError(std::stoi(text.substr(0, digits)));
}

// A sandbox installation with everything the player owns: the LoD files,
// both plug-ins, characters, a .d2x file and both shared stashes.
class Installation : public SandboxInstallation {
 public:
  Installation() {
    AddPlayerFiles();
    originals_ = FilesByLowerName(folder.game);
  }

  // A game-folder file under the name it has now, which a restore may have
  // spelt anew.
  fs::path GameFile(const std::string& name) const {
    fs::path file = folder.Game(name);
    for (const auto& entry : fs::directory_iterator(folder.game)) {
      if (LowerCase(entry.path().filename().string()) == LowerCase(name)) file = entry.path();
    }
    return file;
  }

  // The player (or another mod) changes game-folder files: new bytes, a new
  // date. With `to_keep` the player then keeps this installation (answers
  // Yes to an update); without, what comes back after the game is the
  // backup's copy, and the changed files must survive as kept files.
  void Change(const std::vector<const char*>& names, const std::string& how, bool to_keep) {
    for (const char* name : names) {
      const fs::path file = GameFile(name);
      WriteFile(file, how + name);
      SetModified(file, LocalMoment(2026, 11, 20));
    }
    if (to_keep) {
      originals_ = FilesByLowerName(folder.game);
    } else {
      restores_backup_ = true;
    }
  }

  // The player patches LoD: a new game program and two new libraries, with
  // new dates. From now on this installation is the one to keep.
  void Patch() { Change({"Game.exe", "Storm.dll", "D2Game.dll"}, "patched ", true); }

  // A whole launch whose game ends by itself after one look at the windows.
  void Launch(FakeSystem& sys) {
    sys.game.runs_for_waits = 1;
    Shipped(sys, RunLauncher);
  }

  // Takes note of every version the player has now: the files of the game
  // folder, of the backup and its kept folder, and every save with its
  // generations.
  void Record() {
    versions_.clear();
    for (const fs::path& where : {folder.game, folder.mod / "backup", folder.mod / "backup" / "kept"}) {
      for (const auto& [name, state] : StatesByLowerName(where)) versions_.push_back({name, state});
    }
    histories_.clear();
    const auto generations = StatesByLowerName(folder.mod / "save" / "backup");
    for (const auto& [name, state] : StatesByLowerName(folder.mod / "save")) {
      SaveHistory history{name, state, {}};
      for (const char* suffix : {"", ".000", ".001"}) {
        auto it = generations.find(name + suffix);
        if (it != generations.end()) history.generations.push_back(it->second);
      }
      histories_.push_back(history);
    }
  }

  // Every version recorded is whole somewhere: under its own name in the
  // game folder, the backup, the kept folder or the mod folder (the mod's
  // own files left in the game folder), or in the kept folder under the
  // name of its version. Every save is in the save folder (a stash under any
  // stash name, after a switch) or among its generations, and every
  // generation as the save-rotation check below says.
  ::testing::AssertionResult NothingLost() const {
    const auto game = StatesByLowerName(folder.game);
    const auto backup = StatesByLowerName(folder.mod / "backup");
    const auto kept = StatesByLowerName(folder.mod / "backup" / "kept");
    const auto mod = StatesByLowerName(folder.mod);
    auto holds = [](const std::map<std::string, FileState>& files, const std::string& name,
                    const FileState& state) {
      auto it = files.find(name);
      return it != files.end() && it->second == state;
    };
    for (const Version& v : versions_) {
      const std::string kept_name = LowerCase(
          KeptName(v.name, v.state.modified, static_cast<std::int64_t>(v.state.bytes.size())));
      if (holds(game, v.name, v.state) || holds(backup, v.name, v.state) || holds(kept, v.name, v.state) ||
          holds(mod, v.name, v.state) || holds(kept, kept_name, v.state)) {
        continue;
      }
      return ::testing::AssertionFailure() << "the version of " << v.name << " of " << v.state.modified
                                           << " (" << v.state.bytes << ") is lost";
    }
    const auto save = StatesByLowerName(folder.mod / "save");
    const auto generations = StatesByLowerName(folder.mod / "save" / "backup");
    for (const SaveHistory& h : histories_) {
      ::testing::AssertionResult result = h.Check(save, generations);
      if (!result) return result;
    }
    return ::testing::AssertionSuccess();
  }

  // After a clean launch: the game folder as the player last backed it up,
  // or, once the player chose the backup's older copies, the game folder
  // holding the backup's copy of each of its files and nothing else changed.
  ::testing::AssertionResult GameFolderAsItWas() const {
    const auto game = FilesByLowerName(folder.game);
    if (!restores_backup_) {
      if (game == originals_) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the game folder is not as it was";
    }
    auto expected = originals_;
    for (const auto& [name, bytes] : FilesByLowerName(folder.mod / "backup")) expected[name] = bytes;
    if (game == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the game folder does not hold the backup's files";
  }

 private:
  std::map<std::string, std::string> originals_;
  bool restores_backup_ = false;

  struct Version {
    std::string name;  // lower case
    FileState state;
  };
  std::vector<Version> versions_;

  // A save file and its generations, newest first, as recorded.
  struct SaveHistory {
    std::string name;  // lower case
    FileState save;
    std::vector<FileState> generations;

    // Afterwards the save is whole in the save folder or among its
    // generations; the generations, with a copy waiting and one set aside,
    // hold recorded versions in their order, newest first; and every recorded
    // generation is among them, but the oldest of three once the save is
    // among them too, as a rotation that moved them all down has dropped it.
    ::testing::AssertionResult Check(const std::map<std::string, FileState>& save_folder,
                                     const std::map<std::string, FileState>& backups) const {
      std::vector<FileState> now;
      for (const char* suffix : {".new", "", ".000", ".001", ".old"}) {
        auto it = backups.find(name + suffix);
        if (it != backups.end()) now.push_back(it->second);
      }
      auto among = [&now](const FileState& state) {
        return std::find(now.begin(), now.end(), state) != now.end();
      };
      bool saved = among(save);
      for (const auto& [other, state] : save_folder) {
        saved |= (other == name || (IsStash(name) && IsStash(other))) && state == save;
      }
      if (!saved) return ::testing::AssertionFailure() << "save " << name << " lost";
      const bool rotated = among(save) && (generations.empty() || !(save == generations[0]));
      for (std::size_t g = 0; g < generations.size(); ++g) {
        if (g == 2 && rotated) break;
        if (!among(generations[g])) {
          return ::testing::AssertionFailure() << "generation " << g << " of " << name << " lost";
        }
      }
      std::vector<FileState> recorded = {save};
      recorded.insert(recorded.end(), generations.begin(), generations.end());
      std::size_t next = 0;
      for (const FileState& state : now) {
        while (next < recorded.size() && !(recorded[next] == state)) ++next;
        if (next == recorded.size()) {
          return ::testing::AssertionFailure() << "the generations of " << name << " are out of order";
        }
      }
      return ::testing::AssertionSuccess();
    }
  };
  std::vector<SaveHistory> histories_;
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

void FirstLaunch(Installation& inst) {
  FakeSystem first = inst.System();
  first.decide = AnswerYes;
  inst.Launch(first);
}

// After a first launch, a character and the primary stash with three
// generations each, and changed by the game since.
void ThreeGenerations(Installation& inst) {
  FirstLaunch(inst);
  for (const std::string name : {"Hero.d2s", "_LOD_SharedStashSave.sss"}) {
    for (const auto& [suffix, day] : {std::pair<const char*, int>{"", 3}, {".000", 2}, {".001", 1}}) {
      const fs::path generation = inst.folder.Mod("save/backup/" + name + suffix);
      WriteFile(generation, name + " of day " + std::to_string(day));
      SetModified(generation, LocalMoment(2026, 11, day));
    }
    WriteFile(inst.folder.Mod("save/" + name), name + " now");
    SetModified(inst.folder.Mod("save/" + name), LocalMoment(2026, 12, 9));
  }
}

// Another program holds `path` open for the whole launch: it can be neither
// renamed, deleted nor replaced, nor copied to.
void Hold(FakeSystem& sys, const std::string& path) {
  sys.fail_when = [path](const Call& call) {
    return (call.op == "MovePath" || call.op == "RemoveFile" || call.op == "CopyOver" ||
            call.op == "ClearReadOnly") &&
           (call.path == path || call.other == path);
  };
}

std::vector<Scenario> Scenarios() {
  return {
      {"first launch, whole cycle", [](Installation&) {},
       [](Installation& inst, FakeSystem& sys) { inst.Launch(sys); }},
      {"repeat launch",
       [](Installation& inst) {
         FirstLaunch(inst);
         // The game wrote a character since.
         WriteFile(inst.folder.Mod("save/Hero.d2s"), "hero");
         SetModified(inst.folder.Mod("save/Hero.d2s"), LocalMoment(2026, 12, 2));
       },
       [](Installation& inst, FakeSystem& sys) { inst.Launch(sys); }},
      {"launch after an interrupted one", StartSwitchedOver,
       [](Installation& inst, FakeSystem& sys) { inst.Launch(sys); }},
      {"update after a patch, Yes",
       [](Installation& inst) {
         FirstLaunch(inst);
         inst.Patch();
       },
       [](Installation& inst, FakeSystem& sys) { inst.Launch(sys); }},
      {"a game file held open",
       [](Installation&) {},
       [](Installation& inst, FakeSystem& sys) {
         // Another program holds D2Game.dll open: it can be neither deleted
         // nor replaced while this launch runs.
         sys.fail_when = [](const Call& call) {
           return (call.op == "RemoveFile" && call.path == "..\\D2Game.dll") ||
                  (call.op == "CopyOver" && call.other == "..\\D2Game.dll");
         };
         inst.Launch(sys);
       }},
      {"members changed, same game program",
       [](Installation& inst) {
         FirstLaunch(inst);
         inst.Change({"Patch_D2.mpq", "D2Gfx.dll"}, "another mod's ", false);
       },
       [](Installation& inst, FakeSystem& sys) { inst.Launch(sys); }},
      {"a patch, No to every update",
       [](Installation& inst) {
         FirstLaunch(inst);
         inst.Change({"Game.exe", "Storm.dll", "D2Game.dll", "PlugY.dll"}, "patched ", false);
       },
       [](Installation& inst, FakeSystem& sys) {
         sys.decide = AnswerKeepBackup;
         inst.Launch(sys);
       }},
      {"a first backup over an old, incomplete one",
       [](Installation& inst) {
         for (const std::string& name : kGameFiles) {
           if (name == "D2Lang.dll") continue;
           const fs::path file = inst.folder.Backup(name == "Game.exe" ? "game.exe" : name);
           WriteFile(file, "old " + name);
           SetModified(file, LocalMoment(2001, 6, 29));
         }
       },
       [](Installation& inst, FakeSystem& sys) { inst.Launch(sys); }},
      {"a game folder lacking its program and a library",
       [](Installation& inst) {
         FirstLaunch(inst);
         inst.Change({"Game.exe", "Storm.dll", "D2Game.dll"}, "patched ", false);
         fs::remove(inst.GameFile("game.exe"));
         fs::remove(inst.GameFile("D2Lang.dll"));
       },
       // Yes cannot back up a folder that lacks members; No switches over.
       [](Installation& inst, FakeSystem& sys) {
         sys.decide = AnswerKeepBackup;
         inst.Launch(sys);
       }},
      {"three save generations, saves changed", ThreeGenerations,
       [](Installation& inst, FakeSystem& sys) { inst.Launch(sys); }},
      {"the oldest save generation held", ThreeGenerations,
       [](Installation& inst, FakeSystem& sys) {
         Hold(sys, ".\\save\\backup\\Hero.d2s.001");
         inst.Launch(sys);
       }},
      {"the middle save generation held", ThreeGenerations,
       [](Installation& inst, FakeSystem& sys) {
         Hold(sys, ".\\save\\backup\\_LOD_SharedStashSave.sss.000");
         inst.Launch(sys);
       }},
      {"stash switch to the secondary", [](Installation&) {},
       [](Installation&, FakeSystem& sys) { Shipped(sys, RunStashSwitch); }, false},
      {"stash switch to the primary",
       [](Installation& inst) {
         fs::rename(inst.folder.Mod("save/_LOD_SharedStashSave_1.sss"),
                    inst.folder.Mod("save/_LOD_SharedStashSave_2.sss"));
       },
       [](Installation&, FakeSystem& sys) { Shipped(sys, RunStashSwitch); }, false},
  };
}


// What one run came to: whether every check held, and how many operations
// and copies it made.
struct RunResult {
  bool ok = true;
  int operations = 0;
  int copies = 0;
  std::vector<std::string> boxes;
  std::map<std::string, std::string> files;
};

// Runs one scenario with the Nth operation (or copy) failing in `mode`;
// a held run must end as `clean` did.
RunResult RunOnce(const Scenario& scenario, Mode mode, int n, const RunResult* clean = nullptr) {
  Installation inst;
  scenario.before(inst);
  inst.Record();
  FakeSystem sys = inst.System();
  sys.decide = AnswerYes;
  if (mode == Mode::kHeld) {
    sys.hold_call = n;
    sys.hold_attempts = kHeldTries;
  }
  if (mode == Mode::kTransient) sys.fail_call = n;
  if (mode == Mode::kPersistent) sys.fail_from_call = n;
  if (mode == Mode::kCrash) sys.crash_after_call = n;
  if (mode == Mode::kCrashInCopy) sys.crash_in_copy = n;
  if (mode == Mode::kDiskFull) sys.disk_full_from_copy = n;
  scenario.run(inst, sys);
  std::string what = "past the end";
  if (CountsCopies(mode)) {
    const std::vector<Call> copies = sys.CallsOf("CopyOver");
    if (n <= static_cast<int>(copies.size())) what = "CopyOver " + copies[n - 1].path + " " + copies[n - 1].other;
  } else if (n <= static_cast<int>(sys.calls.size())) {
    what = sys.calls[n - 1].op + " " + sys.calls[n - 1].path;
  }
  const std::string where = std::string(scenario.name) + ", " + ModeName(mode) + " at " +
                            (CountsCopies(mode) ? "copy " : "operation ") + std::to_string(n) +
                            " (" + what + ")";
  bool ok = true;
  auto check = [&](::testing::AssertionResult result, const char* when) {
    EXPECT_TRUE(result) << where << ", " << when;
    ok = ok && result;
  };
  check(inst.NothingLost(), "after the run");
  check(AtMostOneFailureMessage(sys), "after the run");
  RunResult result{true, static_cast<int>(sys.calls.size()), sys.copies, sys.BoxTexts(),
                   AllFiles(inst.folder.game)};
  if (clean != nullptr) {
    check(::testing::AssertionResult(result.boxes == clean->boxes) << "other boxes than a clean run",
          "after the run");
    check(::testing::AssertionResult(result.files == clean->files) << "other files than a clean run",
          "after the run");
  }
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
    const std::vector<std::string> partial = PartialCopies(inst.folder.game);
    check(::testing::AssertionResult(partial.empty())
              << "partial copies left: " << (partial.empty() ? "" : partial.front()),
          "after a clean launch");
    for (const Box& box : clean.boxes) {
      check(::testing::AssertionResult(!IsFailureMessage(box.text)) << box.text, "in a clean launch");
    }
  }
  result.ok = ok;
  return result;
}

void RunScenarioInEveryMode(const Scenario& scenario) {
  const RunResult clean = RunOnce(scenario, Mode::kHeld, 0);
  for (Mode mode : {Mode::kTransient, Mode::kPersistent, Mode::kCrash, Mode::kCrashInCopy,
                    Mode::kDiskFull, Mode::kHeld}) {
    int runs = 0;
    RunResult last;
    for (int n = 1;; ++n) {
      last = RunOnce(scenario, mode, n, mode == Mode::kHeld ? &clean : nullptr);
      ++runs;
      if (!last.ok) break;  // reported; one failure per scenario and mode is enough
      // The run never reached operation (or copy) n: it ran clean.
      if (n > (CountsCopies(mode) ? last.copies : last.operations)) break;
    }
    std::printf("[ figures  ] %-28s %-13s %4d runs; the last, with nothing failing, made %d operations, %d copies\n",
                scenario.name, ModeName(mode), runs, last.operations, last.copies);
  }
}

// Shown by name in a failing test's output.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// The test's name: the scenario's, with every character that is not a letter
// or a digit as "_". Two scenarios of one name would stop the suite.
std::string TestName(const ::testing::TestParamInfo<Scenario>& info) {
  std::string id;
  for (char c : std::string(info.param.name)) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return id;
}

class FaultInjection : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultInjection, NothingIsLostWhateverOperationFails) { RunScenarioInEveryMode(GetParam()); }

// Every scenario of the table, each a test of its own.
INSTANTIATE_TEST_SUITE_P(Scenarios, FaultInjection, ::testing::ValuesIn(Scenarios()), TestName);

}  // namespace
}  // namespace test
}  // namespace sv
