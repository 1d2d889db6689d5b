// The system services on Linux: the same answers as on Windows for the same
// questions, so that the logic and its tests run natively.
//
// Paths use "\" or "/" between folders and are found without regard to letter
// case; relative paths start at the root folder given at construction (the
// working folder by default). Where Linux has no such facility: the window
// walk ends at once, and a message box is written to standard error and
// answered from a terminal when there is one, otherwise with the answer that
// changes nothing.
#ifndef SV_COMMON_SYSTEM_POSIX_H_
#define SV_COMMON_SYSTEM_POSIX_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include <map>
#include <string>
#include <vector>

#include "common/system.h"

namespace sv {

class PosixSystem : public System {
 public:
  // `root` is the working folder for relative paths; "" means the process's
  // own. `command_line` is what CommandLine() gives.
  explicit PosixSystem(std::string root = "", std::string command_line = "");
  ~PosixSystem() override;

  // Joins argv into one command line, quoting what holds a blank or is empty.
  static std::string JoinArguments(int argc, char** argv);

  // The Linux path that `path` names, with each existing component in the
  // letter case found on disk. Exposed for tests and tools.
  std::string HostPath(const std::string& path) const;
  // Resolves `path` as HostPath does and stats what it names (links
  // followed); true when it exists.
  bool Look(const std::string& path, std::string* host, struct stat* st) const;

  std::int64_t PathSize(const std::string& path) override;
  bool CopyOver(const std::string& source, const std::string& target) override;
  bool MovePath(const std::string& source, const std::string& target) override;
  bool RemoveFile(const std::string& path) override;
  bool ClearReadOnly(const std::string& path) override;
  bool MakeFolder(const std::string& path) override;
  std::int64_t ModifiedTime(const std::string& path) override;

  OsHandle FindFirst(const std::string& search, FolderEntry* entry) override;
  bool FindNext(OsHandle search, FolderEntry* entry) override;
  void FindClose(OsHandle search) override;

  OsHandle FileOpenForUpdate(const std::string& path) override;
  std::int64_t FileRead(OsHandle file, void* buffer, std::size_t size) override;
  bool FileWrite(OsHandle file, const void* buffer, std::size_t size) override;
  bool FileSeek(OsHandle file, std::int64_t position) override;
  void FileClose(OsHandle file) override;

  OsHandle ProcessStart(const std::string& command_line, const std::string& program,
                        const std::string& arguments, const std::string& folder) override;
  bool ProcessWait(OsHandle process, std::uint32_t milliseconds) override;
  void ProcessTerminate(OsHandle process) override;
  void ProcessRelease(OsHandle process) override;

  std::string CommandLine() override { return command_line_; }
  int AskUser(const std::string& title, const std::string& text, int buttons) override;
  std::string NextWindowTitle() override { return ""; }
  std::string FileDateStamp(const std::string& path) override;

  // Errors are errno mapped onto Windows' numbers; nothing on Linux holds a
  // file against a delete or a rename, so none is ever held.
  OsError LastError() override { return last_; }
  std::string ErrorText(std::uint32_t code) override;
  void Pause(std::uint32_t milliseconds) override;
  std::string LocalTime() override;
  std::string FullPath(const std::string& path) override;
  std::string ProcessFacts() override;
  bool AppendToFile(const std::string& path, const std::string& text) override;

  // Windows' number for an errno value.
  static std::uint32_t WindowsCode(int error);

 private:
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
  template <class T>
  T FailErrno(T result) {
    return Fail(WindowsCode(errno), result);
  }
  OsError last_;

  // The names of one folder, read once and kept while the folder stays as it
  // was read: the same device, inode, last-write and change times. This
  // object's own changes keep a kept listing up to date. A change by another
  // program that lands in the same timestamp tick as this object's last look
  // at the folder is seen only once the folder changes again.
  struct Listing {
    struct timespec modified, changed;
    std::vector<std::string> names;
  };
  // The name in `folder` equal to `name` without regard to case, or "".
  // `known` is the folder's stat when the caller has it.
  std::string FindCaseless(const std::string& folder, const std::string& name,
                           const struct stat* known = nullptr) const;
  // After this object made or removed `host_path` (a host path).
  void Changed(const std::string& host_path, bool present) const;
  mutable std::map<std::pair<dev_t, ino_t>, Listing> listings_;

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
};

}  // namespace sv

#endif  // SV_COMMON_SYSTEM_POSIX_H_
