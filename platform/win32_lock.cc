// The installation lock and the marks: a named mutex that every program of
// one installation meets on, and named events that tell that a game of it
// runs or that a launch's question is open, all named from the game
// folder's identity (win32_identity.cc).
// Calls: OpenMutexA, CreateMutexA, ReleaseMutex, WaitForSingleObject,
// CreateEventA, OpenEventA, CloseHandle,
// ConvertStringSecurityDescriptorToSecurityDescriptorA and LocalFree.
#include "platform/win32_system.h"

#include <string>

#include "platform/win32_internal.h"
#include "platform/windows_support.h"

namespace sv {

using win32::FileIdentity;
using win32::IdentityOf;
using win32::Met;

namespace {

// The installation lock's access for every program of the session: wait on
// it and take it (SYNCHRONIZE), let go of it (MUTEX_MODIFY_STATE), whoever
// made it. Without it, a mutex that an elevated launcher made (the guide's
// advice under Program Files) gets the default rights of an elevated
// program, and one that is not elevated could never take it.
constexpr DWORD kLockAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;
constexpr char kLockSecurity[] = "D:(A;;0x00100001;;;WD)";
static_assert(kLockAccess == 0x00100001, "the descriptor grants the rights the lock is opened with");

// Opens the named mutex with only the rights the lock needs, making it with
// the descriptor above when it is not there yet; nullptr when Windows
// refuses (last_error then says why).
HANDLE OpenOrMakeLock(const std::string& name, DWORD* last_error) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    HANDLE lock = OpenMutexA(kLockAccess, FALSE, name.c_str());
    if (lock != nullptr) return lock;
    *last_error = GetLastError();
    if (*last_error != ERROR_FILE_NOT_FOUND) return nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kLockSecurity, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      *last_error = GetLastError();
      return nullptr;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    lock = CreateMutexA(&attributes, FALSE, name.c_str());
    *last_error = GetLastError();
    LocalFree(descriptor);
    if (lock != nullptr) return lock;
    // Made by another program between the two calls: CreateMutexA asks an
    // existing mutex for every right, which the descriptor does not give.
    if (*last_error != ERROR_ACCESS_DENIED) return nullptr;
  }
  return nullptr;
}

}  // namespace

// A named mutex in the global namespace, named from the game folder's
// identity: every program of one installation meets on it, however it
// reached the folder, elevated or not, and whichever account of the PC runs
// it (fast user switching, Remote Desktop); two installations never do. A
// mutex, unlike a file mapping, needs no privilege to be made there. Windows
// gives a mutex whose owner ended without releasing it to a program waiting
// on it as abandoned: taken over. With no program waiting or keeping it
// open, the mutex is gone with its owner's last handle, and the next taker
// makes it anew: free.
LockTaken Win32System::TakeInstallationLock(const std::string& game_folder,
                                            std::uint32_t milliseconds) {
  if (lock_held_) return LockTaken::kTaken;
  FileIdentity folder;
  if (!IdentityOf(game_folder, &folder)) {
    last_ = Met(GetLastError());
    return LockTaken::kFailed;
  }
  const std::string name = "Global\\" + InstallationLockName(folder.volume, folder.index);
  if (lock_ != nullptr && name != lock_name_) ReleaseInstallationLock();
  if (lock_ == nullptr) {
    lock_name_ = name;
    DWORD error = 0;
    lock_ = OpenOrMakeLock(name, &error);
    if (lock_ == nullptr) {
      last_ = OsError{error == 0 ? static_cast<std::uint32_t>(ERROR_GEN_FAILURE) : error, false};
      return LockTaken::kFailed;
    }
  }
  switch (WaitForSingleObject(static_cast<HANDLE>(lock_), milliseconds)) {
    case WAIT_OBJECT_0:
      lock_held_ = true;
      return LockTaken::kTaken;
    case WAIT_ABANDONED:
      lock_held_ = true;
      return LockTaken::kTakenOver;
    case WAIT_TIMEOUT:
      return LockTaken::kTimedOut;
    default:
      break;
  }
  last_ = OsError{GetLastError(), false};
  CloseHandle(static_cast<HANDLE>(lock_));
  lock_ = nullptr;
  return LockTaken::kFailed;
}

namespace {

// The name of a mark of the game folder: beside the lock's, in the global
// namespace; "" when the folder cannot be found.
std::string MarkName(const std::string& game_folder, InstallationMark mark) {
  FileIdentity folder;
  if (!IdentityOf(game_folder, &folder)) return "";
  return "Global\\" + InstallationLockName(folder.volume, folder.index) +
         (mark == InstallationMark::kGame ? "-game" : "-question");
}

}  // namespace

// A mark is a named event that exists for as long as one program has it
// open: Windows closes a program's handles when it ends or is killed, and
// the name is gone with the last of them. Nothing ever waits on it.
void Win32System::SetMark(const std::string& game_folder, InstallationMark which, bool on) {
  void*& held = mark_[static_cast<int>(which)];
  if (!on) {
    if (held != nullptr) CloseHandle(static_cast<HANDLE>(held));
    held = nullptr;
    return;
  }
  if (held != nullptr) return;
  const std::string name = MarkName(game_folder, which);
  if (name.empty()) return;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(kLockSecurity, SDDL_REVISION_1, &descriptor,
                                                           nullptr)) {
    attributes.lpSecurityDescriptor = descriptor;
  }
  HANDLE mark = CreateEventA(&attributes, TRUE, FALSE, name.c_str());
  if (descriptor != nullptr) LocalFree(descriptor);
  // Made by another account's program: opened with the right it grants.
  if (mark == nullptr) mark = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  held = mark;
}

bool Win32System::Marked(const std::string& game_folder, InstallationMark which) {
  if (mark_[static_cast<int>(which)] != nullptr) return true;
  const std::string name = MarkName(game_folder, which);
  if (name.empty()) return false;
  HANDLE mark = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  if (mark != nullptr) {
    CloseHandle(mark);
    return true;
  }
  // Not there; any other refusal (another account's mark) is one.
  return GetLastError() != ERROR_FILE_NOT_FOUND;
}

void Win32System::ReleaseInstallationLock() {
  if (lock_ == nullptr) return;
  if (lock_held_) ReleaseMutex(static_cast<HANDLE>(lock_));
  lock_held_ = false;
  CloseHandle(static_cast<HANDLE>(lock_));
  lock_ = nullptr;
}

}  // namespace sv
