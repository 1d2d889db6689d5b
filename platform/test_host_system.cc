// The system services on Linux. See test_host_system.h.
#include "platform/test_host_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

extern char** environ;

namespace sv {
namespace {

bool HasWildcard(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

// Windows wildcard matching as far as our patterns need it: "*" and "?",
// letters without regard to case, and "*.*" for every name.
bool MatchesPattern(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*" || pattern == "*") return true;
  return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0 ||
         fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// The process's file-creation mask, read once.
mode_t CreationMask() {
  static const mode_t mask = [] {
    mode_t current = umask(0);
    umask(current);
    return current;
  }();
  return mask;
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

std::int64_t Seconds(const struct stat& st) { return static_cast<std::int64_t>(st.st_mtim.tv_sec); }

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Splits `path` into the folder part (up to and including the last
// separator) and the last component.
void SplitLast(const std::string& path, std::string* folder, std::string* name) {
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) {
    folder->clear();
    *name = path;
  } else {
    *folder = path.substr(0, cut + 1);
    *name = path.substr(cut + 1);
  }
}

// Windows' number for an errno value.
std::uint32_t WindowsCode(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EROFS: return kErrorWriteProtect;
    case EBUSY: return kErrorSharingViolation;
    case ENOSPC: return kErrorDiskFull;
    case EEXIST: return kErrorAlreadyExists;
  }
  return kErrorGenFailure;
}

}  // namespace

template <class T>
T TestHostSystem::FailErrno(T result) {
  return Fail(WindowsCode(errno), result);
}

TestHostSystem::TestHostSystem(std::string root, std::string command_line)
    : root_(std::move(root)), command_line_(std::move(command_line)) {}

TestHostSystem::~TestHostSystem() {
  ReleaseInstallationLock();
  for (int fd : mark_fd_) {
    if (fd >= 0) close(fd);
  }
  for (auto& process : processes_) close(static_cast<int>(process.first));
}

std::string TestHostSystem::HostPath(const std::string& path) const {
  struct stat st;
  return Resolve(path, &st, nullptr);
}

bool TestHostSystem::Look(const std::string& path, std::string* host, struct stat* st) const {
  bool exists = false;
  *host = Resolve(path, st, &exists);
  // The walk looks at links themselves; what they point to is what counts.
  if (exists && S_ISLNK(st->st_mode)) exists = stat(host->c_str(), st) == 0;
  return exists;
}

std::string TestHostSystem::Resolve(const std::string& path, struct stat* st, bool* exists) const {
  std::string base;
  std::size_t i = 0;
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
    base = "/";
    i = 1;
  } else {
    base = root_.empty() ? "." : root_;
  }
  std::vector<std::string> parts;
  while (i <= path.size()) {
    std::size_t end = path.find_first_of("\\/", i);
    if (end == std::string::npos) end = path.size();
    if (end > i) parts.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  auto join = [](std::string* into, const std::string& part) {
    if (into->back() != '/') *into += '/';
    *into += part;
  };
  auto found = [&](const std::string& host) {
    bool there = lstat(host.c_str(), st) == 0;
    if (exists) *exists = there;
    return there;
  };
  // Most names are given as they stand on disk: one look settles them.
  std::string exact = base;
  for (const std::string& part : parts) join(&exact, part);
  if (found(exact) || parts.empty()) return exact;

  // A name missing from a folder given as it stands: one listing of that
  // folder tells whether it is there in another letter case.
  const std::string& last = parts.back();
  std::string parent = base;
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) join(&parent, parts[k]);
  struct stat folder;
  if (last != "." && last != ".." && lstat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
    std::string name = listings_.FindCaseless(parent, last, &folder);
    if (name.empty()) return exact;
    join(&parent, name);
    found(parent);
    return parent;
  }

  // Otherwise each component is found without regard to case. Once one is
  // missing in every case, nothing below it can exist: the rest stays as given.
  std::string current = base;
  bool missing = false;
  struct stat step;
  for (const std::string& part : parts) {
    std::string candidate = current;
    join(&candidate, part);
    if (missing || part == "." || part == ".." || lstat(candidate.c_str(), &step) == 0) {
      current = candidate;
      continue;
    }
    std::string name = listings_.FindCaseless(current, part);
    missing = name.empty();
    join(&current, missing ? part : name);
  }
  if (!missing) found(current);
  return current;
}

std::int64_t TestHostSystem::PathSize(const std::string& path) {
  if (path.empty()) return Fail(kErrorPathNotFound, kPathAbsent);
  // Linux has no drive letters: a bare drive names nothing.
  if ((path.size() == 2 || path.size() == 3) && path[1] == ':') return Fail(kErrorPathNotFound, kPathAbsent);
  std::string look = path;
  if (look.back() == '\\') look.pop_back();
  if (look.empty()) return Fail(kErrorPathNotFound, kPathAbsent);
  std::string host;
  std::string folder, name;
  SplitLast(look, &folder, &name);
  if (HasWildcard(name)) {
    FolderEntry entry;
    OsHandle search = FindFirst(look, &entry);
    if (search == kNoHandle) return Fail(kErrorFileNotFound, kPathAbsent);
    FindClose(search);
    look = folder + entry.name;
  }
  struct stat st;
  if (!Look(look, &host, &st)) return FailErrno(kPathAbsent);
  if (S_ISDIR(st.st_mode)) return Succeed(kPathIsFolder);
  return Succeed(static_cast<std::int64_t>(st.st_size));
}

bool TestHostSystem::CopyOver(const std::string& source, const std::string& target) {
  std::string from, to;
  struct stat src;
  if (!Look(source, &from, &src)) return FailErrno(false);
  if (!S_ISREG(src.st_mode)) return Fail(kErrorAccessDenied, false);
  struct stat dst;
  if (Look(target, &to, &dst)) {
    if (!S_ISREG(dst.st_mode)) return Fail(kErrorAccessDenied, false);
    if (IsReadOnly(dst)) {
      Fail(kErrorAccessDenied, false);
      last_.read_only = true;
      return false;
    }
    // Windows refuses to copy a file onto itself as a file in use.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return Fail(kErrorSharingViolation, false);
  }
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailErrno(false);
  // The copy is made beside the target and renamed over it at the end, so a
  // copy that fails or is killed halfway leaves the old target untouched. A
  // leftover of a killed copy to the same target is replaced. The copy gets
  // the source's permissions, so a read-only source gives a read-only copy,
  // as Windows' CopyFile keeps the attribute.
  const mode_t mode = src.st_mode & 07777;
  const std::string temp_name = CopyTempPath(to);
  unlink(temp_name.c_str());
  int out = open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) {
    // Windows tells a missing folder from a missing file.
    const std::uint32_t code = errno == ENOENT ? kErrorPathNotFound : WindowsCode(errno);
    close(in);
    return Fail(code, false);
  }
  int failure = 0;
  bool ok = true;
  off_t left = src.st_size;
  bool fast = true;
  while (ok && left > 0) {
    ssize_t moved = -1;
    if (fast) {
      moved = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
      if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        fast = false;
        continue;
      }
    } else {
      char chunk[65536];
      ssize_t got = read(in, chunk, sizeof chunk);
      if (got > 0) {
        ssize_t put = 0;
        while (put < got) {
          ssize_t n = write(out, chunk + put, static_cast<size_t>(got - put));
          if (n <= 0) break;
          put += n;
        }
        moved = put == got ? got : -1;
      } else {
        moved = got;
      }
    }
    if (moved < 0) {
      ok = false;
      failure = errno;
    }
    if (moved == 0) break;  // the source became shorter while we copied
    if (moved > 0) left -= moved;
  }
  struct timespec times[2] = {src.st_atim, src.st_mtim};
  auto step = [&](bool done) {
    if (!done && ok) {
      ok = false;
      failure = errno;
    }
  };
  if (ok && (mode & ~CreationMask()) != mode) step(fchmod(out, mode) == 0);
  if (ok) step(futimens(out, times) == 0);
  // The bytes reach the disk before the name does: after a power cut the
  // target is the old file or the whole new one.
  if (ok) step(fsync(out) == 0);
  step(close(out) == 0);
  close(in);
  if (ok) step(rename(temp_name.c_str(), to.c_str()) == 0);
  if (!ok) {
    unlink(temp_name.c_str());
    return Fail(WindowsCode(failure), false);
  }
  listings_.Changed(to, true);
  // The spare names the Windows copy writes under while the first one is
  // held go as the first one has gone.
  for (int spare = 1; spare <= kSpareCopyNames; ++spare) {
    std::string leftover;
    struct stat st;
    if (Look(CopyTempName(target, spare), &leftover, &st) && S_ISREG(st.st_mode) &&
        unlink(leftover.c_str()) == 0) {
      listings_.Changed(leftover, false);
    }
  }
  return Succeed(true);
}

bool TestHostSystem::MovePath(const std::string& source, const std::string& target) {
  std::string from = HostPath(source);
  std::string to = HostPath(target);
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return FailErrno(false);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // The source is there, so a missing name is the target's folder.
    return Fail(errno == ENOENT ? kErrorPathNotFound : WindowsCode(errno), false);
  }
  listings_.Changed(from, false);
  listings_.Changed(to, true);
  return Succeed(true);
}

bool TestHostSystem::RemoveFile(const std::string& path) {
  if (path.empty()) return Fail(kErrorPathNotFound, false);
  std::string host = HostPath(path);
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return FailErrno(false);
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) {
    // Never held: nothing here holds a file for a moment, and a refusal by
    // the folder's permissions (EACCES, EPERM) lasts as on Windows.
    Fail(kErrorAccessDenied, false);
    last_.read_only = !S_ISDIR(st.st_mode);
    return false;
  }
  if (unlink(host.c_str()) != 0) return FailErrno(false);
  listings_.Changed(host, false);
  return Succeed(true);
}

// Read-only is a file without its owner's write permission (see RemoveFile);
// giving that permission back clears it. The folder's listing is unchanged.
bool TestHostSystem::ClearReadOnly(const std::string& path) {
  if (path.empty()) return Fail(kErrorPathNotFound, false);
  std::string host;
  struct stat st;
  if (!Look(path, &host, &st)) return FailErrno(false);
  if (!S_ISREG(st.st_mode)) return Fail(kErrorAccessDenied, false);
  if (!IsReadOnly(st)) return Succeed(true);
  if (chmod(host.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return FailErrno(false);
  return Succeed(true);
}

// Read-only again: no write permission for anybody, as Windows' attribute
// stops every writer.
bool TestHostSystem::SetReadOnly(const std::string& path) {
  if (path.empty()) return Fail(kErrorPathNotFound, false);
  std::string host;
  struct stat st;
  if (!Look(path, &host, &st)) return FailErrno(false);
  if (!S_ISREG(st.st_mode)) return Fail(kErrorAccessDenied, false);
  if (IsReadOnly(st)) return Succeed(true);
  if (chmod(host.c_str(), st.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) != 0) {
    return FailErrno(false);
  }
  return Succeed(true);
}

bool TestHostSystem::MakeFolder(const std::string& path) {
  std::string cut = path;
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\\' || cut.back() == '/')) {
    cut.pop_back();
  }
  if (cut.empty()) return Fail(kErrorPathNotFound, false);
  const std::string host = HostPath(cut);
  if (mkdir(host.c_str(), 0777) != 0) {
    return Fail(errno == ENOENT ? kErrorPathNotFound : WindowsCode(errno), false);
  }
  listings_.Changed(host, true);
  return Succeed(true);
}

std::int64_t TestHostSystem::ModifiedTime(const std::string& path) {
  if (path.empty()) return Fail(kErrorPathNotFound, std::int64_t{0});
  struct stat st;
  std::string host;
  if (!Look(path, &host, &st)) return FailErrno(std::int64_t{0});
  return Succeed(Seconds(st));
}

OsHandle TestHostSystem::FindFirst(const std::string& search, FolderEntry* entry) {
  std::string folder, pattern;
  SplitLast(search, &folder, &pattern);
  std::string host_folder = HostPath(folder.empty() ? "." : folder);
  DIR* dir = opendir(host_folder.c_str());
  if (dir == nullptr) return kNoHandle;
  Search found;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (!MatchesPattern(pattern, name)) continue;
    struct stat st;
    std::string full = host_folder + "/" + name;
    FolderEntry item;
    item.name = name;
    item.time = stat(full.c_str(), &st) == 0 ? Seconds(st) : 0;
    found.entries.push_back(item);
  }
  closedir(dir);
  if (found.entries.empty()) return kNoHandle;
  *entry = found.entries[0];
  found.next = 1;
  OsHandle handle = next_search_++;
  searches_[handle] = std::move(found);
  return handle;
}

bool TestHostSystem::FindNext(OsHandle search, FolderEntry* entry) {
  auto it = searches_.find(search);
  if (it == searches_.end() || it->second.next >= it->second.entries.size()) return false;
  *entry = it->second.entries[it->second.next++];
  return true;
}

void TestHostSystem::FindClose(OsHandle search) { searches_.erase(search); }

OsHandle TestHostSystem::FileOpenForUpdate(const std::string& path) {
  if (path.empty()) return Fail(kErrorPathNotFound, kNoHandle);
  std::string host;
  struct stat st;
  if (Look(path, &host, &st) && (!S_ISREG(st.st_mode) || IsReadOnly(st))) {
    return Fail(kErrorAccessDenied, kNoHandle);
  }
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(errno == ENOENT ? kErrorPathNotFound : WindowsCode(errno), kNoHandle);
  listings_.Changed(host, true);
  return Succeed(static_cast<OsHandle>(fd));
}

OsHandle TestHostSystem::FileOpenForReading(const std::string& path) {
  std::string host;
  struct stat st;
  if (path.empty() || !Look(path, &host, &st)) return Fail(kErrorFileNotFound, kNoHandle);
  if (!S_ISREG(st.st_mode)) return Fail(kErrorAccessDenied, kNoHandle);
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailErrno(kNoHandle);
  return Succeed(static_cast<OsHandle>(fd));
}

std::int64_t TestHostSystem::FileRead(OsHandle file, void* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = read(static_cast<int>(file), buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool TestHostSystem::FileWrite(OsHandle file, const void* buffer, std::size_t size) {
  const char* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t put = write(static_cast<int>(file), bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool TestHostSystem::FileSeek(OsHandle file, std::int64_t position) {
  return lseek(static_cast<int>(file), static_cast<off_t>(position), SEEK_SET) >= 0;
}

void TestHostSystem::FileClose(OsHandle file) { close(static_cast<int>(file)); }

OsHandle TestHostSystem::ProcessStart(const std::string& /*command_line*/, const std::string& program,
                                   const std::string& arguments, const std::string& folder) {
  std::string path = program;
  if (!path.empty() && path[0] == '"') {
    path.erase(0, 1);
    std::size_t close_quote = path.find('"');
    if (close_quote != std::string::npos) path.erase(close_quote);
  }
  if (path.empty()) return kNoHandle;
  std::string host_program = HostPath(path);
  std::string host_folder = HostPath(folder.empty() ? "." : folder);
  std::vector<std::string> words{host_program};
  std::size_t i = 0;
  while (i < arguments.size()) {
    std::size_t end = arguments.find(' ', i);
    if (end == std::string::npos) end = arguments.size();
    if (end > i) words.push_back(arguments.substr(i, end - i));
    i = end + 1;
  }
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  // posix_spawn reports a folder or a program that cannot be used as its
  // result, so a program that cannot start gives no process. The program
  // leads a process group of its own, which what it starts in turn joins:
  // the group is its family, as a job is on Windows.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return kNoHandle;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return kNoHandle;
  }
  pid_t pid = -1;
  int failed = posix_spawn_file_actions_addchdir_np(&actions, host_folder.c_str());
  if (failed == 0) failed = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  if (failed == 0) failed = posix_spawnattr_setpgroup(&attributes, 0);
  if (failed == 0) failed = posix_spawn(&pid, host_program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return kNoHandle;
  int pidfd = PidfdOpen(pid);
  if (pidfd < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return kNoHandle;
  }
  fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  processes_[pidfd] = pid;
  return pidfd;
}

namespace {

// Whether a process of the group `group` other than a zombie still runs.
bool GroupRuns(pid_t group) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return true;
  bool runs = false;
  for (struct dirent* entry; !runs && (entry = readdir(processes)) != nullptr;) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat_file(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid pgrp ...: the name may hold blanks and brackets.
    const std::size_t after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    char state = 0;
    long parent = 0, its_group = 0;
    if (std::sscanf(stat.c_str() + after_name + 1, " %c %ld %ld", &state, &parent, &its_group) != 3) continue;
    runs = its_group == group && state != 'Z' && state != 'X';
  }
  closedir(processes);
  return runs;
}

// How often the group is looked at again while a wait lasts, once the
// program itself has ended.
constexpr int kGroupLookMs = 20;

}  // namespace

// The program first, through its pidfd; then what it started, by its group.
bool TestHostSystem::ProcessWait(OsHandle process, std::uint32_t milliseconds) {
  auto it = processes_.find(process);
  if (it == processes_.end()) return Fail(kErrorInvalidHandle, false);
  struct timespec begun = {};
  clock_gettime(CLOCK_MONOTONIC, &begun);
  const auto spent_ms = [&] {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec - begun.tv_sec) * 1000 + (now.tv_nsec - begun.tv_nsec) / 1000000;
  };
  struct pollfd ready = {static_cast<int>(process), POLLIN, 0};
  int timeout = milliseconds > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(milliseconds);
  int got;
  do {
    got = poll(&ready, 1, timeout);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return FailErrno(false);
  if (got == 0) return Succeed(false);
  if (it->second > 0) waitpid(it->second, nullptr, WNOHANG);
  for (;;) {
    if (!GroupRuns(it->second)) return Succeed(true);
    const std::int64_t left = static_cast<std::int64_t>(milliseconds) - spent_ms();
    if (left <= 0) return Succeed(false);
    struct timespec pause = {0, static_cast<long>(std::min<std::int64_t>(left, kGroupLookMs)) * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

// As Windows' TerminateProcess: LastError says whether the program was
// told to end.
void TestHostSystem::ProcessTerminate(OsHandle process) {
  auto it = processes_.find(process);
  if (it == processes_.end()) {
    Fail(kErrorInvalidHandle, false);
    return;
  }
  // The program, and what it started in turn, by its group: a loader has
  // ended already while its game runs on.
  const bool program = syscall(SYS_pidfd_send_signal, static_cast<int>(process), SIGKILL, nullptr, 0) == 0;
  const int program_error = errno;
  const bool group = kill(-it->second, SIGKILL) == 0;
  if (program || group || program_error == ESRCH) {
    Succeed(true);
    return;
  }
  errno = program_error;
  FailErrno(false);
}

void TestHostSystem::ProcessRelease(OsHandle process) {
  auto it = processes_.find(process);
  if (it == processes_.end()) return;
  // Reap the child if it has ended; a running one goes on untouched.
  waitpid(it->second, nullptr, WNOHANG);
  close(static_cast<int>(process));
  processes_.erase(it);
}

int TestHostSystem::AskUser(const std::string& title, const std::string& text, int buttons) {
  std::string shown = text;
  for (char& c : shown) {
    if (c == '\r') c = '\n';
  }
  const char* choices = buttons == MB_YESNOCANCEL ? "[y]es / [n]o / [c]ancel"
                        : buttons == MB_YESNO     ? "[y]es / [n]o"
                                                  : "[OK]";
  int quiet_answer = buttons == MB_YESNOCANCEL ? IDCANCEL : buttons == MB_YESNO ? IDNO : IDOK;
  std::cerr << "== " << title << " ==\n" << shown << "\n" << choices << "\n";
  if (!isatty(0) || buttons == MB_OK) {
    if (buttons != MB_OK) std::cerr << "(no terminal: answered as the box's safe choice)\n";
    return quiet_answer;
  }
  std::string reply;
  if (!std::getline(std::cin, reply) || reply.empty()) return quiet_answer;
  char first = static_cast<char>(reply[0] | 0x20);
  if (first == 'y') return IDYES;
  if (first == 'n') return IDNO;
  return quiet_answer;
}

std::string TestHostSystem::FileDateStamp(const std::string& path) {
  // Built from cleared fields when the file cannot be read: 1 January 1601
  // where the zone is UTC or east of it, all zeros where the conversion of
  // a cleared time fails; neither can be the stamp of a real file.
  struct tm local = {};
  bool have = false;
  int fd = path.empty() ? -1 : open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  last_ = OsError{fd >= 0 ? 0 : path.empty() ? kErrorPathNotFound : WindowsCode(errno), false};
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      time_t seconds = st.st_mtim.tv_sec;
      have = localtime_r(&seconds, &local) != nullptr;
    } else {
      // Windows cannot open a folder as a file.
      last_ = OsError{kErrorAccessDenied, false};
    }
    close(fd);
  }
  char stamp[32];
  if (have) {
    snprintf(stamp, sizeof stamp, "%02d/%02d/%d", local.tm_mon + 1, local.tm_mday,
             local.tm_year + 1900);
    return stamp;
  }
  time_t now = time(nullptr);
  struct tm here = {};
  localtime_r(&now, &here);
  return here.tm_gmtoff >= 0 ? "01/01/1601" : "00/00/0";
}

std::string TestHostSystem::ErrorText(std::uint32_t code) {
  // Windows' own texts for the numbers that WindowsCode gives.
  switch (code) {
    case 0: return "The operation completed successfully";
    case kErrorFileNotFound: return "The system cannot find the file specified";
    case kErrorPathNotFound: return "The system cannot find the path specified";
    case kErrorAccessDenied: return "Access is denied";
    case kErrorInvalidHandle: return "The handle is invalid";
    case kErrorWriteProtect: return "The media is write protected";
    case kErrorGenFailure: return "A device attached to the system is not functioning";
    case kErrorSharingViolation:
      return "The process cannot access the file because it is being used by another process";
    case kErrorLockViolation:
      return "The process cannot access the file because another process has locked a portion of the file";
    case kErrorDiskFull: return "There is not enough space on the disk";
    case kErrorAlreadyExists: return "Cannot create a file when that file already exists";
    case kErrorElevationRequired: return "The requested operation requires elevation";
    case kErrorCancelled: return "The operation was canceled by the user";
  }
  return "Unknown error " + std::to_string(code);
}

void TestHostSystem::Pause(std::uint32_t milliseconds) {
  struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::uint64_t TestHostSystem::SteadyMilliseconds() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

std::string TestHostSystem::LocalTime() {
  time_t now = time(nullptr);
  struct tm here = {};
  localtime_r(&now, &here);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &here);
  return text;
}

std::string TestHostSystem::FullPath(const std::string& path) {
  std::string host = HostPath(path);
  if (!host.empty() && host[0] == '/') return host;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) return host;
  return std::string(here) + "/" + host;
}

LockTaken TestHostSystem::TakeInstallationLock(const std::string& game_folder,
                                               std::uint32_t milliseconds) {
  if (lock_fd_ >= 0) return LockTaken::kTaken;
  // The folder itself, whatever path reaches it (a link, another letter
  // case): its device and inode.
  std::string folder;
  struct stat st = {};
  if (!Look(game_folder, &folder, &st)) return FailErrno(LockTaken::kFailed);
  if (!S_ISDIR(st.st_mode)) return Fail(kErrorPathNotFound, LockTaken::kFailed);
  const char* temp = getenv("TMPDIR");
  const std::string path = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/" +
                           InstallationLockName(static_cast<std::uint64_t>(st.st_dev),
                                                static_cast<std::uint64_t>(st.st_ino)) +
                           ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return FailErrno(LockTaken::kFailed);
  // Polled, as a bounded wait on flock cannot be made otherwise.
  std::uint32_t waited = 0;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const LockTaken failed = FailErrno(LockTaken::kFailed);
      close(fd);
      return failed;
    }
    if (waited >= milliseconds) {
      close(fd);
      return Succeed(LockTaken::kTimedOut);
    }
    const std::uint32_t step = std::min<std::uint32_t>(10, milliseconds - waited);
    Pause(step);
    waited += step;
  }
  char mark = '0';
  const bool abandoned = pread(fd, &mark, 1, 0) == 1 && mark == '1';
  mark = '1';
  if (pwrite(fd, &mark, 1, 0) != 1) {
    const LockTaken failed = FailErrno(LockTaken::kFailed);
    close(fd);
    return failed;
  }
  lock_fd_ = fd;
  return Succeed(abandoned ? LockTaken::kTakenOver : LockTaken::kTaken);
}

void TestHostSystem::ReleaseInstallationLock() {
  if (lock_fd_ < 0) return;
  const char mark = '0';
  if (pwrite(lock_fd_, &mark, 1, 0) != 1) {
    // The next taker reads a take-over; nothing is lost by it.
  }
  close(lock_fd_);  // lets go of the flock
  lock_fd_ = -1;
}

namespace {

// A mark's file of the game folder: held with a shared flock by every
// program that holds the mark, which the kernel lets go with the program.
std::string MarkPath(const struct stat& folder, InstallationMark mark) {
  const char* temp = getenv("TMPDIR");
  return std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") + "/" +
         InstallationLockName(static_cast<std::uint64_t>(folder.st_dev), static_cast<std::uint64_t>(folder.st_ino)) +
         (mark == InstallationMark::kGame ? ".game" : ".question");
}

}  // namespace

void TestHostSystem::SetMark(const std::string& game_folder, InstallationMark mark, bool on) {
  int& mark_fd = mark_fd_[static_cast<int>(mark)];
  if (!on) {
    if (mark_fd >= 0) close(mark_fd);
    mark_fd = -1;
    return;
  }
  if (mark_fd >= 0) return;
  std::string folder;
  struct stat st = {};
  if (!Look(game_folder, &folder, &st) || !S_ISDIR(st.st_mode)) return;
  const int fd = open(MarkPath(st, mark).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (flock(fd, LOCK_SH) != 0) {
    close(fd);
    return;
  }
  mark_fd = fd;
}

// Marked while an exclusive hold cannot be had beside the shared ones.
bool TestHostSystem::Marked(const std::string& game_folder, InstallationMark mark) {
  std::string folder;
  struct stat st = {};
  if (!Look(game_folder, &folder, &st) || !S_ISDIR(st.st_mode)) return Succeed(false);
  const int fd = open(MarkPath(st, mark).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Succeed(true);
  bool marked = false;
  if (mark_fd_[static_cast<int>(mark)] >= 0) {
    marked = true;
  } else if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
  } else {
    marked = true;
  }
  close(fd);
  return Succeed(marked);
}

// Each process's /proc entry names the file it runs, which is compared by
// device and inode. Another user's processes cannot be looked at, and run
// no game of this player.
bool TestHostSystem::ProgramRunning(const std::string& program) {
  std::string host;
  struct stat file = {};
  if (!Look(program, &host, &file)) return Succeed(false);
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return Succeed(true);
  bool running = false;
  for (struct dirent* entry; !running && (entry = readdir(processes)) != nullptr;) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    struct stat image = {};
    running = stat((std::string("/proc/") + entry->d_name + "/exe").c_str(), &image) == 0 &&
              image.st_dev == file.st_dev && image.st_ino == file.st_ino;
  }
  closedir(processes);
  return Succeed(running);
}

// Linux redirects no writes: a folder the program may not write refuses.
bool TestHostSystem::WritesVirtualized(const std::string& folder) {
  (void)folder;
  return false;
}

std::string TestHostSystem::ProcessFacts() {
  return std::string("elevated: ") + (geteuid() == 0 ? "yes" : "no") + "; file virtualization: no";
}

bool TestHostSystem::AppendToFile(const std::string& path, const std::string& text) {
  if (path.empty()) return Fail(kErrorPathNotFound, false);
  const std::string host = HostPath(path);
  int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(errno == ENOENT ? kErrorPathNotFound : WindowsCode(errno), false);
  listings_.Changed(host, true);
  const char* bytes = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t put = write(fd, bytes, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const std::uint32_t code = put < 0 ? WindowsCode(errno) : kErrorDiskFull;
      close(fd);
      return Fail(code, false);
    }
    bytes += put;
    left -= static_cast<std::size_t>(put);
  }
  if (close(fd) != 0) return FailErrno(false);
  return Succeed(true);
}

}  // namespace sv
