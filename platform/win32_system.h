// The system services on Windows, the ones that ship in both programs: each
// operation makes the Win32 calls named beside it in the win32_*.cc file of
// its concern (win32_system.cc names them), and nothing else touches the
// platform.
#ifndef SV_PLATFORM_WIN32_SYSTEM_H_
#define SV_PLATFORM_WIN32_SYSTEM_H_

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/held_retry.h"
#include "common/system.h"
#include "platform/win32_working_window.h"

namespace sv {

namespace win32 {

// A program that ProcessStart started, and how it is followed with what it
// starts in turn (win32_processes.cc): in a job of its own, or, where
// Windows gives none, through the process list.
struct StartedProgram {
  void* process = nullptr;
  void* job = nullptr;   // nullptr: followed through the process list
  void* port = nullptr;  // the job's completion port, where it has one
  // Without a job: the program and the processes known to descend from it,
  // by id and creation time (the program first).
  std::vector<std::pair<std::uint32_t, std::uint64_t>> family;
};

}  // namespace win32

// Whether an access denied (error 5) on `file` passes: the file is delete
// pending, or another program has it open. False where it lasts: no file
// there, a folder, a read-only file (`*read_only` is then set), or a file
// nobody has open, which its own or its folder's permissions refuse.
bool AccessDeniedPasses(const std::string& file, bool* read_only);

class Win32System : public System {
 public:
  Win32System() = default;
  ~Win32System() override;
  Win32System(const Win32System&) = delete;
  Win32System& operator=(const Win32System&) = delete;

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
  bool ProcessShowsWindow(OsHandle process, const std::string& title) override;

  std::string CommandLine() override;
  int AskUser(const std::string& title, const std::string& text, int buttons) override;
  std::string NextWindowTitle() override;
  std::string FileDateStamp(const std::string& path) override;

  LockTaken TakeInstallationLock(const std::string& game_folder,
                                 std::uint32_t milliseconds) override;
  void ReleaseInstallationLock() override;
  bool ProgramRunning(const std::string& program) override;
  void SetMark(const std::string& game_folder, InstallationMark mark, bool on) override;
  bool Marked(const std::string& game_folder, InstallationMark mark) override;
  void SetHeldPatience(HeldPatience* patience) override { patience_ = patience; }
  // The name of the lock's mutex, once a take has looked for it.
  const std::string& LockName() const { return lock_name_; }

  OsError LastError() override { return last_; }
  std::string ErrorText(std::uint32_t code) override;
  void Pause(std::uint32_t milliseconds) override;
  std::uint64_t SteadyMilliseconds() override;
  std::string LocalTime() override;
  std::string FullPath(const std::string& path) override;
  std::string ProcessFacts() override;
  bool WritesVirtualized(const std::string& folder) override;
  bool AppendToFile(const std::string& path, const std::string& text) override;
  RetryReport LastRetry() override { return last_retry_; }
  void ShowProgress(const Progress& progress) override;
  void HideProgress() override;

 protected:
  // The platform's own delete of one file, before RemoveFile checks that
  // the file is gone. A stand-in for a platform whose delete reports
  // success and leaves the file replaces it.
  virtual bool DeleteOneFile(const std::string& path);
  // Whether a started program may go into a job of its own. Windows 7
  // refuses where this program runs in a job already (started by another
  // program's job): a stand-in for that Windows answers false, and the
  // program is followed through the process list.
  virtual bool JobsAllowed() { return true; }

 private:
  bool ChangeReadOnly(const std::string& path, bool on);
  // The failure path of ProcessStart: the shell's start after a direct start
  // that failed with `direct` (an unsigned long, Windows' DWORD).
  OsHandle StartThroughShell(const std::string& program, const std::string& arguments,
                             const std::string& folder, unsigned long direct);
  // Steps of CopyOver, each riding over a held file where it stands.
  // Writes the whole copy under a temporary name beside the target, which
  // `*temp` then names, through one handle.
  bool WriteTemp(const std::string& source, const std::string& target, HeldRetry& retry,
                 std::string* temp);
  bool ReplaceTarget(const std::string& temp, const std::string& target, HeldRetry& retry);
  // One more try of a step of the copy to copy_target_, after a held file,
  // when the patience grants it, which names the file (the copy's source
  // when that is what is held, else its target).
  bool AgainForCopy(HeldRetry& retry);
  // Records a success; returns true.
  bool Succeeded() {
    last_ = OsError{};
    return true;
  }

  OsError last_;
  RetryReport last_retry_;
  StartReport last_start_;

  WorkingWindow window_;
  // What the copy's retries ask before each wait (the run's session), and
  // the copy under way.
  HeldPatience* patience_ = nullptr;
  std::string copy_source_;
  std::string copy_target_;

  // The installation lock's mutex, open from the first wait for it until it
  // is let go; whether this program holds it.
  void* lock_ = nullptr;
  // Each mark's event, open while this program holds the mark.
  void* mark_[2] = {nullptr, nullptr};
  std::string lock_name_;
  bool lock_held_ = false;

  // The programs started and not yet released, by the handle given out.
  std::map<OsHandle, win32::StartedProgram> started_;

  // The window walk: the top-level windows as they stood when the walk
  // began, the next one to look at, and whether a walk is on.
  std::vector<void*> walk_windows_;
  std::size_t walk_next_ = 0;
  bool walking_ = false;

  // The steady clock: the last 32-bit tick count read, and the wraps of it
  // carried so far.
  std::uint32_t tick_last_ = 0;
  std::uint64_t tick_wraps_ = 0;
};

}  // namespace sv

#endif  // SV_PLATFORM_WIN32_SYSTEM_H_
