// What a launch writes into its log: the facts at its start, the step of
// every line, a line naming the file and the Windows error behind each
// failure message, and one outcome line; and that writing it changes nothing.
#include <algorithm>
#include <memory>
#include <sstream>

#include "common/launch_log.h"
#include "common/program.h"
#include "common/session.h"
#include "launcher/launch_flow.h"
#include "launcher/messages.h"
#include "stashswitch/messages.h"
#include "stashswitch/stash_switch.h"
#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

// The double, with each LogStep and Log kept as "step: line".
class RecordingSystem : public FakeSystem {
 public:
  using FakeSystem::FakeSystem;
  void LogStep(const std::string& step) override {
    step_ = step;
    steps.push_back(step);
    calls_before.push_back(calls.size());
  }
  void Log(const std::string& line) override { lines.push_back(step_ + ": " + line); }

  std::vector<std::string> steps;
  std::vector<std::size_t> calls_before;  // of each step: the calls made before it
  std::vector<std::string> lines;

 private:
  std::string step_;
};

// A box text as the log shows it: each "\r" as the two characters \r.
std::string Shown(const std::string& text) {
  std::string shown;
  for (char c : text) shown += c == '\r' ? std::string("\\r") : std::string(1, c);
  return shown;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A program as it is shipped, on its session over `s`, with the log
// kept in memory until the program is sure of its folder, and written out
// when the program ends.
void Shipped(FakeSystem& s, void (*program)(Session&)) {
  LaunchLog log(s, kLaunchLogName, LaunchLog::Start::kOnceOpened);
  Session system(s, &log);
  program(system);
}
void LaunchWithLog(FakeSystem& s) { Shipped(s, RunLauncher); }

class LaunchLogTest : public LauncherTest {
 protected:
  void Launch() { LaunchWithLog(sys); }
  // The log's lines, without their time stamps.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(folder.Mod(kLaunchLogName)));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return lines;
  }
  std::string LastLine() {
    const auto lines = LogLines();
    return lines.empty() ? "" : lines.back();
  }
  // True when one line holds every part.
  bool LineWith(const std::vector<std::string>& parts) {
    for (const std::string& line : LogLines()) {
      bool all = true;
      for (const std::string& part : parts) all = all && Contains(line, part);
      if (all) return true;
    }
    return false;
  }
};

TEST_F(LaunchLogTest, AWholeLaunchNamesItsStartFactsEveryStepAndItsOutcome) {
  RecordingSystem rec(folder.mod.string());
  rec.command_line = "launcher.exe -w";
  rec.answers = {IDYES};
  RunLauncher(rec);
  // The welcome is asked with the lock let go, and the backup looked at
  // again once it is taken again.
  const std::vector<std::string> steps = {
      "start",   "checks", "backup", "backup", "switch-over", "options", "saves",
      "item ratio", "renames", "watch interval", "game",  "restore", "end"};
  EXPECT_EQ(steps, rec.steps);
  ASSERT_GE(rec.lines.size(), 4u);
  EXPECT_EQ("start: SV 3.00 R launcher, command line: launcher.exe -w", rec.lines[0]);
  EXPECT_EQ("start: game folder: " + rec.FullPath("..\\"), rec.lines[1]);
  EXPECT_EQ("start: elevated: no; file virtualization: on", rec.lines[2]);
  // A whole LoD folder lacks nothing, so nothing more is said of it.
  EXPECT_EQ("backup: answered with the lock let go: the lock is taken again and everything looked at again",
            rec.lines[3]);
  EXPECT_EQ("end: outcome: the game was played; the original files are back", rec.lines[4]);
  EXPECT_EQ(5u, rec.lines.size());
  // The facts are only looked at: nothing before the checks changes a file.
  for (std::size_t i = 0; i < rec.calls_before.at(1); ++i) {
    EXPECT_TRUE(rec.calls[i].op == "PathSize" || rec.calls[i].op == "FileDateStamp")
        << rec.calls[i].op << " " << rec.calls[i].path;
  }
}

TEST_F(LaunchLogTest, TheStartFactsNameTheLoDFilesTheGameFolderLacks) {
  std::string libraries;
  for (int i = 0; i < 19; ++i) libraries += (i > 0 ? ", " : "") + kGameFiles[i];
  std::vector<std::string> switched_out(kGameFiles.begin() + 2, kGameFiles.begin() + 19);
  switched_out.push_back("Patch_D2.mpq");
  std::vector<std::string> all_but_program(kGameFiles.begin(), kGameFiles.begin() + 19);
  all_but_program.push_back("Patch_D2.mpq");
  struct Case {
    const char* what;
    std::vector<std::string> remove;  // from the game folder
    bool mod_program;                 // the game folder holds the mod's game program
    std::vector<std::string> lines;   // the start lines after the process facts
  } cases[] = {
      {"LoD 1.14: only Game.exe and Patch_D2.mpq",
       std::vector<std::string>(kGameFiles.begin(), kGameFiles.begin() + 19), false,
       {"start: the game folder lacks 19 of the 21 LoD files: " + libraries,
        "start: none of LoD's 19 libraries is in the game folder: this is LoD 1.14 or later, "
        "which SV 3.00 R does not support"}},
      {"switched over by a launch that was killed: the core files only",
       switched_out, true,
       {"start: the game folder lacks 18 of the 21 LoD files: " +
        libraries.substr(libraries.find("D2CMP.dll")) + ", Patch_D2.mpq"}},
      {"the mod's game program alone", all_but_program, true,
       {"start: the game folder lacks 20 of the 21 LoD files: " + libraries + ", Patch_D2.mpq"}},
      {"a scanner took the game program", {"Game.exe", "Fog.dll"}, false,
       {"start: the game folder lacks 2 of the 21 LoD files: Fog.dll, game.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    for (const std::string& name : c.remove) fs::remove(f.Game(name));
    if (c.mod_program) SetModified(f.Game("Game.exe"), ModTime());
    RecordingSystem rec(f.mod.string());
    rec.answers = {IDYES, IDYES};
    RunLauncher(rec);
    ASSERT_GE(rec.lines.size(), 3 + c.lines.size());
    EXPECT_EQ(c.lines, std::vector<std::string>(rec.lines.begin() + 3,
                                                rec.lines.begin() + 3 + c.lines.size()));
    EXPECT_TRUE(rec.lines.size() == 3 + c.lines.size() ||
                !Contains(rec.lines[3 + c.lines.size()], "start:"));
  }
}

TEST_F(LaunchLogTest, LoD114EndsAtTheBackupWithTheReasonInTheLog) {
  for (int i = 0; i < 19; ++i) fs::remove(folder.Game(kGameFiles[i]));
  const auto before = folder.GameOnly();
  sys.answers = {IDYES};
  Launch();
  ASSERT_EQ(2u, sys.boxes.size());
  EXPECT_EQ(messages::kBackupCopyError, sys.boxes[1].text);
  EXPECT_EQ(before, folder.GameOnly());
  EXPECT_TRUE(LineWith({"[start] none of LoD's 19 libraries", "LoD 1.14 or later"}));
  EXPECT_EQ("[end] outcome: ended by the message \"" + Shown(messages::kBackupCopyError) + "\"",
            LastLine());
}

// A version that only the kept folder holds now is named in the log, where
// the player who misses it looks first.
TEST_F(LaunchLogTest, AKeptVersionIsNamedInTheLog) {
  for (const std::string& name : kGameFiles) {  // a whole backup of the LoD files
    const fs::path copy = folder.Backup(name == "Game.exe" ? "game.exe" : name);
    WriteFile(copy, ReadFile(folder.Game(name)));
    SetModified(copy, Modified(folder.Game(name)));
  }
  WriteFile(folder.Game("Patch_D2.mpq"), "Patch_D2.mpq with another mod in it");
  Launch();
  EXPECT_TRUE(sys.boxes.size() == 1 && sys.boxes[0].text == messages::kSaveBackupNotice);
  EXPECT_TRUE(LineWith({"[switch-over] kept ..\\Patch_D2.mpq as .\\backup\\kept\\Patch_D2 ",
                        " UTC 35 bytes.mpq"}));
}

// What the save backups meet stands under their own step, where a player
// who reads why a launch took long looks for it: the notice's box, and a
// character file another program held while it was copied.
TEST_F(LaunchLogTest, TheSaveBackupsLinesStandUnderTheirOwnStep) {
  AddPlayerFiles();
  sys.decide = AnswerYes;
  sys.held.push_back(
      HeldFile{[](const Call& call) { return call.op == "CopyOver" && call.path == ".\\save\\Hero.d2s"; }, 2});
  Launch();
  ASSERT_EQ(1u, sys.starts.size());
  EXPECT_EQ(2, sys.held.back().met);
  EXPECT_TRUE(LineWith({"[saves] box \"" + Shown(messages::kSaveBackupNotice) + "\" (OK): OK"}));
  EXPECT_TRUE(LineWith({"[saves] CopyOver \".\\save\\Hero.d2s\" -> ", ": held (error 32: ", "succeeded"}));
}

// Every message that ends a launch for a failure has, above it, a line that
// names the file and the Windows error (or, for the checks, what the file
// lacked), and the outcome line names the message.
TEST_F(LaunchLogTest, EachFailureMessageHasALineNamingTheFileAndTheError) {
  const std::string gen = "error 31: ";
  struct Case {
    const char* what;
    std::function<void(GameFolder&, FakeSystem&)> arrange;
    std::string message;
    std::vector<std::string> line;  // parts of one log line
    std::string outcome;            // "" : ended by `message`
  } cases[] = {
      {"2", [](GameFolder& f, FakeSystem&) { fs::remove(f.Mod("D2Sound.dll")); },
       messages::kModFilesMissing, {"[checks] the mod folder lacks: D2Sound.dll"}, ""},
      {"3", [](GameFolder& f, FakeSystem&) { fs::remove(f.Game("Diablo II.exe")); },
       messages::kNotUnderGameFolder, {"[checks] there is no ..\\Diablo II.exe"}, ""},
      {"4",
       [](GameFolder&, FakeSystem& s) { s.windows = {{"Diablo II"}}; },
       messages::kOtherGameRunning, {"[checks] the game folder's game.exe is dated 05/05/2010"}, ""},
      {"8",
       [](GameFolder&, FakeSystem& s) {
         s.answers = {IDYES};
         s.fail_when = [](const Call& c) { return c.op == "CopyOver" && c.other == ".\\backup\\D2Game.dll"; };
       },
       messages::kBackupCopyError, {"[backup] CopyOver \"..\\D2Game.dll\" -> \".\\backup\\D2Game.dll\" failed: " + gen}, ""},
      {"10",
       [](GameFolder& f, FakeSystem& s) {
         f.AddPlugins(true, false);
         s.answers = {IDYES};
         s.fail_when = [](const Call& c) { return c.op == "CopyOver" && c.path == "..\\PlugY.dll"; };
       },
       messages::kPlugYCopyError, {"[backup] CopyOver \"..\\PlugY.dll\"", "failed: " + gen}, ""},
      {"12",
       [](GameFolder& f, FakeSystem& s) {
         f.AddPlugins(false, true);
         s.answers = {IDYES};
         s.fail_when = [](const Call& c) { return c.op == "CopyOver" && c.path == "..\\D2mod.dll"; };
       },
       messages::kD2ModCopyError, {"[backup] CopyOver \"..\\D2mod.dll\"", "failed: " + gen}, ""},
      {"14: held by another program for good",
       [](GameFolder&, FakeSystem& s) {
         s.answers = {IDYES};
         s.held.push_back({[](const Call& c) { return c.op == "RemoveFile" && c.path == "..\\D2Game.dll"; },
                           1000000});
       },
       messages::kDeleteError,
       {"[switch-over] RemoveFile \"..\\D2Game.dll\" failed: error 32: "}, ""},
      {"15",
       [](GameFolder&, FakeSystem& s) {
         s.answers = {IDYES};
         s.fail_when = [](const Call& c) { return c.op == "CopyOver" && c.other == "..\\D2Client.dll" && c.path == ".\\D2Client.dll"; };
       },
       messages::kCoreCopyError, {"[switch-over] CopyOver \".\\D2Client.dll\" -> \"..\\D2Client.dll\" failed: " + gen}, ""},
      {"17",
       [](GameFolder&, FakeSystem& s) {
         s.answers = {IDYES};
         s.fail_when = [](const Call& c) { return c.op == "CopyOver" && c.path == ".\\backup\\Storm.dll"; };
       },
       messages::RestoreCopyError(1),
       {"[restore] CopyOver \".\\backup\\Storm.dll\" -> \"..\\Storm.dll\" failed: " + gen},
       "the game was played; the restore failed: 1 original file(s) could not be put back"},
      {"the game does not start",
       [](GameFolder&, FakeSystem& s) {
         s.answers = {IDYES};
         s.game.starts = false;
       },
       messages::kGameStartError, {"[game] the game could not be started: ..\\game.exe"},
       "the game did not start; the original files are back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    FakeSystem& s = sandbox.sys;
    c.arrange(f, s);
    LaunchWithLog(s);
    ASSERT_FALSE(s.boxes.empty());
    EXPECT_EQ(c.message, s.boxes.back().text);
    const std::string text = ReadFile(f.Mod(kLaunchLogName));
    bool found = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && !found;) {
      bool all = true;
      for (const std::string& part : c.line) all = all && Contains(line, part);
      found = all;
    }
    EXPECT_TRUE(found) << text;
    if (Contains(c.line.back(), "error ")) {
      const std::uint32_t code = Contains(c.line.back(), "error 32") ? 32 : 31;
      EXPECT_TRUE(Contains(text, "error " + std::to_string(code) + ": " + s.ErrorText(code))) << text;
    }
    const std::string outcome =
        c.outcome.empty() ? "ended by the message \"" + Shown(c.message) + "\"" : c.outcome;
    EXPECT_TRUE(Contains(text, "[end] outcome: " + outcome + "\r\n")) << text;
  }
}

// Windows' rules that Wine does not enforce, each met through the double,
// which keeps them as Microsoft documents them: the box the player sees, the
// lines the log keeps, and how the launch ended.
TEST_F(LaunchLogTest, WindowsRulesEndInTheirBoxAndTheirLogLines) {
  const std::string started = "the game was played; the original files are back";
  const std::string kind_of_write[] = {"CopyOver", "MovePath", "RemoveFile", "MakeFolder",
                                       "FileOpenForUpdate", "ClearReadOnly", "SetReadOnly"};
  struct Case {
    const char* what;
    std::function<void(FakeSystem&)> arrange;
    std::vector<std::string> boxes;
    std::vector<std::string> lines;  // each found whole in the log
    std::string outcome;
    bool writes;  // the launch may write into the installation
  } cases[] = {
      {"the game asks for administrator rights and the player grants them",
       [](FakeSystem& s) {
         s.answers = {IDYES};
         s.game.needs_elevation = true;
       },
       {messages::kWelcome, messages::kSaveBackupNotice},
       {"[game] CreateProcess \"..\\game.exe\" failed: error 740: The requested operation requires elevation",
        "[game] ShellExecuteEx \"..\\game.exe\" started it, with administrator rights the player granted"},
       started, true},
      {"the player says No to Windows' prompt",
       [](FakeSystem& s) {
         s.answers = {IDYES};
         s.game.needs_elevation = true;
         s.game.prompt_cancelled = true;
       },
       {messages::kWelcome, messages::kSaveBackupNotice, messages::kGameNeedsAdministrator},
       {"[game] CreateProcess \"..\\game.exe\" failed: error 740: The requested operation requires elevation",
        "[game] ShellExecuteEx \"..\\game.exe\" failed: error 1223: The operation was canceled by the user",
        "[game] the game could not be started: ..\\game.exe: error 1223: The operation was canceled by the user"},
       "the game did not start; the original files are back", true},
      {"a start that fails for another reason says Windows' words",
       [](FakeSystem& s) {
         s.answers = {IDYES};
         s.game.starts = false;
       },
       {messages::kWelcome, messages::kSaveBackupNotice, messages::kGameStartError},
       {"[game] the game could not be started: ..\\game.exe: error 31: "
        "A device attached to the system is not functioning"},
       "the game did not start; the original files are back", true},
      {"Windows refuses to end a game for a cheat tool",
       [](FakeSystem& s) {
         s.answers = {IDYES};
         s.game.runs_for_waits = 4;
         s.game.terminate_refused = kErrorAccessDenied;
         s.on_game_wait = [&s](int wait) {
           if (wait == 0) s.windows = {{"Quillmar's Map"}};
         };
       },
       {messages::kWelcome, messages::kSaveBackupNotice},
       {"[game] ProcessTerminate failed: error 5: Access is denied",
        "[game] a cheat tool's window was open: the penalty is stored, but Windows refused to end the game "
        "(error 5: Access is denied); it is watched until it ends"},
       started, true},
      {"a game folder whose writes Windows would redirect to the VirtualStore",
       [](FakeSystem& s) {
         s.virtualized = [](const std::string& f) { return f == "..\\"; };
       },
       {messages::kProtectedGameFolder},
       {"[checks] Windows would redirect the writes into ..\\ (@@) to the VirtualStore: a protected folder, and no administrator rights; nothing is changed"},
       "ended by the message \"" + Shown(messages::kProtectedGameFolder) + "\"", false},
      {"a mod folder whose writes Windows would redirect, the game folder's not",
       [](FakeSystem& s) {
         s.virtualized = [](const std::string& f) { return f == ".\\"; };
       },
       {messages::kProtectedGameFolder},
       {"[checks] Windows would redirect the writes into .\\ (@@) to the VirtualStore: a protected folder, and no administrator rights; nothing is changed"},
       "ended by the message \"" + Shown(messages::kProtectedGameFolder) + "\"", false},
  };
  // The game folder's own files, by name without regard to case (the
  // restore may give a name back in the backup's spelling).
  const auto originals = [](const fs::path& game) {
    std::map<std::string, FileState> files;
    for (const auto& [name, state] : Snapshot(game)) {
      if (name.find('/') != std::string::npos) continue;
      std::string lower = name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      files[lower] = state;
    }
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    FakeSystem& s = sandbox.sys;
    const auto game_before = originals(f.game);
    const auto mod_before = Snapshot(f.mod);
    c.arrange(s);
    LaunchWithLog(s);
    EXPECT_EQ(c.boxes, s.BoxTexts());
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(f.Mod(kLaunchLogName)));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    // "@@" in a wanted line stands for the folder's full path, which the
    // sandbox decides.
    for (const std::string& wanted : c.lines) {
      const std::size_t full = wanted.find("@@");
      const auto matches = [&](const std::string& line) {
        if (full == std::string::npos) return line == wanted;
        const std::string before = wanted.substr(0, full), after = wanted.substr(full + 2);
        return line.size() >= before.size() + after.size() && line.compare(0, before.size(), before) == 0 &&
               line.compare(line.size() - after.size(), after.size(), after) == 0;
      };
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), matches)) << wanted;
    }
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "[end] outcome: " + c.outcome));
    // Whatever happened, the player's original files are in the game folder.
    EXPECT_EQ(game_before, originals(f.game));
    if (!c.writes) {
      for (const std::string& op : kind_of_write) EXPECT_TRUE(s.CallsOf(op).empty()) << op;
      EXPECT_FALSE(fs::exists(f.mod / "backup"));
      // The mod folder too, but for the log.
      auto mod_after = Snapshot(f.mod);
      mod_after.erase(kLaunchLogName);
      EXPECT_EQ(mod_before, mod_after);
    }
  }
}

TEST_F(LaunchLogTest, TheOutcomeLineSaysHowTheLaunchEnded) {
  struct Case {
    const char* what;
    std::function<void(GameFolder&, FakeSystem&)> arrange;
    std::string outcome;
  } cases[] = {
      {"No to the welcome", [](GameFolder&, FakeSystem& s) { s.answers = {IDNO}; },
       "ended by the answer No to the message \"" + Shown(messages::kWelcome) + "\""},
      {"a window left open after the game",
       [](GameFolder&, FakeSystem& s) {
         s.answers = {IDYES};
         s.on_game_wait = [&s](int) { s.windows = {{"Diablo II"}}; };
       },
       "the game was played; another game of this installation still ran (a window titled "
       "\"Diablo II\" open, or the game folder's game.exe running), so the original files go back "
       "after a later game"},
      {"No to a second instance", [](GameFolder& f, FakeSystem& s) {
         SetModified(f.Game("Game.exe"), ModTime());
         s.windows = {{"Diablo II"}};
         s.answers = {IDNO};
       },
       "ended by the answer No to the message \"" + Shown(messages::kSecondInstanceQuestion) + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    FakeSystem& s = sandbox.sys;
    c.arrange(f, s);
    LaunchWithLog(s);
    const std::string text = ReadFile(f.Mod(kLaunchLogName));
    EXPECT_TRUE(Contains(text, "[end] outcome: " + c.outcome + "\r\n")) << text;
  }
}

// A scanner that opens the log after every line written and keeps it for a
// second or two refuses the next append meanwhile (a sharing violation):
// the lines wait and go with a later one, and the last ones, the outcome's
// among them, are written once the hold is over, within the log's own small
// bound, however little the launch itself waited.
TEST_F(LaunchLogTest, TheLogKeepsItsLastLinesBesideAScannerThatHoldsIt) {
  for (std::uint64_t hold_ms : {1000u, 2000u}) {
    SCOPED_TRACE(hold_ms);
    SandboxInstallation sandbox;
    sandbox.AddPlayerFiles();
    {
      FakeSystem first = sandbox.System();
      first.decide = AnswerYes;
      LaunchWithLog(first);
    }
    FakeSystem& s = sandbox.sys;
    s.decide = AnswerYes;
    auto free_at = std::make_shared<std::uint64_t>(0);
    s.held.push_back(HeldFile{[&s, free_at, hold_ms](const Call& call) {
                                if (call.op != "AppendToFile") return false;
                                if (s.clock_ms < *free_at) return true;
                                // This append goes through, and the scanner opens the log after it.
                                *free_at = s.clock_ms + hold_ms;
                                return false;
                              },
                              1000000});
    LaunchWithLog(s);
    const std::string text = ReadFile(sandbox.folder.Mod(kLaunchLogName));
    const std::string outcome = "[end] outcome: the game was played; the original files are back\r\n";
    ASSERT_GE(text.size(), outcome.size());
    EXPECT_EQ(outcome, text.substr(text.size() - outcome.size())) << text;
    // Both launches' outcomes are there, each once.
    std::size_t outcomes = 0;
    for (std::size_t at = text.find("] outcome: "); at != std::string::npos; at = text.find("] outcome: ", at + 1)) {
      ++outcomes;
    }
    EXPECT_EQ(2u, outcomes) << text;
  }
}

// The same launch, failing the same way, with the log kept, with a log that
// cannot be written, and with none: the same boxes, byte for byte, and the
// same files.
TEST_F(LaunchLogTest, WritingTheLogChangesNothingTheLaunchDoes) {
  struct Run {
    std::vector<std::string> boxes;
    std::map<std::string, FileState> game, backup;
  };
  auto run = [](int log_kind) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    f.AddPlugins(true, false);
    FakeSystem& s = sandbox.sys;
    s.answers = {IDYES};
    s.held.push_back({[](const Call& c) { return c.op == "RemoveFile" && c.path == "..\\Fog.dll"; }, 1000000});
    if (log_kind == 1) {
      s.fail_when = [](const Call& c) { return c.op == "AppendToFile"; };
    }
    if (log_kind == 2) {
      Session system(s, nullptr);
      RunLauncher(system);
    } else {
      LaunchWithLog(s);
    }
    EXPECT_EQ(log_kind == 0, Exists(f.Mod(kLaunchLogName)));
    return Run{s.BoxTexts(), f.GameOnly(), Snapshot(f.mod / "backup")};
  };
  const Run logged = run(0), unwritable = run(1), unlogged = run(2);
  ASSERT_EQ(2u, logged.boxes.size());
  EXPECT_EQ(messages::kDeleteError, logged.boxes[1]);
  for (const Run* other : {&unwritable, &unlogged}) {
    EXPECT_EQ(logged.boxes, other->boxes);
    EXPECT_EQ(logged.game, other->game);
    EXPECT_EQ(logged.backup, other->backup);
  }
}

TEST_F(LaunchLogTest, TheStashSwitcherLogsTheFailedRenameAndItsOutcome) {
  WriteFile(folder.Mod("save/_LOD_SharedStashSave.sss"), "primary");
  WriteFile(folder.Mod("save/_LOD_SharedStashSave_2.sss"), "secondary kept");
  sys.answers = {IDYES};
  sys.fail_when = [](const Call& c) { return c.op == "MovePath"; };
  Shipped(sys, RunStashSwitch);
  EXPECT_TRUE(LineWith({"[stash switch] MovePath \"save\\_LOD_SharedStashSave.sss\"", "failed: error 31: "}));
  EXPECT_EQ("[stash end] outcome: ended by the message \"" + std::string(stash::kRenameFailed) + "\": "
            "save\\_LOD_SharedStashSave.sss could not be renamed to save\\_LOD_SharedStashSave_1.sss",
            LastLine());
}


// Started in another folder (a shortcut whose "Start in" names it), the
// launcher shows message 1 and leaves that folder byte for byte as it was:
// the log, kept in memory, is never written. The reason is still told to
// the log; it is written only where the mod's game program proves the mod
// folder, and from then on with the lines made before.
TEST_F(LaunchLogTest, ALaunchOutsideTheModFolderWritesNoFile) {
  struct Case {
    const char* what;
    std::function<fs::path(GameFolder&)> folder;  // the working folder
    std::string reason;                            // the check's line, kept in memory
  } cases[] = {
      {"the Diablo II folder", [](GameFolder& f) { return f.game; },
       "checks: the mod folder's game.exe is dated 05/05/2010, not 01/10/2004"},
      {"an empty folder",
       [](GameFolder& f) {
         fs::create_directories(f.game / "elsewhere");
         return f.game / "elsewhere";
       },
       "checks: the mod folder has no game.exe"},
      {"the mod folder with another game.exe",
       [](GameFolder& f) {
         SetModified(f.Mod("game.exe"), LocalMoment(2004, 1, 11));
         return f.mod;
       },
       "checks: the mod folder's game.exe is dated 01/11/2004, not 01/10/2004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxInstallation sandbox;
    const fs::path where = c.folder(sandbox.folder);
    const auto before = Snapshot(sandbox.temp.path());
    FakeSystem s(where.string());
    s.answers = {IDYES};
    LaunchWithLog(s);
    EXPECT_EQ(std::vector<std::string>{messages::kModGameMissing}, s.BoxTexts());
    EXPECT_EQ(before, Snapshot(sandbox.temp.path()));
    EXPECT_FALSE(Exists(where / kLaunchLogName));

    RecordingSystem rec(where.string());
    RunLauncher(rec);
    EXPECT_NE(rec.lines.end(), std::find(rec.lines.begin(), rec.lines.end(), c.reason));
  }
  // Check 1 passed, check 2 failed: the log is written, the start first.
  fs::remove(folder.Mod("D2Sound.dll"));
  Launch();
  const auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("[start] SV 3.00 R launcher, command line: launcher.exe", lines[0]);
  EXPECT_TRUE(LineWith({"[checks] the mod folder lacks: D2Sound.dll"}));
}

// The stash switcher writes its log only where the mod's game program is;
// elsewhere it does what it does, but leaves no log behind.
TEST_F(LaunchLogTest, TheStashSwitcherWritesItsLogOnlyInTheModFolder) {
  for (const bool mod_folder : {true, false}) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    if (!mod_folder) fs::remove(f.Mod("game.exe"));
    WriteFile(f.Mod("save/_LOD_SharedStashSave.sss"), "primary");
    WriteFile(f.Mod("save/_LOD_SharedStashSave_1.sss"), "secondary kept");
    sandbox.sys.answers = {IDYES};
    Shipped(sandbox.sys, RunStashSwitch);
    EXPECT_EQ("secondary kept", ReadFile(f.Mod("save/_LOD_SharedStashSave.sss"))) << mod_folder;
    EXPECT_EQ(mod_folder, Exists(f.Mod(kLaunchLogName))) << mod_folder;
    if (mod_folder) {
      EXPECT_TRUE(Contains(ReadFile(f.Mod(kLaunchLogName)), "[stash end] outcome: switched to the Secondary"));
    }
  }
}

// A clean launch states no failure: the failures the steps expect (nothing
// to remove, no plug-in to put back) stay out of the log, so that a log a
// player pastes shows only what went wrong.
TEST_F(LaunchLogTest, CleanRunsLogNoFailure) {
  struct Case {
    const char* what;
    bool plugins;
  } cases[] = {{"without plug-ins", false}, {"with both plug-ins", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxInstallation sandbox;
    sandbox.AddPlayerFiles();
    if (!c.plugins) {
      fs::remove(sandbox.folder.Game("PlugY.dll"));
      fs::remove(sandbox.folder.Game("D2Mod.dll"));
      fs::remove(sandbox.folder.Game("PlugY.ini"));
    }
    const auto original = ByLowerCaseName(sandbox.folder.GameOnly());
    for (const char* run : {"first launch", "repeat launch", "stash switch", "stash switch back",
                            "launch after the game changed a save"}) {
      FakeSystem s = sandbox.System();
      s.answers = {IDYES};
      s.game.runs_for_waits = 1;
      if (std::string(run).find("stash") != std::string::npos) {
        Shipped(s, RunStashSwitch);
      } else {
        if (std::string(run).find("changed") != std::string::npos) {
          WriteFile(sandbox.folder.Mod("save/Hero.d2s"), "hero played");
        }
        LaunchWithLog(s);
        EXPECT_EQ(original, ByLowerCaseName(sandbox.folder.GameOnly())) << run;
      }
      const std::string log = ReadFile(sandbox.folder.Mod(kLaunchLogName));
      EXPECT_FALSE(Contains(log, "failed")) << run << ":\n" << log;
      EXPECT_TRUE(Contains(log, "outcome: ")) << run;
      fs::remove(sandbox.folder.Mod(kLaunchLogName));
    }
  }
}

// Whatever holds launcher.log.old, the log stays within its bound over any
// number of runs, each writing more than its share; and it says what it
// could not do.
TEST(LaunchLogBound, WhateverHoldsTheOlderLogTheLogStaysWithinItsBound) {
  const std::string log_name = kLaunchLogName;
  const std::string old_name = log_name + LaunchLog::kOldSuffix;
  auto holds = [](const std::string& path) {
    return HeldFile{[path](const Call& c) {
                      return c.op != "AppendToFile" && c.op != "PathSize" && (c.path == path || c.other == path);
                    },
                    1000000};
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&, FakeSystem&)> arrange;
    bool moved;        // the log goes to launcher.log.old
    std::string says;  // "" : no note
  } cases[] = {
      {"nothing in the way", [](const fs::path&, FakeSystem&) {}, true, ""},
      {"a read-only older log",
       [&](const fs::path& at, FakeSystem&) {
         WriteFile(at / old_name, "older");
         MakeReadOnly(at / old_name);
       },
       true, ""},
      {"an older log held by another program",
       [&](const fs::path& at, FakeSystem& s) {
         WriteFile(at / old_name, "older");
         s.held.push_back(holds(old_name));
       },
       false, "[log] the log could not be moved to launcher.log.old (error "},
      {"a folder of that name",
       [&](const fs::path& at, FakeSystem&) { fs::create_directories(at / old_name / "inside"); }, false,
       "[log] the log could not be moved to launcher.log.old (error "},
      {"the log itself held: neither moved nor started anew",
       [&](const fs::path&, FakeSystem& s) { s.held.push_back(holds(log_name)); }, false,
       "[log] the log is past 262144 bytes and could neither be moved to launcher.log.old (error "},
  };
  const std::string text(500, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    FakeSystem s(temp.path().string());
    c.arrange(temp.path(), s);
    std::int64_t largest = 0;
    bool moved = false;
    for (int run = 1; run <= 12; ++run) {
      {
        LaunchLog log(s, log_name);
        for (int i = 0; i < 200; ++i) log.Line("run " + std::to_string(run) + " " + text);
      }
      const std::int64_t size = static_cast<std::int64_t>(fs::file_size(temp.path() / log_name));
      largest = std::max(largest, size);
      EXPECT_LE(size, LaunchLog::kBoundBytes) << "run " << run;
      moved |= fs::is_regular_file(temp.path() / old_name) &&
               fs::file_size(temp.path() / old_name) > static_cast<std::uintmax_t>(LaunchLog::kRotateBytes);
    }
    EXPECT_GT(largest, LaunchLog::kRotateBytes);  // it did reach its bound
    EXPECT_EQ(c.moved, moved);
    const std::string log = ReadFile(temp.path() / log_name);
    // Whole lines, from its first byte on.
    EXPECT_EQ("2026-12-15 ", log.substr(0, 11));
    EXPECT_EQ("\r\n", log.substr(log.size() - 2));
    if (c.says.empty()) {
      EXPECT_FALSE(Contains(log, "[log] the log")) << c.what;
    } else {
      EXPECT_TRUE(Contains(log, c.says)) << log.substr(0, 2000);
    }
    EXPECT_TRUE(Contains(log, "[log] this run's share of the log is used up: its later lines are dropped\r\n"));
  }
}

}  // namespace
}  // namespace test
}  // namespace sv
