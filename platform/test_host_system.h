// The test host: the system services on Linux, for the native build of the
// logic, its tests and the bench. They never ship; they give the same answers
// as the Windows services (win32_system.h) to the same questions, which the
// contract tests hold both to, so that the logic runs natively.
//
// Paths use "\" or "/" between folders and are found without regard to letter
// case; relative paths start at the root folder given at construction (the
// working folder by default). Where Linux has no such facility: the window
// walk ends at once, and a message box is written to standard error and
// answered from a terminal when there is one, otherwise with the answer that
// changes nothing.
#ifndef SV_PLATFORM_TEST_HOST_SYSTEM_H_
#define SV_PLATFORM_TEST_HOST_SYSTEM_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "common/system.h"
#include "platform/test_host_listing_cache.h"

namespace sv {

class TestHostSystem : public System {
 public:
  // `root` is the working folder for relative paths; "" means the process's
  // own. `command_line` is what CommandLine() gives.
  explicit TestHostSystem(std::string root = "", std::string command_line = "");
  ~TestHostSystem() override;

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
  bool ProcessWait(OsHandle process, std::uint32_t milliseconds) override;
  void ProcessTerminate(OsHandle process) override;
  void ProcessRelease(OsHandle process) override;
  // Linux has no windows: no program shows one.
  bool ProcessShowsWindow(OsHandle, const std::string&) override { return false; }

  std::string CommandLine() override { return command_line_; }
  int AskUser(const std::string& title, const std::string& text, int buttons) override;
  std::string NextWindowTitle() override { return ""; }
  std::string FileDateStamp(const std::string& path) override;

  // A lock file in the system's temporary folder, named from the game
  // folder's device and inode, held with flock(2): the kernel lets go of it when
  // the holder ends, however it ends. Its one byte says whether a holder
  // had it ("1"), so the next taker can tell a holder that was killed.
  LockTaken TakeInstallationLock(const std::string& game_folder,
                                 std::uint32_t milliseconds) override;
  void ReleaseInstallationLock() override;
  void SetMark(const std::string& game_folder, InstallationMark mark, bool on) override;
  bool Marked(const std::string& game_folder, InstallationMark mark) override;
  bool ProgramRunning(const std::string& program) override;

  // Errors are errno mapped onto Windows' numbers; nothing on Linux holds a
  // file against a delete or a rename, so none is ever held.
  OsError LastError() override { return last_; }
  std::string ErrorText(std::uint32_t code) override;
  void Pause(std::uint32_t milliseconds) override;
  std::uint64_t SteadyMilliseconds() override;
  std::string LocalTime() override;
  std::string FullPath(const std::string& path) override;
  std::string ProcessFacts() override;
  bool WritesVirtualized(const std::string& folder) override;
  bool AppendToFile(const std::string& path, const std::string& text) override;

 private:
  // The Linux path that `path` names, with each existing component in the
  // letter case found on disk.
  std::string HostPath(const std::string& path) const;
  // Resolves `path` as HostPath does and stats what it names (links
  // followed); true when it exists.
  bool Look(const std::string& path, std::string* host, struct stat* st) const;

  // Record the outcome of a file operation; each returns `result`.
  template <class T>
  T Succeed(T result) {
    last_ = OsError{};
    return result;
  }
  template <class T>
  T Fail(std::uint32_t code, T result) {
    last_ = OsError{code, false};
    return result;
  }
  // With Windows' number for errno.
  template <class T>
  T FailErrno(T result);
  OsError last_;

  // The folders' listings behind the search for a name in another letter
  // case; this object's own changes keep them up to date.
  mutable FolderListingCache listings_;

  // HostPath's walk; `*st` gets the lstat of what it found, `*exists` whether
  // it found anything (when `exists` is given).
  std::string Resolve(const std::string& path, struct stat* st, bool* exists) const;
  struct Search {
    std::vector<FolderEntry> entries;
    std::size_t next = 0;
  };

  std::string root_;
  std::string command_line_;
  std::map<OsHandle, Search> searches_;
  OsHandle next_search_ = 1;
  std::map<OsHandle, pid_t> processes_;  // pidfd -> pid
  int lock_fd_ = -1;         // the lock file, open while held
  int mark_fd_[2] = {-1, -1};  // each mark's file, held shared while marked

};

}  // namespace sv

#endif  // SV_PLATFORM_TEST_HOST_SYSTEM_H_
