// The Wine bench: runs the real Windows programs in sandbox game folders under
// Wine, with the project's helper programs: the stand-in game, the window
// maker and the message-box answerer.
#ifndef SV_TESTS_E2E_WINE_BENCH_H_
#define SV_TESTS_E2E_WINE_BENCH_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "launcher/messages.h"
#include "tests/game_folder.h"
#include "tests/sandbox.h"

namespace sv {
namespace test {

struct BoxSeen {
  std::string title, text, buttons, answer;  // text with "\r" as a real CR
};

// A working window as the answerer saw it appear, change or go; `ms` from
// the answerer's start.
struct WorkingSeen {
  long ms = 0;
  bool visible = false;
  bool foreground = false;
  std::string title, line;
};

struct WineResult {
  int exit_code = -1;
  std::vector<BoxSeen> boxes;
  // Every state of the working windows on screen meanwhile, and for each box
  // (in order) how many working windows were on screen when it was.
  std::vector<WorkingSeen> working;
  std::vector<int> working_at_boxes;
  // GetTickCount at the answerer's start, from which `ms` counts.
  std::uint32_t answerer_tick = 0;
  // The working windows that were on screen at some point.
  std::vector<WorkingSeen> WorkingShown() const;
};

// What every working window seen must keep to: never taken the focus, a
// title that is no box's, no game's and no cheat tool's, gone whenever a box
// was up. Adds a failure for each breach.
void ExpectWorkingWindowsKeepOutOfTheWay(const WineResult& result);

// The launcher's welcome, and its notice about the save backups, shown while
// their folder is missing: from the launcher's table, as the boxes show them.
using messages::kWelcome;
inline const char* const kSaveNotice = messages::kSaveBackupNotice;

// The mod's game program in `folder` is the stand-in game, stamped as the
// mod's.
void InstallStandInGame(const GameFolder& folder);

// The stand-in game as the mod's game program, and the launcher in the mod
// folder.
void InstallPrograms(const GameFolder& folder);
// The logic tests' installation with those two programs laid out with it.
InstallationOptions WithPrograms();

// The sandbox installation of the Wine tests of the launcher: the stand-in
// game as the mod's game program, running `game_ms` milliseconds (or until
// the file that SV_FAKEGAME_STOP names appears) and writing its log beside
// the game folder, and the launcher in the mod folder.
struct WineInstallation {
  explicit WineInstallation(int game_ms);
  // The launcher run in the mod folder with the scripted box answers.
  WineResult Launch(const std::vector<std::string>& answers,
                    const std::vector<std::string>& arguments = {}) const;
  // What the stand-in game wrote: its start, its command line, its end.
  std::string GameLog() const;

  TempFolder temp;  // outside the game folder: the game's log, the answerer's
  GameFolder folder;
  std::map<std::string, std::string> env;
};

// The game folder as a restore leaves it: the original files, the game
// program under the name the copy gives it ("game.exe"), the same file to
// Windows, which finds names without regard to case.
std::map<std::string, FileState> Restored(std::map<std::string, FileState> original);

// The lines of `text`, each split at its tabs.
std::vector<std::vector<std::string>> TabLines(const std::string& text);

// A Windows path for a Linux one, through Wine's Z: drive.
std::string WinPath(const fs::path& path);
// A program of the Windows build ("launcher.exe", "tests/fakegame.exe").
fs::path WindowsProgram(const std::string& name);

// Runs `program` in `folder` with the arguments and scripted box answers,
// and waits for it to end. `env` adds environment variables. With
// `windows_folder`, the program runs in the folder by that Windows path
// (another drive letter for it, a link, a short name), started from there
// by the same path, as Explorer starts it from a folder window; by default
// in the path Wine makes of `folder`.
WineResult RunUnderWine(const fs::path& program, const fs::path& folder,
                        const std::vector<std::string>& arguments,
                        const std::vector<std::string>& answers,
                        const std::map<std::string, std::string>& env = {},
                        const std::string& windows_folder = "");

// Another drive letter for `folder` in the prefix, as subst or a mapped
// drive makes one, while the object lives.
class DriveLetter {
 public:
  explicit DriveLetter(const fs::path& folder);
  ~DriveLetter();
  DriveLetter(const DriveLetter&) = delete;
  DriveLetter& operator=(const DriveLetter&) = delete;
  // "X:\"; "" when no letter was free.
  const std::string& root() const { return root_; }

 private:
  fs::path link_;
  std::string root_;
};

// The 8.3 short form of a Windows path, as Wine gives it.
std::string ShortWindowsPath(const std::string& path);

// Ends every process of the given program at once, as Task Manager's "End
// task" does (TerminateProcess): nothing of it runs on, nothing is closed.
void KillWindowsProgram(const std::string& image_name);

// Kills every process of the given program from outside at once, with no
// warning to it, as a crash or a power cut stops it in the middle of a step.
void KillNow(const std::string& image_name);

// Waits up to `seconds` until no process of the given program runs (a Wine
// process carries its program's name); true when none is left.
bool WaitUntilGone(const std::string& image_name, int seconds);

// Waits until the stand-in game has written its start to `log` (three
// minutes at most: a loaded machine starts programs under qemu slowly).
bool GameStarted(const fs::path& log);
// Waits, as long, until `log` holds `what`: what the stand-in game wrote, or
// a line of a program's own log.
bool Logged(const fs::path& log, const std::string& what);

// A helper program of ours that keeps something up (a window, a file held
// open) from the moment it says so until Stop() (or destruction). Its last
// argument is the stop file it waits for; it writes STOPFILE.ready first.
class RunningHelper {
 public:
  RunningHelper(const std::string& program, std::vector<std::string> arguments);
  ~RunningHelper();
  RunningHelper(const RunningHelper&) = delete;
  RunningHelper& operator=(const RunningHelper&) = delete;
  void Stop();

 private:
  TempFolder stop_dir_;
  pid_t pid_ = -1;
};

// A file held open by another program until Release(): it can be read, but
// not deleted or replaced; held `exclusive`ly, not even read.
class HeldFile {
 public:
  explicit HeldFile(const fs::path& file, bool exclusive = false)
      : helper_("tests/holdfile.exe", exclusive ? std::vector<std::string>{"-exclusive", WinPath(file)}
                                                : std::vector<std::string>{WinPath(file)}) {}
  void Release() { helper_.Stop(); }

 private:
  RunningHelper helper_;
};

// What the scanner did: files it held, and changes it could not act on.
struct ScanReport {
  long holds = -1;     // -1: the scanner wrote no report
  long missed = -1;    // files still open for writing when it gave up on them
  long overflows = -1; // changes lost because too many came at once
  std::vector<std::string> held;  // the Windows path of each file held
};

// An on-access virus scanner, indexer or sync tool (tests/wine/scanner.cc)
// over `folder` and everything below it: each file added, written or renamed
// there is held open for reading, with read sharing only, for `hold_ms`
// once its writer lets go. `pinned`, when given, is held so from the start
// to the end.
class Scanner {
 public:
  explicit Scanner(const fs::path& folder, int hold_ms = 300, const fs::path& pinned = {});
  // Ends the scanner and reads its report.
  ScanReport Stop();

 private:
  static std::vector<std::string> Arguments(const fs::path& folder, int hold_ms, const fs::path& pinned,
                                            const fs::path& log);
  TempFolder work_;
  RunningHelper helper_;
};

// A helper window kept open until Close() (or destruction).
class HelperWindow {
 public:
  HelperWindow(const std::string& title, const std::string& kind)
      : helper_("tests/winmaker.exe", {title, kind}) {}
  void Close() { helper_.Stop(); }

 private:
  RunningHelper helper_;
};

}  // namespace test
}  // namespace sv

#endif  // SV_TESTS_E2E_WINE_BENCH_H_
