// The test double of the system services. Every file and folder operation
// goes to a file store: real files (a TestHostSystem rooted in a sandbox
// folder) or files in memory (the fuzzers' MemorySystem). Two doubles may
// share one store, as two programs share one installation. What a test
// cannot have for real on Linux is scripted: the window titles, the
// player's answers (each box is recorded), the game process and the command
// line. Every operation passes one choke point that counts it and can make
// it fail: one chosen call, every call from a chosen one on, or any call a
// predicate picks.
#ifndef SV_TESTS_FAKE_SYSTEM_H_
#define SV_TESTS_FAKE_SYSTEM_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/held_retry.h"
#include "platform/test_host_system.h"
#include "tests/sandbox.h"

namespace sv {
namespace test {

struct FakeWindow {
  std::string title;
  bool visible = true;
  bool tool = false;
};

struct Box {
  std::string title;
  std::string text;
  int buttons = 0;
  int answer = 0;
  unsigned style = 0;  // the style value the platform shows it with
};

// Windows' foreground lock, as Microsoft documents SetForegroundWindow: a
// program may bring its window to the foreground only while, among others,
// it is the foreground program, was started by it or had the last input; a
// window given WS_EX_TOPMOST (MB_TOPMOST, MB_SYSTEMMODAL) stays above every
// other window whatever the foreground. Whether a box with `style` is seen
// in front of the player's windows.
inline bool BoxSeenInFront(unsigned style, bool may_take_foreground) {
  if ((style & (kBoxTopmost | kBoxSystemModal)) != 0) return true;
  return may_take_foreground && (style & kBoxSetForeground) != 0;
}

// One call through the choke point.
struct Call {
  std::string op;    // "CopyOver", "RemoveFile", ...
  std::string path;  // the first path, "" where there is none
  std::string other; // the second path of a copy or a move
};

struct GameScript {
  // False: the start fails even where the program is. A start also fails,
  // as on Windows, where the test laid out no program.
  bool starts = true;
  int runs_for_waits = 0;  // waits that time out before the game ends by itself
  // From this wait on (1-based) every wait fails at once (WAIT_FAILED:
  // error 6) while the game still runs.
  int waits_fail_from = 0;
  // The waits after which the game's window titled "Diablo II" shows (0: at
  // once, as it starts; -1: never). It goes with the game's end.
  int window_after_waits = 0;
  // A game that closes slowly: its window goes this many waits before its
  // last process ends (it writes the saves meanwhile).
  int window_goes_before_end = 0;
  // A loader: the program started (the game folder's game.exe) starts the
  // real game, another program, and ends at this wait (1-based; 0: it is
  // the game itself). The real game then runs, shows its window and ends as
  // the script above says; the waits on the started program are waits on
  // everything it started, as the platform's are.
  int loader_ends_at_wait = 0;
  // The game asks for administrator rights (its manifest, or the player's
  // "Run this program as an administrator"): a direct start fails with 740,
  // and the shell starts it after Windows' consent prompt, whose No gives
  // 1223 and no process.
  bool needs_elevation = false;
  bool prompt_cancelled = false;
  // Windows refuses to end the game with this error (0: it ends it), as it
  // may a game started with administrator rights.
  std::uint32_t terminate_refused = 0;
};

// What the programs of one installation share beyond its files: the
// installation lock and the windows of their games. Two programs (0 and 1),
// each a FakeSystem on its own thread, run one at a time, so every run is
// the same: a program runs until it ends, waits for the lock, is parked or
// hands the turn over; a waiter gets the lock from its holder's release at
// once. A double on its own has a world of its own, where it is program 0.
class ProgramWorld {
 public:
  // Runs the two programs, program 0 first, and returns once both have
  // ended. Program 1 starts when program 0 hands over to it, or ends.
  void RunTwo(const std::function<void()>& first, const std::function<void()>& second);
  // Program `me`, run on its own, was killed: the lock it held is gone with
  // it (the next taker finds it free) unless the other program has it open,
  // who then takes it over. Its game runs on.
  void Killed(int me) { Finish(me); }
  // From program `me`: lets the other run until it ends or waits for the
  // lock, then goes on. Nothing when the other has ended.
  void HandOver(int me);
  // From program `me`: stops until the other has ended (a box left
  // unanswered meanwhile); a wait for the lock it holds then runs out.
  void Park(int me);

  // The lock, as the doubles take it. kTimedOut when the holder cannot let go
  // within the wait: it is parked.
  LockTaken Take(int me, bool wait);
  void Release(int me);
  int holder() {
    std::lock_guard<std::mutex> hold(mutex_);
    return holder_;
  }

  // The games running now (any process of what the program started), those
  // whose game folder's game.exe still runs (not a loader that has ended),
  // and those that show their window, by program. A killed program's game
  // runs on as its script left it, watched by nobody.
  bool game_running[2] = {false, false};
  bool game_program_running[2] = {false, false};
  bool game_window[2] = {false, false};
  // A game of the installation that neither program watches: its launcher
  // was killed, and it runs on from the game folder, without a window.
  bool stray_game = false;
  // A game of the installation that another account of the PC runs (fast
  // user switching, Remote Desktop): its windows are not on this desktop,
  // and its process may not be asked what it runs, so it counts as running.
  bool other_account_game = false;
  // The marks, by program: the game mark held from the game's start until
  // its whole family has ended, the question mark while a launch's question
  // is open; a program that ends lets go of them (its handles go).
  bool game_marked[2] = {false, false};
  bool question_marked[2] = {false, false};

 private:
  void Finish(int me);
  bool Runnable(int program) const {
    return started_[program] && !finished_[program] && !parked_[program];
  }
  void WaitTurn(std::unique_lock<std::mutex>& hold, int me) {
    turn_changed_.wait(hold, [&] { return turn_ == me; });
  }

  std::mutex mutex_;
  std::condition_variable turn_changed_;
  int turn_ = 0;
  bool started_[2] = {true, false};
  bool finished_[2] = {false, false};
  bool parked_[2] = {false, false};
  bool waiting_[2] = {false, false};
  // Whether the program has the lock open: from its first take until it
  // lets go of it or ends (a take that ran out keeps it open, as the
  // Windows services do). Windows makes a named lock anew once its last
  // handle is gone: a killed holder's lock is left abandoned only while
  // another program has it open.
  bool open_[2] = {false, false};
  int holder_ = -1;
  bool abandoned_ = false;
};

// Another program holding a file for a moment: the matching calls fail with
// `error` for `attempts` tries in all, then the file is free again. A copy
// made with `copy_retries_inside` rides over it inside (as the Windows copy
// does, see FakeSystem), so its tries count without further calls.
struct HeldFile {
  std::function<bool(const Call&)> matches;
  int attempts = 1;
  OsError error{kErrorSharingViolation, true};
  int met = 0;  // tries refused so far
  // Which file of a copy the other program holds: its target (the fresh
  // copy, a scanner) by default, or its source (a sync tool reading a save
  // just written). What a wait names in the working window.
  bool holds_source = false;
};

// One thing the working window was told, by the double's clock. The double
// takes the window away before a box and a program start, as the platform
// does, and says so.
struct ProgressEvent {
  enum class Kind { kShow, kHide, kBox, kStart };
  Kind kind = Kind::kShow;
  std::uint64_t at_ms = 0;
  Progress progress;  // what a kShow said
};

class FakeSystem : public System {
 public:
  // Over real files, in a TestHostSystem rooted in `root`.
  explicit FakeSystem(const std::string& root);
  // Over `files`, which other doubles may share: a TestHostSystem or a
  // fuzz::MemorySystem (the two whose killed copies the double can leave).
  explicit FakeSystem(std::shared_ptr<System> files);

  // ---- scripting
  std::string command_line = "launcher.exe";
  std::vector<FakeWindow> windows;
  // Taken in order; when empty, `decide` or the box's safe choice. A box
  // shown while this program holds the installation's lock fails the test:
  // a box left open under the lock would keep every other program of the
  // installation waiting, a restore after its game among them.
  std::deque<int> answers;
  std::function<int(const std::string& text, int buttons)> decide;
  // Whether Windows would let this program take the foreground when a box
  // shows (see BoxSeenInFront): not after the player clicked elsewhere while
  // it worked, the case a box must be seen in all the same. A box that would
  // not be seen in front fails the test.
  bool may_take_foreground = false;
  // The folders into which Windows would redirect this program's writes to
  // the VirtualStore (WritesVirtualized), by the path asked about.
  std::function<bool(const std::string& folder)> virtualized;
  GameScript game;
  // Runs at every wait on the game, before it is answered (the game's time).
  std::function<void(int wait)> on_game_wait;
  // Runs at every call through the choke point, before it is answered.
  std::function<void(const Call&)> on_call;
  // Runs at every Pause, before the clock moves: the time another program
  // of the installation may use.
  std::function<void(std::uint32_t milliseconds)> on_pause;
  // The installation this program shares with another (see ProgramWorld),
  // and which of its two programs this one is.
  std::shared_ptr<ProgramWorld> world = std::make_shared<ProgramWorld>();
  int which_program = 0;
  // Takes and releases of the installation lock, in order ("take: taken",
  // "take: timed out", "release"); they are not calls of the choke point.
  std::vector<std::string> lock_log;

  // ---- failures
  // From this take of the installation lock on (1-based), the platform
  // refuses the lock (kFailed).
  int lock_refused_from = 0;
  int fail_call = 0;           // this call (1-based) fails once
  int fail_from_call = 0;      // this call and every later one fail
  std::function<bool(const Call&)> fail_when;
  // What the failures above meet: a fault of the device by default, which
  // no retry rides over.
  OsError fail_error{kErrorGenFailure, false};
  // Files held for a moment; each matching call counts against the first
  // hold that matches it and is still on.
  std::vector<HeldFile> held;
  // Holds the file of this call (1-based) for `hold_attempts` tries: the call
  // and the next calls of the same operation on the same files, as the
  // retrying layer makes them. Only operations that another program's hold
  // can refuse are held (a copy, move, delete, attribute change, open or date
  // stamp); any other call here runs as usual.
  int hold_call = 0;
  int hold_attempts = 0;
  // The Windows copy rides over a held file inside, step by step, under
  // HeldRetry, and says so through LastRetry; with false the copy fails at
  // once and the layer above retries it whole, as for every other operation.
  bool copy_retries_inside = true;
  // A scanner that holds every file a copy or a rename writes for this long
  // (by the double's clock) from the moment it is written, 0 for none. A
  // copy meets the hold on its own fresh copy at once and rides over it as
  // the Windows copy does; a later copy over the file, its rename or its
  // delete meets it while it lasts. The game lasts longer than any hold, so
  // a wait on the game ends them all.
  std::uint32_t scanner_hold_ms = 0;
  // Wine's delete in a folder the player may not write: a matching delete of
  // a file that is there reports success and leaves the file. The double
  // then finds it still there, as the Windows services do, and refuses the
  // delete with access denied, which no wait cures.
  std::function<bool(const Call&)> delete_lies;
  // The program is stopped dead after this many calls: from the next call on
  // nothing has any effect (a write still in a buffer is lost, no box is
  // shown, the game is gone), as when the process is killed.
  int crash_after_call = 0;
  bool crashed = false;
  // What the real copies leave (both implementations, proven by the contract
  // tests): the Nth CopyOver (1-based, copies only) is killed half way, which
  // leaves half of the source's bytes under CopyTempPath(target), the target
  // as it was, and the program dead.
  int crash_in_copy = 0;
  // From the Nth CopyOver on the disk is full: each copy fails part way, and
  // the services take their partial file away again. Deletes, renames and
  // everything else still work, as they do on a full disk.
  int disk_full_from_copy = 0;
  int copies = 0;  // CopyOver calls so far

  // ---- records
  std::vector<Call> calls;
  std::vector<Box> boxes;
  // The texts of the boxes shown, in order.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const Box& box : boxes) texts.push_back(box.text);
    return texts;
  }
  struct Started {
    std::string command_line, program, arguments, folder;
    std::string stamp;  // FileDateStamp of the program as it was started
    bool through_shell = false;  // the direct start failed and the shell was asked
  };
  std::vector<Started> starts;
  std::vector<std::uint32_t> waits;
  // The double's clock: it moves only with Pause (and a wait for the lock
  // that runs out), so no test sleeps.
  std::uint64_t clock_ms = 0;
  // The time the waits on the game ran out after: the game's time, which
  // the steady clock counts beside clock_ms.
  std::uint64_t game_waited_ms = 0;
  std::vector<std::uint32_t> pauses;
  std::uint64_t PausedMs() const { return clock_ms; }
  std::string process_facts = "elevated: no; file virtualization: on";
  int terminations = 0;
  int releases = 0;
  // Index in `calls` of the termination, or -1.
  int terminate_call = -1;

  // ---- System
  std::int64_t PathSize(const std::string& path) override;
  bool CopyOver(const std::string& source, const std::string& target) override;
  bool MovePath(const std::string& source, const std::string& target) override;
  bool RemoveFile(const std::string& path) override;
  bool ClearReadOnly(const std::string& path) override;
  bool SetReadOnly(const std::string& path) override;
  bool MakeFolder(const std::string& path) override;
  std::int64_t ModifiedTime(const std::string& path) override;
  OsHandle FindFirst(const std::string& search, FolderEntry* entry) override;
  bool FindNext(OsHandle search, FolderEntry* entry) override;
  void FindClose(OsHandle search) override;
  OsHandle FileOpenForUpdate(const std::string& path) override;
  OsHandle FileOpenForReading(const std::string& path) override;
  std::int64_t FileRead(OsHandle file, void* buffer, std::size_t size) override;
  bool FileWrite(OsHandle file, const void* buffer, std::size_t size) override;
  bool FileSeek(OsHandle file, std::int64_t position) override;
  void FileClose(OsHandle file) override;
  OsHandle ProcessStart(const std::string& command_line, const std::string& program,
                        const std::string& arguments, const std::string& folder) override;
  StartReport LastStart() override { return last_start_; }
  bool ProcessWait(OsHandle process, std::uint32_t milliseconds) override;
  void ProcessTerminate(OsHandle process) override;
  void ProcessRelease(OsHandle process) override;
  // The game's own window is the one its script shows; the scripted
  // `windows` are other programs'.
  bool ProcessShowsWindow(OsHandle process, const std::string& title) override;
  std::string CommandLine() override;
  int AskUser(const std::string& title, const std::string& text, int buttons) override;
  std::string NextWindowTitle() override;
  std::string FileDateStamp(const std::string& path) override;
  LockTaken TakeInstallationLock(const std::string& game_folder,
                                 std::uint32_t milliseconds) override;
  void ReleaseInstallationLock() override;
  // The game folder's game.exe runs while a game of the world runs; a
  // failing call cannot tell, and answers that it may.
  bool ProgramRunning(const std::string& program) override;
  void SetMark(const std::string& game_folder, InstallationMark mark, bool on) override;
  // Held by either program of the world, or by another account's launcher.
  bool Marked(const std::string& game_folder, InstallationMark mark) override;
  void SetHeldPatience(HeldPatience* patience) override { patience_ = patience; }
  OsError LastError() override { return last_; }
  std::string ErrorText(std::uint32_t code) override { return files_->ErrorText(code); }
  void Pause(std::uint32_t milliseconds) override;
  std::uint64_t SteadyMilliseconds() override { return clock_ms + game_waited_ms; }
  std::string LocalTime() override;
  std::string FullPath(const std::string& path) override { return files_->FullPath(path); }
  std::string ProcessFacts() override { return process_facts; }
  bool WritesVirtualized(const std::string& folder) override;
  bool AppendToFile(const std::string& path, const std::string& text) override;
  RetryReport LastRetry() override { return last_retry_; }
  void ShowProgress(const Progress& progress) override;
  void HideProgress() override;

  // ---- the working window
  std::vector<ProgressEvent> progress_events;
  // The lines shown, in order, each once where it repeats.
  std::vector<std::string> ProgressLines() const;
  // Whether the window would be on screen now: work said for at least
  // kProgressDelayMs of the double's clock since the last time it was taken
  // away.
  bool WorkingWindowVisible() const;
  // The longest the player saw nothing of the program while its work went
  // on, by the double's clock: from when the last thing on screen went (a
  // box answered, a program started, the window taken away while it showed)
  // until the window was due again. `longest_unseen_after` names what went.
  std::uint64_t longest_unseen_ms = 0;
  std::string longest_unseen_after;

  // The store itself, past every fault and record.
  System& real() { return *files_; }
  const std::shared_ptr<System>& files() const { return files_; }
  // Calls of one operation, in order.
  std::vector<Call> CallsOf(const std::string& op) const;

 private:
  enum class Outcome { kRun, kFail, kDead };
  // Records the call and tells how it goes; sets last_ for a failure.
  Outcome Enter(const std::string& op, const std::string& path = "", const std::string& other = "");
  // True when the call must not run: it fails, or the program is dead.
  bool Fails(const std::string& op, const std::string& path = "", const std::string& other = "") {
    return Enter(op, path, other) != Outcome::kRun;
  }
  // One more try of `call` against the holds, without a new call: true when
  // it is refused (last_ then tells by what).
  bool StillHeld(const Call& call);
  // What a call on the store left: the store's last error.
  template <class T>
  T Real(T result) {
    last_ = files_->LastError();
    return result;
  }
  // Leaves what the copy killed half way leaves: half of the source's bytes
  // under CopyTempPath(target); nothing where the copy could not begin.
  void LeaveKilledCopy(const std::string& source, const std::string& target);
  // Whether the store holds a read-only file at `path`, as a refused delete
  // reports it.
  bool ReadOnlyInStore(const std::string& path);

  // The scanner's holds: the written file (its full path in lower case),
  // until when.
  std::map<std::string, std::uint64_t> scanned_;
  std::string ScanKey(const std::string& path) { return LowerCase(files_->FullPath(path)); }
  bool Scanned(const std::string& path) {
    auto it = scanned_.find(ScanKey(path));
    return it != scanned_.end() && it->second > clock_ms;
  }
  void Scan(const std::string& path) {
    if (scanner_hold_ms > 0) scanned_[ScanKey(path)] = clock_ms + scanner_hold_ms;
  }

  // The window goes, for `kind` (a box, a program start, the logic's own).
  void TakeWindowAway(ProgressEvent::Kind kind, const std::string& what = "");
  // After the clock moved: how long the player has seen nothing so far.
  void NoteUnseen();
  std::uint64_t unseen_since_ = 0;
  std::string unseen_after_ = "the program's start";
  bool showing_ = false;
  Progress shown_;
  HeldPatience* patience_ = nullptr;
  std::uint64_t showing_since_ = 0;

  std::shared_ptr<System> files_;
  OsError last_;
  RetryReport last_retry_;
  // The file the last refused try was held on (a copy's source or target).
  std::string held_path_;
  // The hold that hold_call started: its call and the tries left.
  Call hold_;
  int hold_left_ = 0;
  // The game's window shows or goes with the game.
  void ShowGameWindow();
  std::size_t walk_ = 0;
  bool walking_ = false;
  std::vector<FakeWindow> walk_windows_;  // the windows as the walk began
  StartReport last_start_;
  bool game_running_ = false;
  bool game_handle_open_ = false;
  int game_waits_ = 0;
  int lock_takes_ = 0;
};

}  // namespace test
}  // namespace sv

#endif  // SV_TESTS_FAKE_SYSTEM_H_
