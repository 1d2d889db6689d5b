// The objects the logic works with, written once on top of the System
// primitives for every implementation (Win32, the test host, the test double):
// `FolderScan`, `DataFile` (with its 4096-byte buffer), `ChildProcess` and
// `CommandLineParameters`; and the text comparison and the window count that
// both programs use.
#ifndef SV_COMMON_SERVICES_H_
#define SV_COMMON_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/system.h"

namespace sv {

// One open search of a folder for entries matching a pattern.
class FolderScan {
 public:
  explicit FolderScan(System& system) : system_(system) {}
  ~FolderScan() { Close(); }
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  // Starts a scan; false when nothing matches or the folder does not exist.
  // A scan still open is closed first.
  bool Open(const std::string& folder, const std::string& pattern);
  // Makes the next entry current; false when none is left, and for ever after.
  bool Next();
  const std::string& EntryName() const { return current_.name; }
  std::int64_t EntryTime() const { return current_.time; }
  void Close();

 private:
  System& system_;
  OsHandle handle_ = kNoHandle;
  bool first_pending_ = false;
  FolderEntry pending_;
  FolderEntry current_;
};

// One open data file with a 4096-byte buffer that serves reading and writing,
// so that byte-at-a-time work does not cost one platform call per byte. A file
// whose open failed is not open, and every later operation on it does nothing.
class DataFile {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit DataFile(System& system) : system_(system) {}
  ~DataFile() { Close(); }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  bool OpenForUpdate(const std::string& path);
  bool IsOpen() const { return handle_ != kNoHandle; }

  // One text line: ends at CR LF, LF, CR, NUL or the end of the file, which
  // is consumed and not part of the line. "" at the end of the file.
  std::string ReadLine();
  // 4 bytes, least significant first; bytes past the end count as 0.
  std::int32_t ReadInt32();
  void WriteInt8(std::uint8_t value);
  void WriteInt32(std::int32_t value);
  void WriteInt64(std::int64_t value);
  void Seek(std::int64_t position);
  // Writes out every pending byte and closes the file.
  void Close();

 private:
  // Reads one byte; false at the end of the file.
  bool ReadByte(std::uint8_t* byte);
  void WriteBytes(const std::uint8_t* bytes, std::size_t count);
  void Flush();
  void DropReadAhead();

  System& system_;
  OsHandle handle_ = kNoHandle;
  std::int64_t position_ = 0;     // the position the caller sees
  unsigned char buffer_[kBufferSize];
  std::size_t read_fill_ = 0;     // bytes of read-ahead in the buffer
  std::size_t read_next_ = 0;     // next read-ahead byte to hand out
  std::size_t write_fill_ = 0;    // bytes pending to be written
};

// A started program. A start that failed gives no process, and then WaitFor
// answers false at once and Terminate and Release do nothing.
class ChildProcess {
 public:
  explicit ChildProcess(System& system) : system_(system) {}
  ~ChildProcess() { Release(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs `program` with the argument text in `folder` ("" inherits ours).
  // The command line is the program in double quotes (unless it starts with
  // one), then one blank and the arguments when there are any.
  bool Start(const std::string& program, const std::string& arguments,
             const std::string& folder);
  bool Started() const { return handle_ != kNoHandle; }
  // True when the program has ended; false when the time ran out or the wait
  // failed. 0 only tests.
  bool WaitFor(std::uint32_t milliseconds);
  // True when the last WaitFor failed: the program cannot be waited on (any
  // longer), so a watch that waited again would only spin.
  bool WaitFailed() const { return wait_failed_; }
  // True when the program itself shows a visible, non-tool top-level window
  // titled exactly `title` (another program's window of that title does not
  // count); false with no process.
  bool ShowsWindow(const std::string& title);
  // Ends the program at once. True when Windows did; false with no process
  // or when Windows refused (System::LastError says why): the program may
  // run on.
  bool Terminate();
  void Release();

  static std::string BuildCommandLine(const std::string& program,
                                      const std::string& arguments);

 private:
  System& system_;
  OsHandle handle_ = kNoHandle;
  bool wait_failed_ = false;
};

// The program's own parameters, handed out one by one, then "" for ever.
class CommandLineParameters {
 public:
  explicit CommandLineParameters(const std::string& command_line);
  std::string Next();

 private:
  std::string line_;
  std::size_t cursor_ = 0;  // where the next token starts
};

// How long a program waits for another program of its installation to let
// go of the installation lock before it ends without touching anything: a
// first launch may sit on its welcome box or copy some 60 MB of backup.
constexpr std::uint32_t kInstallationLockWait = 60000;

// The installation lock as a program holds it: taken with a bounded wait,
// each wait, take-over and give-up said in the log, and let go at the latest
// when the object goes.
class InstallationLock {
 public:
  InstallationLock(System& system, std::string game_folder)
      : system_(system), game_folder_(std::move(game_folder)) {}
  ~InstallationLock() { Release(); }
  InstallationLock(const InstallationLock&) = delete;
  InstallationLock& operator=(const InstallationLock&) = delete;

  // Waits at most `milliseconds` for another program of the installation
  // to let go; true when the lock is ours. `purpose` names what it is taken
  // for in the log lines. `waiting`, when given, goes to the working window
  // once another program holds the lock (never for a lock that is free);
  // the caller takes it away.
  bool Take(std::uint32_t milliseconds, const std::string& purpose,
            const Progress* waiting = nullptr);
  // Takes it again as it was taken last: the same wait, purpose and
  // working line (after a box shown with it let go).
  bool TakeAgain();
  void Release();
  bool Held() const { return held_; }
  // How the last take that asked the platform ended: a lock left by a
  // killed program (kTakenOver) and one the platform refuses (kFailed) each
  // call for more than a plain take or wait.
  LockTaken LastTaken() const { return last_; }
  // True when the last take ended because another program held the lock
  // for the whole wait (not because the platform refused it).
  bool TimedOut() const { return last_ == LockTaken::kTimedOut; }

 private:
  System& system_;
  std::string game_folder_;
  bool held_ = false;
  LockTaken last_ = LockTaken::kTaken;
  // How it was taken last.
  std::uint32_t wait_ms_ = 0;
  std::string purpose_;
  bool has_waiting_ = false;
  Progress waiting_;
};

// True when `a` and `b` hold the same bytes: case-sensitive, nothing trimmed.
inline bool SameText(const std::string& a, const std::string& b) { return a == b; }

// One whole walk over the top-level windows: how many are titled exactly
// `title`.
std::int32_t CountWindowsTitled(System& system, const std::string& title);

// What every program of the installation looks at before it changes a file:
// the visible windows titled "Diablo II", whoever shows them, and whether a
// process started from the game folder's game.exe runs, with a window or
// without one (still loading, or closing while it writes the saves), under
// any account of the PC, or whether a launch's game mark says that its game
// runs (a loader's real game, which runs from another file). A process that
// cannot be asked counts as running. The game a launch started itself, and
// what that started in turn, is followed apart, through its ChildProcess.
struct GamesSeen {
  std::int32_t windows = 0;
  bool process = false;
  // A launch's game mark is held (InstallationMark::kGame): its game, or what that
  // started in turn, runs, whatever its program file and its windows.
  bool marked = false;
  // A game of the installation runs.
  bool Any() const { return windows > 0 || process || marked; }
  // One runs that shows no window (yet, or any longer).
  bool Windowless() const { return windows == 0 && (process || marked); }
};
GamesSeen LookForGames(System& system);

}  // namespace sv

#endif  // SV_COMMON_SERVICES_H_
