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
// The runs work on the installation in memory (the fuzzers' MemorySystem,
// which the contract tests hold to the platform's contract, under the test
// double); each scenario's clean run runs once more, whole, on real files
// through the host's own services, and must end as it did in memory.
//
// The invariant: every version of every file the player had in the game
// folder, the backup (and its kept files) and the save folder exists whole
// somewhere afterwards: in the game folder, the backup, the kept folder or
// the save generations. Every save generation is checked: each stays whole,
// the generations keep their order, and the oldest goes only once the save
// that replaces it is among them.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <set>

#include "common/launch_log.h"
#include "common/program.h"
#include "common/services.h"
#include "common/session.h"
#include "launcher/game_watch.h"
#include "launcher/kept_files.h"
#include "launcher/launch_flow.h"
#include "launcher/messages.h"
#include "launcher/paths.h"
#include "launcher/watch_interval.h"
#include "stashswitch/stash_switch.h"
#include "tests/fuzz/memory_system.h"
#include "tests/launcher_fixture.h"
#include "tests/memory_files.h"
#include "tests/power_cut_disk.h"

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

// The installation's folders in the store, from its top, and the working
// folder of the programs (the mod folder), from which the test's own paths
// start as well.
constexpr char kTop[] = "\\";
constexpr char kModFolder[] = "\\Diablo II\\ra300z";
constexpr char kGameFolder[] = "..";

// Every partial copy left anywhere below `folder`.
std::vector<std::string> PartialCopies(const fuzz::MemorySystem& files, const std::string& folder) {
  std::vector<std::string> found;
  const std::string suffix = kCopyTempSuffix;
  for (const auto& file : files.FilesBelow(folder)) {
    const std::string& name = file.path;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(name);
    }
  }
  return found;
}

// The state of every file directly in `folder`, by name in lower case.
std::map<std::string, FileState> StatesByLowerName(const fuzz::MemorySystem& files, const std::string& folder) {
  std::map<std::string, FileState> states;
  for (const auto& file : files.FilesBelow(folder, false)) {
    states[LowerCase(file.path)] = FileState{file.bytes, file.time};
  }
  return states;
}

// The bytes of every file directly in `folder`, by name in lower case.
std::map<std::string, std::string> FilesByLowerName(const fuzz::MemorySystem& files, const std::string& folder) {
  std::map<std::string, std::string> bytes;
  for (const auto& [name, state] : StatesByLowerName(files, folder)) bytes[name] = state.bytes;
  return bytes;
}

bool IsStash(const std::string& name) { return LowerCase(name).find(".sss") != std::string::npos; }

// Runs a program as it is shipped: through the retrying layer and its log.
void Shipped(FakeSystem& sys, void (*program)(Session&)) {
  LaunchLog log(sys, kLaunchLogName, LaunchLog::Start::kOnceOpened);
  Session system(sys, &log);
  program(system);
}

// Every file below `folder` but the log, by its path in lower case, with its
// bytes.
std::map<std::string, std::string> AllFiles(const fuzz::MemorySystem& files, const std::string& folder) {
  std::map<std::string, std::string> found;
  const std::string log = LowerCase(kLaunchLogName);
  for (const auto& file : files.FilesBelow(folder)) {
    const std::string path = LowerCase(file.path);
    const std::size_t cut = path.rfind('\\');
    if (path.substr(cut == std::string::npos ? 0 : cut + 1) != log) found[path] = file.bytes;
  }
  return found;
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

// The 28 bytes that keep the watch interval: the interval, then the double
// 60000.0 three times.
std::string IntervalRecord(std::int32_t interval) {
  std::string record;
  for (int i = 0; i < 4; ++i) record += static_cast<char>((static_cast<std::uint32_t>(interval) >> (8 * i)) & 0xFF);
  for (int i = 0; i < 3; ++i) record += std::string("\x00\x00\x00\x00\x00\x4C\xED\x40", 8);
  return record;
}

bool IsPartialCopy(const std::string& name) { return name.find(kCopyTempSuffix) != std::string::npos; }

// The sandbox installation with everything the player owns (the LoD files,
// both plug-ins, characters, a .d2x file and both shared stashes), laid out
// once on real files and read into memory.
const fuzz::MemorySystem& LaidOut() {
  static const fuzz::MemorySystem laid_out = [] {
    SandboxInstallation real;
    real.AddPlayerFiles();
    fuzz::MemorySystem files;
    LoadIntoMemory(real.temp.path(), files);
    files.EnterFolder(kModFolder);
    // The mod's monster pictures, whose first bytes keep the watch interval.
    files.Put(paths::kIntervalStore, IntervalRecord(125000) + "the game's own monster pictures");
    files.SetTime(paths::kIntervalStore, LocalMoment(2026, 11, 30));
    return files;
  }();
  return laid_out;
}

// An installation in memory, or on real files once moved there. A copy is an
// installation of its own in the same state, so that a scenario is set up
// once for all its runs.
class Installation {
 public:
  Installation()
      : files(std::make_shared<fuzz::MemorySystem>(LaidOut())),
        originals_(FilesByLowerName(*files, kGameFolder)) {}
  Installation(const Installation& other)
      : files(std::make_shared<fuzz::MemorySystem>(*other.Files())),
        originals_(other.originals_),
        mod_bytes_(other.mod_bytes_),
        interval_store_(other.interval_store_),
        restores_backup_(other.restores_backup_),
        versions_(other.versions_),
        histories_(other.histories_) {}
  Installation& operator=(const Installation&) = delete;

  // The installation's files from now on on real files in a folder of their
  // own, so that the programs run on the host's own file handling.
  void MoveToDisk() {
    disk_ = std::make_unique<TempFolder>();
    SaveToDisk(*files, disk_->path());
  }

  // A test double over the installation: another run of a program.
  FakeSystem System() const {
    if (disk_) return FakeSystem((disk_->path() / "Diablo II" / "ra300z").string());
    return FakeSystem(files);
  }

  // The installation's files as they are now.
  std::shared_ptr<const fuzz::MemorySystem> Files() const {
    if (!disk_) return files;
    auto now = std::make_shared<fuzz::MemorySystem>();
    LoadIntoMemory(disk_->path(), *now);
    now->EnterFolder(kModFolder);
    return now;
  }

  // ---- the test's own hands, before a run; paths from the mod folder.
  void Write(const std::string& path, const std::string& bytes, std::int64_t time) {
    files->Put(path, bytes);
    files->SetTime(path, time);
  }

  // The player (or another mod) changes game-folder files: new bytes, a new
  // date. With `to_keep` the player then keeps this installation (answers
  // Yes to an update); without, what comes back after the game is the
  // backup's copy, and the changed files must survive as kept files.
  void Change(const std::vector<const char*>& names, const std::string& how, bool to_keep) {
    for (const char* name : names) {
      // Under the name it has now, which a restore may have spelt anew.
      Write(std::string("..\\") + name, how + name, LocalMoment(2026, 11, 20));
    }
    if (to_keep) {
      originals_ = FilesByLowerName(*files, kGameFolder);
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
    const auto now = Files();
    versions_.clear();
    for (const char* where : {kGameFolder, "backup", "backup\\kept"}) {
      for (const auto& [name, state] : StatesByLowerName(*now, where)) versions_.push_back({name, state});
    }
    mod_bytes_.clear();
    for (const auto& [name, bytes] : FilesByLowerName(*now, ".")) mod_bytes_.insert(bytes);
    interval_store_ = now->Has(paths::kIntervalStore) ? now->Get(paths::kIntervalStore) : kNoFile;
    histories_.clear();
    const auto generations = StatesByLowerName(*now, "save\\backup");
    for (const auto& [name, state] : StatesByLowerName(*now, "save")) {
      SaveHistory history{name, state, {}};
      for (const char* suffix : {"", ".000", ".001"}) {
        auto it = generations.find(name + suffix);
        if (it != generations.end()) history.generations.push_back(it->second);
      }
      histories_.push_back(history);
    }
  }

  // The files in memory; on real files, what they held when moved there.
  std::shared_ptr<fuzz::MemorySystem> files;

  // Every version recorded is whole somewhere: under its own name in the
  // game folder, the backup, the kept folder or the mod folder (the mod's
  // own files left in the game folder), or in the kept folder under the
  // name of its version. Every save is in the save folder (a stash under any
  // stash name, after a switch) or among its generations, and every
  // generation as the save-rotation check below says.
  ::testing::AssertionResult NothingLost() const {
    const auto now = Files();
    const auto game = StatesByLowerName(*now, kGameFolder);
    const auto backup = StatesByLowerName(*now, "backup");
    const auto kept = StatesByLowerName(*now, "backup\\kept");
    const auto mod = StatesByLowerName(*now, ".");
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
    const auto save = StatesByLowerName(*now, "save");
    const auto generations = StatesByLowerName(*now, "save\\backup");
    for (const SaveHistory& h : histories_) {
      ::testing::AssertionResult result = h.Check(save, generations);
      if (!result) return result;
    }
    return ::testing::AssertionSuccess();
  }

  // The backup holds LoD's files only, each a version the player had under
  // its name, none of them one of the mod's own files (a partial copy aside).
  ::testing::AssertionResult BackupHoldsOnlyLoD() const {
    const auto now = Files();
    for (const auto& [name, state] : StatesByLowerName(*now, "backup")) {
      if (IsPartialCopy(name)) continue;
      if (mod_bytes_.count(state.bytes)) {
        return ::testing::AssertionFailure() << "the backup holds the mod's own " << name;
      }
      bool had = false;
      for (const Version& v : versions_) had |= v.name == name && v.state == state;
      if (!had) {
        return ::testing::AssertionFailure() << "the backup holds a " << name << " the player never had ("
                                             << state.bytes.substr(0, 40) << ")";
      }
    }
    return ::testing::AssertionSuccess();
  }

  // The watch interval's store as it was, or with a whole record in front of
  // the game's own bytes, one that the launches store from the recorded one
  // (or from none, where a read failed): never a record torn half way.
  ::testing::AssertionResult IntervalStoreWhole() const {
    const auto now = Files();
    const std::string store = now->Has(paths::kIntervalStore) ? now->Get(paths::kIntervalStore) : kNoFile;
    if (store == interval_store_ || (interval_store_ == kNoFile && store.empty())) {
      return ::testing::AssertionSuccess();
    }
    const std::string tail = interval_store_ == kNoFile || interval_store_.size() < 28 ? "" : interval_store_.substr(28);
    std::int32_t stored = 0;
    for (int i = 0; i < 4 && interval_store_ != kNoFile && i < static_cast<int>(interval_store_.size()); ++i) {
      stored |= static_cast<std::int32_t>(static_cast<std::uint8_t>(interval_store_[i])) << (8 * i);
    }
    std::set<std::string> records = {IntervalRecord(kPenaltyInterval)};
    for (std::int32_t from : {stored, 0}) {
      for (int launch = 0; launch < 5; ++launch) records.insert(IntervalRecord(from = NextWatchInterval(from)));
    }
    if (store.size() >= 28 && records.count(store.substr(0, 28)) && store.substr(28) == tail) {
      return ::testing::AssertionSuccess();
    }
    std::string shown;
    for (unsigned char c : store.substr(0, 28)) shown += " " + std::to_string(c);
    return ::testing::AssertionFailure() << "the interval store is torn:" << shown;
  }

  // After a clean launch: the game folder as the player last backed it up,
  // or, once the player chose the backup's older copies, the game folder
  // holding the backup's copy of each of its files and nothing else changed.
  ::testing::AssertionResult GameFolderAsItWas() const {
    const auto now = Files();
    const auto game = FilesByLowerName(*now, kGameFolder);
    if (!restores_backup_) {
      if (game == originals_) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the game folder is not as it was";
    }
    auto expected = originals_;
    for (const auto& [name, bytes] : FilesByLowerName(*now, "backup")) expected[name] = bytes;
    if (game == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the game folder does not hold the backup's files";
  }

 private:
  // What a file that is not there reads as here.
  static constexpr char kNoFile[] = "(no file)";
  std::unique_ptr<TempFolder> disk_;
  std::map<std::string, std::string> originals_;
  std::set<std::string> mod_bytes_;  // the bytes of every file directly in the mod folder
  std::string interval_store_ = kNoFile;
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
      inst.Write("save\\backup\\" + name + suffix, name + " of day " + std::to_string(day),
                 LocalMoment(2026, 11, day));
    }
    inst.Write("save\\" + name, name + " now", LocalMoment(2026, 12, 9));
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
         inst.Write("save\\Hero.d2s", "hero", LocalMoment(2026, 12, 2));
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
           inst.Write("backup\\" + (name == "Game.exe" ? "game.exe" : name), "old " + name,
                      LocalMoment(2001, 6, 29));
         }
       },
       [](Installation& inst, FakeSystem& sys) { inst.Launch(sys); }},
      {"a game folder lacking its program and a library",
       [](Installation& inst) {
         FirstLaunch(inst);
         inst.Change({"Game.exe", "Storm.dll", "D2Game.dll"}, "patched ", false);
         inst.files->RemoveFile("..\\game.exe");
         inst.files->RemoveFile("..\\D2Lang.dll");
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
         inst.files->MovePath("save\\_LOD_SharedStashSave_1.sss", "save\\_LOD_SharedStashSave_2.sss");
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

// Takes a check's outcome, and where it was made.
using Check = std::function<void(::testing::AssertionResult, const char* when)>;

// The invariants that hold on the installation at every moment.
void CheckNothingLost(const Installation& inst, const Check& check, const char* when) {
  check(inst.NothingLost(), when);
  check(inst.BackupHoldsOnlyLoD(), when);
  check(inst.IntervalStoreWhole(), when);
}

// A player who says Yes to everything launches, then one who wants the
// originals: the last launch must put the game folder back, leave no partial
// copy and show no failure.
void CheckLaunchesAfter(Installation& inst, const Check& check) {
  FakeSystem eager = inst.System();
  eager.decide = AnswerYes;
  inst.Launch(eager);
  CheckNothingLost(inst, check, "after a launch answered Yes");
  check(AtMostOneFailureMessage(eager), "in the launch answered Yes");
  FakeSystem clean = inst.System();
  clean.decide = AnswerKeepBackup;
  inst.Launch(clean);
  CheckNothingLost(inst, check, "after a clean launch");
  check(inst.GameFolderAsItWas(), "after a clean launch");
  const std::vector<std::string> partial = PartialCopies(*inst.Files(), kGameFolder);
  check(::testing::AssertionResult(partial.empty())
            << "partial copies left: " << (partial.empty() ? "" : partial.front()),
        "after a clean launch");
  for (const Box& box : clean.boxes) {
    check(::testing::AssertionResult(!IsFailureMessage(box.text)) << box.text, "in a clean launch");
  }
}

// Runs one scenario, from `prepared` (its installation, set up and
// recorded), with the Nth operation (or copy) failing in `mode`; a held run
// must end as `clean` did. `on_disk`: the whole run, and the launches after
// it, on real files.
RunResult RunOnce(const Installation& prepared, const Scenario& scenario, Mode mode, int n,
                  const RunResult* clean = nullptr, bool on_disk = false) {
  Installation inst(prepared);
  if (on_disk) inst.MoveToDisk();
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
  // The clean run (N = 0) names no operation.
  std::string what = n == 0 ? "nothing" : "past the end";
  if (n > 0 && CountsCopies(mode)) {
    const std::vector<Call> copies = sys.CallsOf("CopyOver");
    if (n <= static_cast<int>(copies.size())) what = "CopyOver " + copies[n - 1].path + " " + copies[n - 1].other;
  } else if (n > 0 && n <= static_cast<int>(sys.calls.size())) {
    what = sys.calls[n - 1].op + " " + sys.calls[n - 1].path;
  }
  const std::string where = std::string(scenario.name) + (on_disk ? ", on real files" : "") + ", " +
                            ModeName(mode) + " at " +
                            (CountsCopies(mode) ? "copy " : "operation ") + std::to_string(n) +
                            " (" + what + ")";
  bool ok = true;
  const Check check = [&](::testing::AssertionResult result, const char* when) {
    EXPECT_TRUE(result) << where << ", " << when;
    ok = ok && result;
  };
  CheckNothingLost(inst, check, "after the run");
  check(AtMostOneFailureMessage(sys), "after the run");
  RunResult result{true, static_cast<int>(sys.calls.size()), sys.copies, sys.BoxTexts(),
                   AllFiles(*inst.Files(), kGameFolder)};
  if (clean != nullptr) {
    check(::testing::AssertionResult(result.boxes == clean->boxes) << "other boxes than a clean run",
          "after the run");
    check(::testing::AssertionResult(result.files == clean->files) << "other files than a clean run",
          "after the run");
  }
  if (scenario.launcher) CheckLaunchesAfter(inst, check);
  result.ok = ok;
  return result;
}

// Everything the disk holds but the log, whose bytes change with every line
// and decide nothing.
std::string DiskImage(const fuzz::MemorySystem& files) {
  std::vector<std::string> folders;
  const auto all = files.FilesBelow(kTop, true, &folders);
  std::string image;
  for (const std::string& folder : folders) image += LowerCase(folder) + "\n";
  const std::string log = "\\" + LowerCase(kLaunchLogName);
  for (const auto& file : all) {
    const std::string path = LowerCase(file.path);
    if (path.size() >= log.size() && path.compare(path.size() - log.size(), log.size(), log) == 0) continue;
    image += path + " " + std::to_string(file.time) + (file.read_only ? " r " : " w ") +
             std::to_string(file.bytes.size()) + " " + file.bytes + "\n";
  }
  return image;
}

// What a power-cut sweep came to.
struct PowerCutResult {
  int cut_points = 0;  // moments at which the disk stood otherwise than before
  int states = 0;      // the different states the disk may hold after a cut there
  int failed = 0;      // of which some check failed
  std::string failure;  // the first check that failed, and where
};

// The deeper sweep, on demand (SV_POWER_CUTS=deep): each file's unflushed
// bytes as before, garbage or as written, in every mix, where the sweep of
// every test run takes them all as before, then all as garbage.
bool EveryMixOfUnflushedBytes() {
  const char* asked = std::getenv("SV_POWER_CUTS");
  return asked != nullptr && std::string(asked) == "deep";
}

// Runs the scenario's clean run on a disk whose power may go, and at every
// moment the disk changed cuts the power: every state the disk may then hold
// (every prefix of the directory changes since the last flush, the unflushed
// bytes as they were before and as garbage) must keep everything the player
// had, and a launch on it, then a plain launch, must put the game folder
// back. `copy_flushes` false: the copy's flush taken away, which the sweep
// must catch.
PowerCutResult RunPowerCuts(const Installation& prepared, const Scenario& scenario, bool copy_flushes = true,
                            bool expect_clean = true) {
  Installation inst(prepared);
  auto disk = std::make_shared<PowerCutDisk>(*prepared.files);
  disk->copy_flushes = copy_flushes;
  inst.files = disk;
  FakeSystem sys = inst.System();
  sys.decide = AnswerYes;

  struct Cut {
    std::string where;
    PowerCutDisk::State state;
  };
  std::vector<Cut> cuts;
  std::set<std::size_t> seen;
  std::uint64_t looked = ~std::uint64_t{0};
  PowerCutResult result;
  auto cut = [&](const std::string& where) {
    if (disk->changes() == looked) return;
    looked = disk->changes();
    ++result.cut_points;
    for (PowerCutDisk::State& state : disk->PowerCutStates(EveryMixOfUnflushedBytes())) {
      if (seen.insert(std::hash<std::string>()(DiskImage(state.files))).second) {
        cuts.push_back(Cut{where, std::move(state)});
      }
    }
  };
  sys.on_call = [&](const Call& call) {
    cut("before operation " + std::to_string(sys.calls.size()) + " (" + call.op + " " + call.path + ")");
  };
  scenario.run(inst, sys);
  cut("after the run");

  for (Cut& c : cuts) {
    const std::string where = std::string(scenario.name) + ", power cut " + c.where + ", " +
                              std::to_string(c.state.kept) + " of " + std::to_string(c.state.since) +
                              " directory changes since the last flush on the disk" +
                              (c.state.bytes.empty() ? "" : ", unflushed bytes: " + c.state.bytes);
    Installation after(prepared);
    after.files = std::make_shared<fuzz::MemorySystem>(std::move(c.state.files));
    bool ok = true;
    const Check check = [&](::testing::AssertionResult outcome, const char* when) {
      if (expect_clean) {
        EXPECT_TRUE(outcome) << where << ", " << when;
      }
      if (ok && !outcome) result.failure = std::string(outcome.message()) + "; " + where + ", " + when;
      ok = ok && outcome;
    };
    CheckNothingLost(after, check, "on the disk");
    if (scenario.launcher) CheckLaunchesAfter(after, check);
    ++result.states;
    // One failure per scenario is enough to show.
    if (!ok) {
      ++result.failed;
      break;
    }
  }
  return result;
}

void RunScenarioInEveryMode(const Scenario& scenario) {
  // The state every run starts from, set up once.
  Installation prepared;
  scenario.before(prepared);
  prepared.Record();
  const RunResult clean = RunOnce(prepared, scenario, Mode::kHeld, 0);
  // The clean run once more on real files, with the host's own file
  // handling: it must end as the run in memory did.
  const RunResult on_disk = RunOnce(prepared, scenario, Mode::kHeld, 0, &clean, true);
  EXPECT_EQ(clean.operations, on_disk.operations) << scenario.name << ": operations on real files";
  EXPECT_EQ(clean.copies, on_disk.copies) << scenario.name << ": copies on real files";
  std::printf("[ figures  ] %-28s %-13s %4d run; it made %d operations, %d copies\n", scenario.name,
              "real files", 1, on_disk.operations, on_disk.copies);
  for (Mode mode : {Mode::kTransient, Mode::kPersistent, Mode::kCrash, Mode::kCrashInCopy,
                    Mode::kDiskFull, Mode::kHeld}) {
    int runs = 0;
    RunResult last;
    for (int n = 1;; ++n) {
      last = RunOnce(prepared, scenario, mode, n, mode == Mode::kHeld ? &clean : nullptr);
      ++runs;
      if (!last.ok) break;  // reported; one failure per scenario and mode is enough
      // The run never reached operation (or copy) n: it ran clean.
      if (n > (CountsCopies(mode) ? last.copies : last.operations)) break;
    }
    std::printf("[ figures  ] %-28s %-13s %4d runs; the last, with nothing failing, made %d operations, %d copies\n",
                scenario.name, ModeName(mode), runs, last.operations, last.copies);
  }
  const auto started = std::chrono::steady_clock::now();
  const PowerCutResult cuts = RunPowerCuts(prepared, scenario);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ figures  ] %-28s %-13s %4d runs: the states the disk may hold after a cut at any of the %d "
              "moments it changed (%.1f s)\n",
              scenario.name, "power cut", cuts.states, cuts.cut_points, seconds);
}

// What the disk holds after a power cut, as the sweep builds it: directory
// changes in order up to the last flush and any prefix after it; bytes
// written in place and not flushed as before or as garbage; a copy whole.
TEST(PowerCutDisk, KeepsDirectoryChangesInOrderAndLosesUnflushedBytes) {
  fuzz::MemorySystem files;
  files.Put("a", "A");
  files.Put("c", "C");
  files.Put("store", "0123456789");
  PowerCutDisk disk(files);
  auto shown = [](const fuzz::MemorySystem& state) {
    std::string text;
    for (const auto& file : state.FilesBelow("\\")) text += file.path + "=" + file.bytes + " ";
    return text;
  };
  auto all = [&](bool every_mix = false) {
    std::vector<std::string> texts;
    for (const auto& state : disk.PowerCutStates(every_mix)) texts.push_back(shown(state.files));
    return texts;
  };
  ASSERT_TRUE(disk.MovePath("a", "b"));
  ASSERT_TRUE(disk.RemoveFile("c"));
  EXPECT_EQ((std::vector<std::string>{"a=A c=C store=0123456789 ", "b=A c=C store=0123456789 ",
                                      "b=A store=0123456789 "}),
            all());
  {
    DataFile store(disk);
    ASSERT_TRUE(store.OpenForUpdate("store"));
    store.Seek(2);
    store.WriteInt32(0x41414141);
    store.Close();
  }
  const std::string torn = "01" + std::string(4, '\xA5') + "6789";
  EXPECT_EQ((std::vector<std::string>{"a=A c=C store=0123456789 ", "a=A c=C store=" + torn + " ",
                                      "b=A c=C store=0123456789 ", "b=A c=C store=" + torn + " ",
                                      "b=A store=0123456789 ", "b=A store=" + torn + " "}),
            all());
  EXPECT_EQ(9u, all(true).size());
  // The copy's flush takes every directory change before it to the disk;
  // the bytes written in place stay unflushed.
  ASSERT_TRUE(disk.CopyOver("b", "d"));
  EXPECT_EQ((std::vector<std::string>{"b=A d=A store=0123456789 ", "b=A d=A store=" + torn + " "}), all());
  // Without its flush, the copy's bytes may be lost behind its name.
  disk.copy_flushes = false;
  ASSERT_TRUE(disk.CopyOver("b", "e"));
  EXPECT_EQ((std::vector<std::string>{"b=A d=A e= store=0123456789 ", "b=A d=A e=\xA5 store=" + torn + " "}),
            all());
}

// The sweep catches what it is there for: with the copy's flush taken away,
// a power cut leaves a backup copy or a restored file whose bytes never
// reached the disk.
TEST(PowerCutSweep, CatchesACopyThatIsNotFlushed) {
  const Scenario first = Scenarios().front();
  Installation prepared;
  first.before(prepared);
  prepared.Record();
  const PowerCutResult flushed_not = RunPowerCuts(prepared, first, false, false);
  EXPECT_EQ(1, flushed_not.failed) << flushed_not.states << " states checked";
  // Garbage where a copy of LoD's should be.
  EXPECT_NE(std::string::npos, flushed_not.failure.find("the player never had")) << flushed_not.failure;
  std::printf("[ figures  ] without the copy's flush, state %d of the sweep fails: %s\n", flushed_not.states,
              flushed_not.failure.c_str());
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
