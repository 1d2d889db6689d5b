// The Windows services for programs: starting the game and following it,
// with everything it starts in turn, until the last of them has ended; and
// finding a program of the installation that runs, whoever started it.
//
// A game program may be a loader that starts the real game and ends at once,
// and a game's process outlives its window while it writes the saves. So the
// launcher follows what Windows knows of the game: its processes.
//
// The game is started suspended into a job object of its own, and only then
// let run: every process it starts is in that job, unless it asks to break
// away, and the job counts them. Windows before 8 cannot put a process that
// is already in a job (the launcher started by another program's job) into
// another one, and a program started through the shell runs before it could
// be put anywhere; such a program is followed through the process list
// instead, by the parent ids of the processes that descend from it (each
// one's creation time after its parent's, so that a reused id does not
// count). The job is preferred where it can be had: it cannot miss a process
// that starts and ends between two looks, nor one whose parent has ended.
//
// The job is never told to end its processes when its last handle goes: a
// launcher that ends or is killed leaves its game running, as it found it.
//
// And the window walk that counts the game windows (NextWindowTitle), whose
// rule ProcessShowsWindow shares. Calls: CreateProcessA, ShellExecuteExA,
// the job object calls, the Toolhelp snapshots, OpenProcess,
// GetProcessTimes, GetQueuedCompletionStatus, TerminateProcess,
// EnumWindows, GetWindowLongA and GetWindowTextA.
#include "platform/win32_system.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/win32_internal.h"
#include "platform/windows_support.h"

namespace sv {

using win32::AsOsHandle;
using win32::FileIdentity;
using win32::IdentityOf;
using win32::kProcessQueryLimitedInformation;
using win32::StartedProgram;
using win32::TitleOf;
using win32::Walked;
using win32::Widened;

namespace {

// How often a family followed without a job's notices is looked at again
// while a wait lasts, once the program itself has ended; and the longest a
// wait on the job's notices sleeps before it counts the job again (Windows
// does not promise to deliver every notice).
constexpr DWORD kFamilyLookMs = 250;
constexpr DWORD kJobNoticeMs = 1000;

ULONGLONG CreationTime(HANDLE process) {
  FILETIME created = {}, exited = {}, kernel = {}, user = {};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// A process opened to ask what it runs and whether it has ended; nullptr
// when it cannot be (GetLastError says why: ERROR_INVALID_PARAMETER when it
// is gone). Windows XP knows only the wider right.
HANDLE OpenForQuery(DWORD id) {
  HANDLE process = OpenProcess(kProcessQueryLimitedInformation, FALSE, id);
  if (process == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
    process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id);
  }
  return process;
}

// Whether the process `id` still runs: false when it is gone or has ended
// (a process whose handle another program keeps lingers in the lists);
// true when it cannot be asked, so that a game that may run is never
// taken for ended. `created` gets its creation time where it can be read.
bool StillRuns(DWORD id, ULONGLONG* created = nullptr) {
  ScopedHandle process(OpenForQuery(id));
  if (!process.Valid()) return GetLastError() != ERROR_INVALID_PARAMETER;
  if (created != nullptr) *created = CreationTime(process.Get());
  DWORD code = 0;
  return !GetExitCodeProcess(process.Get(), &code) || code == STILL_ACTIVE;
}

// One look at the process list; false when Windows gives none.
bool ListProcesses(std::vector<PROCESSENTRY32W>* processes) {
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.Valid()) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    processes->push_back(entry);
  }
  return true;
}

// Adds to the family every listed process that descends from one of its
// members; false when the list cannot be had.
bool FindDescendants(StartedProgram& started) {
  std::vector<PROCESSENTRY32W> processes;
  if (!ListProcesses(&processes)) return false;
  for (bool added = true; added;) {
    added = false;
    for (const PROCESSENTRY32W& entry : processes) {
      bool known = false;
      ULONGLONG parent_created = 0;
      bool parent_known = false;
      for (const auto& [id, created] : started.family) {
        // A program whose id Windows did not give has no children to find:
        // 0 is the parent id the system's own processes show.
        if (id == 0) continue;
        if (id == entry.th32ProcessID) known = true;
        if (id == entry.th32ParentProcessID) {
          parent_known = true;
          parent_created = created;
        }
      }
      if (known || !parent_known || entry.th32ProcessID == 0) continue;
      ULONGLONG created = 0;
      if (!StillRuns(entry.th32ProcessID, &created)) continue;
      // A process that came before its parent has only taken over the id of
      // a parent that ended; one whose time cannot be read is kept.
      if (created != 0 && created < parent_created) continue;
      started.family.push_back({entry.th32ProcessID, created});
      added = true;
    }
  }
  return true;
}

// Whether the program or anything it started still runs; false when that
// cannot be told (`*runs` is then left as it was).
bool FamilyRuns(StartedProgram& started, bool* runs) {
  if (started.job != nullptr) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts = {};
    if (!QueryInformationJobObject(started.job, JobObjectBasicAccountingInformation, &counts,
                                   sizeof counts, nullptr)) {
      return false;
    }
    *runs = counts.ActiveProcesses > 0;
    return true;
  }
  const DWORD own = WaitForSingleObject(started.process, 0);
  if (own == WAIT_FAILED) return false;
  if (own == WAIT_TIMEOUT) {
    *runs = true;
    return true;
  }
  if (!FindDescendants(started)) return false;
  *runs = false;
  for (std::size_t i = 1; i < started.family.size() && !*runs; ++i) {
    *runs = StillRuns(started.family[i].first);
  }
  return true;
}

// The ids of the family's processes as they stand now.
std::vector<DWORD> FamilyIds(StartedProgram& started) {
  std::vector<DWORD> ids;
  if (started.job != nullptr) {
    struct {
      JOBOBJECT_BASIC_PROCESS_ID_LIST list;
      ULONG_PTR more[255];
    } listed = {};
    if (QueryInformationJobObject(started.job, JobObjectBasicProcessIdList, &listed, sizeof listed,
                                  nullptr)) {
      for (DWORD i = 0; i < listed.list.NumberOfProcessIdsInList; ++i) {
        ids.push_back(static_cast<DWORD>(listed.list.ProcessIdList[i]));
      }
      return ids;
    }
  }
  FindDescendants(started);
  for (const auto& member : started.family) {
    if (member.first != 0) ids.push_back(member.first);
  }
  return ids;
}

// Puts a suspended program into a job of its own, with a completion port
// that wakes a wait at each of its processes' starts and ends. False when
// Windows refuses (the launcher's own job allows no other on Windows 7).
bool FollowInJob(StartedProgram& started, HANDLE process) {
  ScopedHandle job(CreateJobObjectA(nullptr, nullptr));
  if (!job.Valid()) return false;
  ScopedHandle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (port.Valid()) {
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT notices = {job.Get(), port.Get()};
    if (!SetInformationJobObject(job.Get(), JobObjectAssociateCompletionPortInformation, &notices,
                                 sizeof notices)) {
      port.Reset();
    }
  }
  if (!AssignProcessToJobObject(job.Get(), process)) return false;
  started.job = job.Take();
  started.port = port.Valid() ? port.Take() : nullptr;
  return true;
}

struct FamilyWindow {
  const std::vector<DWORD>* ids;
  bool ids_unknown;  // Windows gave no id for the program, and no job follows it
  const std::string* title;
  bool found;
};

BOOL CALLBACK FindFamilyWindow(HWND window, LPARAM context) {
  auto* wanted = reinterpret_cast<FamilyWindow*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Without a single id known (Windows gave none for a program the shell
  // started), any window of the title counts: a lock held all game long
  // would keep every other program of the installation waiting.
  bool ours = wanted->ids_unknown;
  for (DWORD id : *wanted->ids) ours = ours || id == owner;
  if (!ours || !win32::Walked(window) || win32::TitleOf(window) != *wanted->title) return TRUE;
  wanted->found = true;
  return FALSE;
}

// The path of the file a process was started from, in full; "" when
// Windows does not say. Windows XP lacks QueryFullProcessImageNameW: there
// the process's first module names its file.
std::wstring ImageOf(DWORD id, HANDLE process) {
  using QueryImage = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
  // Through void(*)(), the one function type that converts to any other.
  static const auto query_image = reinterpret_cast<QueryImage>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryFullProcessImageNameW")));
  if (query_image != nullptr) {
    std::vector<wchar_t> image(32768);
    DWORD length = static_cast<DWORD>(image.size());
    if (process == nullptr || !query_image(process, 0, image.data(), &length)) return L"";
    return std::wstring(image.data(), length);
  }
  ScopedHandle modules(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, id));
  MODULEENTRY32W module = {};
  module.dwSize = sizeof module;
  if (!modules.Valid() || !Module32FirstW(modules.Get(), &module)) return L"";
  return module.szExePath;
}

}  // namespace

OsHandle Win32System::ProcessStart(const std::string& command_line, const std::string& program,
                                   const std::string& arguments, const std::string& folder) {
  // Nothing of ours stays on screen over the program started.
  HideProgress();
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION created = {};
  StartedProgram started;
  HANDLE process = nullptr;
  // Suspended until it is in its job, so that nothing it starts escapes.
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE,
                     NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &startup, &created)) {
    ScopedHandle thread(created.hThread);
    process = created.hProcess;
    if (JobsAllowed()) FollowInJob(started, process);
    ResumeThread(thread.Get());
    last_start_ = StartReport{};
    Succeeded();
  } else {
    const OsHandle shell = StartThroughShell(program, arguments, folder, GetLastError());
    if (shell == kNoHandle) return kNoHandle;
    process = reinterpret_cast<HANDLE>(shell);
  }
  started.process = process;
  started.family.push_back({GetProcessId(process), CreationTime(process)});
  started_[AsOsHandle(process)] = started;
  return AsOsHandle(process);
}

// A wait that fails (WAIT_FAILED: a handle that cannot be waited on, a
// family that cannot be counted) says so through LastError, so that the
// watch does not take it for a time-out and wait again at once, for ever.
bool Win32System::ProcessWait(OsHandle process, std::uint32_t milliseconds) {
  const auto it = started_.find(process);
  if (it == started_.end()) {
    last_ = OsError{kErrorInvalidHandle, false};
    return false;
  }
  StartedProgram& started = it->second;
  const DWORD begun = GetTickCount();
  for (;;) {
    bool runs = true;
    if (!FamilyRuns(started, &runs)) {
      const DWORD code = GetLastError();
      last_ = OsError{code != 0 ? static_cast<std::uint32_t>(code) : kErrorInvalidHandle, false};
      return false;
    }
    if (!runs) return Succeeded();
    const DWORD spent = GetTickCount() - begun;
    if (spent >= milliseconds) {
      Succeeded();
      return false;
    }
    const DWORD left = milliseconds - spent;
    // The program itself first: its family lasts at least as long.
    if (WaitForSingleObject(started.process, 0) == WAIT_TIMEOUT) {
      if (WaitForSingleObject(started.process, left) == WAIT_FAILED) {
        last_ = OsError{static_cast<std::uint32_t>(GetLastError()), false};
        return false;
      }
    } else if (started.port != nullptr) {
      DWORD notice = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED detail = nullptr;
      GetQueuedCompletionStatus(started.port, &notice, &key, &detail,
                                left < kJobNoticeMs ? left : kJobNoticeMs);
    } else {
      Sleep(left < kFamilyLookMs ? left : kFamilyLookMs);
    }
  }
}

// A game that the shell started with administrator rights runs at a higher
// integrity level than ours, and Windows may refuse to end it (5): said
// through LastError, never taken for done. The program itself decides: what
// it started is ended with it where Windows lets us.
void Win32System::ProcessTerminate(OsHandle process) {
  const auto it = started_.find(process);
  if (it == started_.end()) {
    last_ = OsError{kErrorInvalidHandle, false};
    return;
  }
  StartedProgram& started = it->second;
  if (started.job != nullptr && TerminateJobObject(started.job, 0xFFFFFFFF)) {
    Succeeded();
    return;
  }
  const bool ended = TerminateProcess(started.process, 0xFFFFFFFF) != FALSE ||
                     WaitForSingleObject(started.process, 0) == WAIT_OBJECT_0;
  const DWORD why = GetLastError();
  FindDescendants(started);
  for (std::size_t i = 1; i < started.family.size(); ++i) {
    ScopedHandle member(OpenProcess(PROCESS_TERMINATE, FALSE, started.family[i].first));
    if (member.Valid()) TerminateProcess(member.Get(), 0xFFFFFFFF);
  }
  if (ended) {
    Succeeded();
  } else {
    last_ = OsError{static_cast<std::uint32_t>(why == 0 ? ERROR_GEN_FAILURE : why), false};
  }
}

// After a direct start that failed with `direct`: the shell can start what
// CreateProcess cannot, a program that asks for administrator rights above
// all (740: its manifest asks, or the player ticked "Run this program as an
// administrator" for it), for which Windows shows its consent prompt first.
// The prompt is owned by our window when we show one, so it comes up in
// front instead of flashing in the taskbar. A No to it gives 1223. What the
// shell started runs already: it is followed through the process list.
OsHandle Win32System::StartThroughShell(const std::string& program, const std::string& arguments,
                                        const std::string& folder, DWORD direct) {
  last_start_ = StartReport{static_cast<std::uint32_t>(direct == 0 ? ERROR_GEN_FAILURE : direct), true, 0};
  std::string shell_folder = folder;
  if (shell_folder.empty()) {
    std::size_t cut = program.find_last_of('\\');
    if (cut != std::string::npos && cut > 0) shell_folder = program.substr(0, cut + 1);
  }
  SHELLEXECUTEINFOA shell = {};
  shell.cbSize = sizeof shell;
  // No error box of the shell's own: the launcher tells the player itself.
  shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  shell.hwnd = win32::OwnForegroundWindow();
  shell.lpVerb = "Open";
  shell.lpFile = program.c_str();
  shell.lpParameters = arguments.c_str();
  shell.lpDirectory = shell_folder.empty() ? nullptr : shell_folder.c_str();
  shell.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExA(&shell) && shell.hProcess != nullptr) {
    Succeeded();
    return AsOsHandle(shell.hProcess);
  }
  const DWORD why = GetLastError();
  last_start_.shell = static_cast<std::uint32_t>(why == 0 ? ERROR_GEN_FAILURE : why);
  last_ = OsError{last_start_.shell, false};
  return kNoHandle;
}

void Win32System::ProcessRelease(OsHandle process) {
  const auto it = started_.find(process);
  if (it == started_.end()) return;
  CloseHandle(it->second.process);
  if (it->second.job != nullptr) CloseHandle(it->second.job);
  if (it->second.port != nullptr) CloseHandle(it->second.port);
  started_.erase(it);
}

// The windows of the program and of what it started, by their process ids:
// a game of another launch shows a window of the same title, and may close
// it while this one opens its own.
bool Win32System::ProcessShowsWindow(OsHandle process, const std::string& title) {
  const auto it = started_.find(process);
  if (it == started_.end()) return false;
  const std::vector<DWORD> ids = FamilyIds(it->second);
  const bool unknown = it->second.job == nullptr && it->second.family.front().first == 0;
  FamilyWindow wanted{&ids, unknown, &title, false};
  EnumWindows(FindFamilyWindow, reinterpret_cast<LPARAM>(&wanted));
  return wanted.found;
}

// A running program's file cannot be opened for writing or deleted, but
// asking so needs rights that a player may lack (Program Files), and UAC
// file virtualization would answer a write open with a copy of its own. So
// the processes are asked instead, those of every account on this PC: each
// one of that name, for the file it was started from, which is compared by
// identity. The query needs only PROCESS_QUERY_LIMITED_INFORMATION, which
// Vista and later grant on every process of the session, an elevated
// game's too; another account's process refuses it, and counts as running.
// The names and paths are read in their wide form: a path outside the
// player's code page still names its file.
bool Win32System::ProgramRunning(const std::string& program) {
  FileIdentity file;
  if (!IdentityOf(program, &file)) {
    const DWORD why = GetLastError();
    Succeeded();
    return why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND;
  }
  Succeeded();
  const std::size_t slash = program.find_last_of("\\/");
  const std::wstring name = Widened(slash == std::string::npos ? program : program.substr(slash + 1));
  std::vector<PROCESSENTRY32W> processes;
  if (name.empty() || !ListProcesses(&processes)) return true;
  for (const PROCESSENTRY32W& entry : processes) {
    if (lstrcmpiW(entry.szExeFile, name.c_str()) != 0) continue;
    ScopedHandle process(OpenForQuery(entry.th32ProcessID));
    if (!process.Valid()) {
      // Gone meanwhile; any other refusal leaves it unknown.
      if (GetLastError() == ERROR_INVALID_PARAMETER) continue;
      return true;
    }
    DWORD code = 0;
    if (GetExitCodeProcess(process.Get(), &code) && code != STILL_ACTIVE) continue;
    const std::wstring image = ImageOf(entry.th32ProcessID, process.Get());
    FileIdentity started;
    if (image.empty() || !IdentityOf(image, &started)) return true;
    if (started == file) return true;
  }
  return false;
}

namespace {

// EnumWindows hands the top-level windows from the top of the stack down.
BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  reinterpret_cast<std::vector<void*>*>(context)->push_back(window);
  return TRUE;
}

}  // namespace

namespace win32 {

// A window the walk hands out (see win32_internal.h).
bool Walked(HWND window) {
  const LONG style = GetWindowLongA(window, GWL_STYLE);
  const LONG ex_style = GetWindowLongA(window, GWL_EXSTYLE);
  return (style & WS_VISIBLE) != 0 && (ex_style & WS_EX_TOOLWINDOW) == 0;
}

std::string TitleOf(HWND window) {
  char title[256];
  const int length = GetWindowTextA(window, title, sizeof title);
  return length > 0 ? std::string(title, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace win32

// The walk takes the whole list of top-level windows at its start and looks
// at each one only when it hands out its title. A walk that went from window
// to window (GetWindow with GW_HWNDNEXT) would end at a window closed while
// the walk stood on it, and miss every window below: a game window could
// then go uncounted while a cheat tool or another launcher closes a window.
// A window closed before its turn reads as invisible and untitled, and is
// passed over.
std::string Win32System::NextWindowTitle() {
  if (!walking_) {
    walk_windows_.clear();
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&walk_windows_));
    walk_next_ = 0;
    walking_ = true;
  }
  while (walk_next_ < walk_windows_.size()) {
    HWND window = static_cast<HWND>(walk_windows_[walk_next_++]);
    if (!Walked(window)) continue;
    std::string title = TitleOf(window);
    if (title.empty()) continue;
    return title;
  }
  walking_ = false;
  walk_windows_.clear();
  return "";
}

}  // namespace sv
