// The system services: the one seam between the programs and the platform.
//
// `System` names every platform operation the launcher and the stash switcher
// use. It is abstract so that tests can put a double in its place; the real
// implementations are Win32System (platform/win32_system.h), which ships,
// and TestHostSystem (platform/test_host_system.cc), on which the native
// tests and the bench run. Every operation answers through its result, never
// by throwing: a success flag, a size code, a seconds count or an answer code.
//
// The objects the logic works with stand on top of these primitives, written
// once for every implementation, in services.h.
#ifndef SV_COMMON_SYSTEM_H_
#define SV_COMMON_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace sv {

// Answer codes of AskUser (the platform's own values).
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Button sets of AskUser (the platform's style values; never an icon).
constexpr int MB_OK = 0;
constexpr int MB_YESNOCANCEL = 3;
constexpr int MB_YESNO = 4;

// How a box is put in front of the player. Windows lets a program bring its
// window to the foreground only while it may (the foreground lock: it is the
// foreground program, was started by it, had the last input, ...); a launch
// that spent seconds copying while the player clicked elsewhere may not, and
// its box would only flash in the taskbar. MB_SETFOREGROUND asks for the
// foreground where Windows grants it; MB_TOPMOST gives the box WS_EX_TOPMOST,
// which keeps it above every window that is not topmost whether or not the
// foreground is granted. MB_SYSTEMMODAL would do the same and more than
// needed (it is meant for errors such as running out of memory). The
// values are MB_SETFOREGROUND, MB_TOPMOST and MB_SYSTEMMODAL of winuser.h.
constexpr unsigned kBoxSetForeground = 0x00010000;
constexpr unsigned kBoxTopmost = 0x00040000;
constexpr unsigned kBoxSystemModal = 0x00001000;
constexpr unsigned kBoxIconMask = 0x000000F0;  // MB_ICONMASK: never set
// The style value of a box with these buttons: the buttons as they are,
// no icon, and in front of the player's windows.
constexpr unsigned BoxStyle(int buttons) {
  return static_cast<unsigned>(buttons) | kBoxSetForeground | kBoxTopmost;
}

// PathSize codes besides a size in bytes.
constexpr std::int64_t kPathAbsent = -1;
constexpr std::int64_t kPathIsFolder = -2;

// An open file, search or process as the platform knows it. kNoHandle is
// never a valid handle.
using OsHandle = std::intptr_t;
constexpr OsHandle kNoHandle = -1;

// One folder entry as a search reports it.
struct FolderEntry {
  std::string name;          // bare name, without the folder
  std::int64_t time = 0;     // last-write time, seconds since 1970 UTC
};

// Where CopyOver writes a copy before it takes the target's name. One name
// per target: a copy killed half way leaves one file there, which the next
// copy to the same target replaces, so leftovers never pile up. The suffix
// is no extension the programs look for (game files, saves, stashes).
constexpr char kCopyTempSuffix[] = ".sv-partial";
inline std::string CopyTempPath(const std::string& target) { return target + kCopyTempSuffix; }

// While that name is held by another program (a scanner keeping a leftover
// open), the Windows copy writes under a spare name beside it
// (".sv-partial1", ".sv-partial2"). Every implementation takes a spare
// leftover away as it takes the first name's: when a copy to that target
// succeeds.
constexpr int kSpareCopyNames = 2;
// The temporary name number `spare` (0 is CopyTempPath's own).
inline std::string CopyTempName(const std::string& target, int spare) {
  return spare == 0 ? CopyTempPath(target) : CopyTempPath(target) + std::to_string(spare);
}

// What the last file operation met, in Windows' error numbers on every
// platform (the POSIX services map errno onto them).
struct OsError {
  std::uint32_t code = 0;  // 0: it succeeded
  bool held = false;       // another program holds the file for now: worth trying again
  bool read_only = false;  // a refused delete or copy met a read-only file: clearing may cure it
  // A held copy: its source was the held file (a sync tool reading it),
  // not its target or the copy beside it. What a wait names on screen.
  bool held_source = false;
};

// Windows' error numbers that the programs look at.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorWriteProtect = 19;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorLockViolation = 33;
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorDiskFull = 112;
constexpr std::uint32_t kErrorAlreadyExists = 183;
// CreateProcess of a program that asks for administrator rights (its
// manifest, or the "Run this program as an administrator" setting): only the
// shell can start it, after Windows' consent prompt.
constexpr std::uint32_t kErrorElevationRequired = 740;
// The player said No to that prompt (or closed it).
constexpr std::uint32_t kErrorCancelled = 1223;

// How the last ProcessStart went: what the direct start met, and, when it
// failed, whether the shell was asked and what it met. 0 is a start.
struct StartReport {
  std::uint32_t direct = 0;
  bool through_shell = false;
  std::uint32_t shell = 0;
};

// The installation's marks (System::SetMark): what one program tells every
// other program of the installation while it holds one.
enum class InstallationMark {
  // A game that a launch started runs (with everything that game started
  // in turn), whatever the game shows and whatever program file it runs
  // from: the real game of a loader that has ended, closing after its
  // window went, is one.
  kGame,
  // A launch shows a question or a notice, and has not yet taken the
  // installation lock again to act on the answer.
  kQuestion,
};

class HeldPatience;

// How a wait for the installation lock ended.
enum class LockTaken {
  kTaken,      // the lock is ours
  kTakenOver,  // ours, left behind by a program that ended without letting it go
  kTimedOut,   // another program held it for the whole wait
  kFailed,     // the platform could not make or wait on the lock
};

// The name of the installation lock of the game folder that the platform
// knows as `index` (its file index, or inode) on `volume` (its volume's
// serial number, or device). Every path that reaches the folder (another
// drive letter, a junction or a link, a short name) reaches the same folder,
// so every program of one installation meets on one name and two
// installations never do. Only letters, digits and "-" (no "\", which lock
// names may not hold).
std::string InstallationLockName(std::uint64_t volume, std::uint64_t index);

// How an operation rode over a file held for a moment: the held error it
// met first, the waits it made and the time they took.
struct RetryReport {
  OsError met;
  int waits = 0;
  std::uint32_t waited_ms = 0;
};

// What the working window says while a program works or waits
// (System::ShowProgress): a line of plain words and, where the amount is
// known, how far the work is (`done` of `total`, in any unit).
struct Progress {
  // The window's own title: never a box's ("SV 3.00 R"), a game window's or a
  // cheat tool's, so that nothing that counts windows or answers our boxes
  // sees a difference.
  std::string title;
  std::string line;
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // 0: not known, and the bar moves on its own
  // The line while an operation waits for a file that another program holds,
  // for the file's bare name; null keeps `line`.
  std::string (*held_line)(const std::string& file) = nullptr;
};

// How long work goes on before the working window shows: a step that is done
// sooner shows nothing at all.
constexpr std::uint32_t kProgressDelayMs = 1000;

class System {
 public:
  virtual ~System() = default;

  // Files and folders. Paths are relative to the working folder, "\" separates
  // folders, and names are found without regard to letter case.
  virtual std::int64_t PathSize(const std::string& path) = 0;
  // Whole or not at all: the copy is written beside the target under
  // CopyTempPath(target), made durable, and only then renamed over the
  // target, so a copy that fails, is killed or loses power leaves the old
  // target as it was. The copy keeps the source's last-write time and its
  // attributes, read-only included, as Windows' CopyFile does. A read-only
  // target is not replaced: the failure says so (OsError::read_only), and
  // the caller clears the attribute first (CopyReplacing, launcher).
  virtual bool CopyOver(const std::string& source, const std::string& target) = 0;
  virtual bool MovePath(const std::string& source, const std::string& target) = 0;
  // True only when the file is gone (or goes once another program that has
  // it open lets go): a platform delete that reports success and leaves the
  // file is a lasting refusal, access denied.
  virtual bool RemoveFile(const std::string& path) = 0;
  // Takes the read-only attribute off a file, so that RemoveFile and
  // CopyOver may act on it; a writable file stays as it is. False when no
  // file is there (nothing, or a folder) or the attribute cannot be changed.
  virtual bool ClearReadOnly(const std::string& path) = 0;
  // Puts the read-only attribute on a file, as a player or an installer
  // does; a read-only file stays as it is. False when no file is there
  // (nothing, or a folder) or the attribute cannot be changed.
  virtual bool SetReadOnly(const std::string& path) = 0;
  virtual bool MakeFolder(const std::string& path) = 0;
  virtual std::int64_t ModifiedTime(const std::string& path) = 0;

  // Folder search primitives behind FolderScan. FindFirst takes the whole
  // search text (folder, "\", pattern) and gives kNoHandle when nothing
  // matches or the folder does not exist.
  virtual OsHandle FindFirst(const std::string& search, FolderEntry* entry) = 0;
  virtual bool FindNext(OsHandle search, FolderEntry* entry) = 0;
  virtual void FindClose(OsHandle search) = 0;

  // Raw file primitives behind DataFile. OpenForUpdate opens for reading and
  // writing, creates an absent file empty and never truncates.
  virtual OsHandle FileOpenForUpdate(const std::string& path) = 0;
  // Opens a file that is there for reading only, sharing it with other
  // readers and writers; never creates one. Services that cannot read files
  // keep this default, under which nothing can be read back.
  virtual OsHandle FileOpenForReading(const std::string& path) {
    (void)path;
    return kNoHandle;
  }
  // Reads up to `size` bytes; returns the count read (0 at the end), -1 on error.
  virtual std::int64_t FileRead(OsHandle file, void* buffer, std::size_t size) = 0;
  // Writes all `size` bytes; false when not all could be written.
  virtual bool FileWrite(OsHandle file, const void* buffer, std::size_t size) = 0;
  virtual bool FileSeek(OsHandle file, std::int64_t position) = 0;
  virtual void FileClose(OsHandle file) = 0;

  // Process primitives behind ChildProcess. A started program is followed
  // with every process it starts in turn, and those with theirs (its
  // family): a loader that starts the real game and ends at once has not
  // ended the game.
  virtual OsHandle ProcessStart(const std::string& command_line,
                                const std::string& program,
                                const std::string& arguments,
                                const std::string& folder) = 0;
  // How the last start went (see StartReport); LastError after a start that
  // failed is the error that ended it (the shell's when it was asked).
  virtual StartReport LastStart() { return StartReport{}; }
  // True once the program and its whole family have ended; false when the
  // time ran out, or the wait failed (LastError then says why).
  virtual bool ProcessWait(OsHandle process, std::uint32_t milliseconds) = 0;
  // Ends the program and its whole family at once. Windows may refuse (a
  // program started with administrator rights by the shell cannot be ended
  // by one without them): LastError then says why, and {0, false} once it
  // was ended.
  virtual void ProcessTerminate(OsHandle process) = 0;
  virtual void ProcessRelease(OsHandle process) = 0;
  // Whether the started program or a process of its family shows a visible,
  // non-tool top-level window titled exactly `title`; windows of that title
  // that other programs show do not count. False when none shows (yet, or
  // any longer) or the answer cannot be had.
  virtual bool ProcessShowsWindow(OsHandle process, const std::string& title) = 0;

  // The program's own command line, as one text (program path first).
  virtual std::string CommandLine() = 0;

  // A modal message box; returns the answer code.
  virtual int AskUser(const std::string& title, const std::string& text, int buttons) = 0;

  // One step of the walk over the titles of visible, non-tool top-level
  // windows: each non-empty title once, then "" once; the call after ""
  // starts a new walk from the top.
  virtual std::string NextWindowTitle() = 0;

  // A file's last-write date in local time as MM/DD/YYYY. A file that cannot
  // be read gives a text that never equals the stamp of an existing file.
  virtual std::string FileDateStamp(const std::string& path) = 0;

  // The installation lock: one lock that every program of the installation
  // whose game folder is `game_folder` (a relative path) shares, whichever
  // account of the PC runs it, so that only one of them changes the
  // installation at a time. Waits at most `milliseconds` for a holder to let
  // go. A program holds it at most once at a time; a program that ends (or
  // is killed) lets go of it. A program that was waiting for it then gets
  // kTakenOver; a later taker finds it simply free (kTaken), as Windows
  // makes the lock anew once its last handle is gone, so what the holder
  // left running is never told by the lock. kFailed when the game folder
  // cannot be found or the platform refuses the lock.
  virtual LockTaken TakeInstallationLock(const std::string& game_folder,
                                         std::uint32_t milliseconds) = 0;
  // Lets go of the lock; nothing when it is not held.
  virtual void ReleaseInstallationLock() = 0;

  // The installation's marks (InstallationMark). Every program of the
  // installation whose game folder is `game_folder` sees the same marks,
  // whichever account runs it; a program lets go of its holds when it ends
  // or is killed. SetMark holds `mark` (true) or lets go of this program's
  // hold (false); nothing when that is so already. Marked is true while any
  // program holds it, and when the platform cannot tell.
  virtual void SetMark(const std::string& game_folder, InstallationMark mark, bool on) = 0;
  virtual bool Marked(const std::string& game_folder, InstallationMark mark) = 0;

  // Whether a program runs that was started from the file at `program`,
  // whatever path it was started by and whichever account of the PC runs
  // it: a game whose launcher was killed runs on from the game folder,
  // watched by nobody, and a game that closes runs on while it writes the
  // saves. False when no file is there; true when the platform cannot tell
  // (a process it may not ask), so that files are never switched under a
  // game that may run.
  virtual bool ProgramRunning(const std::string& program) = 0;

  // What the last file operation met (copy, move, remove, attribute change,
  // folder, open, date stamp, append; also a failed wait on a process):
  // {0, false} after a success.
  virtual OsError LastError() = 0;
  // The platform's one-line text for an error number, without a trailing
  // line break or full stop.
  virtual std::string ErrorText(std::uint32_t code) = 0;
  // Waits this long, doing nothing.
  virtual void Pause(std::uint32_t milliseconds) = 0;
  // Milliseconds on a clock that only moves forward, whatever is done to the
  // wall clock (the player or a time server may set it back): only the
  // difference between two readings means anything.
  virtual std::uint64_t SteadyMilliseconds() = 0;
  // The local time now, as "YYYY-MM-DD HH:MM:SS".
  virtual std::string LocalTime() = 0;
  // The full path that a relative path names.
  virtual std::string FullPath(const std::string& path) = 0;
  // One line about how the process runs, for instance
  // "elevated: no; file virtualization: on" ("unknown" where the platform
  // cannot tell).
  virtual std::string ProcessFacts() = 0;
  // Whether Windows would redirect this program's writes into `folder` to
  // the player's VirtualStore (UAC file virtualization: a 32-bit program
  // without administrator rights writing into a protected folder such as
  // Program Files) instead of refusing or making them. Answered without
  // writing anything; false where the platform has no such redirection or
  // cannot tell.
  virtual bool WritesVirtualized(const std::string& folder) = 0;
  // Appends the whole text to a file, which is created when absent.
  virtual bool AppendToFile(const std::string& path, const std::string& text) = 0;

  // What riding over a held file cost the last operation when the services
  // retried inside it themselves, under HeldRetry (held_retry.h): the Windows
  // copy retries each of its steps where it stands instead of copying the
  // whole file again. `waits` is 0 when nothing was retried inside. A layer
  // above reports such an operation and never retries it again, so the bound
  // holds once.
  virtual RetryReport LastRetry() { return RetryReport{}; }
  // What the services' own retries inside an operation ask before each wait
  // for a held file (the run's session); null: each operation is bounded as
  // the only one of a run of its own. Services that never retry inside
  // keep this default.
  virtual void SetHeldPatience(HeldPatience* patience) { (void)patience; }

  // The working window. Each call says what the program does now; the window
  // shows once work has gone on for kProgressDelayMs since the first call
  // after the last HideProgress (or box, or program start), never takes the
  // focus, and goes before a box shows and before a program starts: AskUser
  // and ProcessStart take it away first, so it is never seen over a box or
  // the game. Services without a screen keep these defaults.
  virtual void ShowProgress(const Progress& progress) { (void)progress; }
  // The work is done: the window is gone when this returns.
  virtual void HideProgress() {}

  // The launch log. Nothing is kept by default; the session (session.h)
  // keeps it. LogStep names the step that later lines
  // belong to ("backup", "switch-over", "restore", ...).
  virtual void LogStep(const std::string& step) { (void)step; }
  virtual void Log(const std::string& line) { (void)line; }
  // The program has made sure that its working folder is the mod folder: a
  // log kept in memory until now goes to its file.
  virtual void OpenLog() {}
};

}  // namespace sv

#endif  // SV_COMMON_SYSTEM_H_
