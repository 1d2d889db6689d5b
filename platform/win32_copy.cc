// The Windows services' copy, CopyOver: the whole copy written beside the
// target under a temporary name and renamed over it in one step, riding over
// a file that another program holds for a moment. Calls: CreateFile,
// ReadFile, WriteFile, SetFileTime, FlushFileBuffers,
// GetFileInformationByHandle, MoveFileEx, SetFileAttributes, DeleteFile and
// FindFirstFile (the file calls through win32_paths.cc, which reaches a long
// path).
#include "platform/win32_system.h"

#include <string>
#include <vector>

#include "platform/win32_internal.h"
#include "platform/windows_support.h"

namespace sv {

using win32::CreateFileAt;
using win32::DeleteFileAt;
using win32::FindFirstFileAt;
using win32::Met;
using win32::MoveFileAt;
using win32::SetFileAttributesAt;

// A copy straight onto the target would leave a short file under the
// target's name when it is killed or the disk fills up. The copy is written
// beside it instead, given the source's last-write time and flushed through
// the one handle that wrote it, and only then renamed over the target in one
// step. The temporary copy is never opened a second time: an on-access
// scanner opens a freshly written file as soon as its writer lets go, and a
// second open for the flush would be refused by that hold.
//
// A file another program holds for a moment is ridden over where it stands,
// step by step, under one HeldRetry for the whole copy: a scanner that opens
// the temporary copy as soon as it is written holds up the rename, and
// copying the whole file again would only wake it once more. A temporary
// name that stays held (a leftover another program keeps open) is passed
// over for a spare name beside it, so it never blocks the copies to this
// target.
bool Win32System::CopyOver(const std::string& source, const std::string& target) {
  HeldRetry retry(patience_);
  copy_source_ = source;
  copy_target_ = target;
  const std::string first = CopyTempPath(target);
  // A copy killed before its rename may have left a read-only file, which a
  // new copy could not be written over.
  SetFileAttributesAt(first, FILE_ATTRIBUTE_NORMAL);
  std::string temp;
  bool ok = WriteTemp(source, target, retry, &temp) && ReplaceTarget(temp, target, retry);
  last_retry_ = retry.report();
  if (!ok) {
    const OsError failed = last_;
    if (!temp.empty()) {
      SetFileAttributesAt(temp, FILE_ATTRIBUTE_NORMAL);
      DeleteFileAt(temp);
    }
    last_ = failed;
    return false;
  }
  // The leftovers beside the target go as the first name's has gone: the
  // held one this copy passed over, if it is free by now, and spare names
  // an earlier copy left. One look tells whether there is any, so a copy
  // with none beside it makes no other call.
  WIN32_FIND_DATAA found;
  if (temp != first || ScopedFindHandle(FindFirstFileAt(first + "?", &found)).Valid()) {
    for (int spare = 0; spare <= kSpareCopyNames; ++spare) {
      const std::string name = CopyTempName(target, spare);
      if (name == temp) continue;
      SetFileAttributesAt(name, FILE_ATTRIBUTE_NORMAL);
      DeleteFileAt(name);
    }
  }
  return Succeeded();
}

namespace {

// The attributes a copy takes over from its source, read-only included, as
// CopyFile carries them; FILE_ATTRIBUTE_NORMAL when none is left. The handle
// that creates a read-only file may still write it.
DWORD CopiedAttributes(DWORD source) {
  const DWORD kept = source & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  return kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept;
}

constexpr DWORD kCopyChunk = 1u << 20;

// Reads the source in chunks and writes them, gives the copy the source's
// last-write time once the last byte is written, and flushes: the bytes and
// the time reach the disk before the copy takes the target's name. 0, or
// the error that stopped it (a full disk).
DWORD CopyBytes(HANDLE from, HANDLE to, const FILETIME& written) {
  std::vector<char> chunk(kCopyChunk);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, chunk.data(), kCopyChunk, &got, nullptr)) return GetLastError();
    if (got == 0) break;
    const char* bytes = chunk.data();
    while (got > 0) {
      DWORD put = 0;
      if (!WriteFile(to, bytes, got, &put, nullptr)) return GetLastError();
      if (put == 0) return ERROR_WRITE_FAULT;
      bytes += put;
      got -= put;
    }
  }
  if (!SetFileTime(to, nullptr, nullptr, &written) || !FlushFileBuffers(to)) return GetLastError();
  return 0;
}

}  // namespace

bool Win32System::WriteTemp(const std::string& source, const std::string& target, HeldRetry& retry,
                            std::string* temp) {
  HANDLE opened;
  for (;;) {
    // Shared with other readers, as CopyFile opens its source.
    opened = CreateFileAt(source, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (opened != INVALID_HANDLE_VALUE) break;
    last_ = Met(GetLastError(), {&source});
    // Only a refusal by a read-only target is worth clearing it for.
    last_.read_only = false;
    // Held, it is the source that another program holds (a sync tool).
    last_.held_source = last_.held;
    if (!AgainForCopy(retry)) return false;
  }
  ScopedHandle from(opened);
  BY_HANDLE_FILE_INFORMATION about;
  if (!GetFileInformationByHandle(from.Get(), &about)) {
    last_ = Met(GetLastError());
    last_.held = false;
    return false;
  }
  const DWORD attributes = CopiedAttributes(about.dwFileAttributes);
  for (;;) {
    for (int spare = 0; spare <= kSpareCopyNames; ++spare) {
      const std::string name = CopyTempName(target, spare);
      if (spare > 0) SetFileAttributesAt(name, FILE_ATTRIBUTE_NORMAL);
      ScopedHandle to(CreateFileAt(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, attributes));
      if (to.Valid()) {
        // From here on a failure (a full disk) leaves a part under this
        // name, which the caller takes away.
        *temp = name;
        const DWORD failed = CopyBytes(from.Get(), to.Get(), about.ftLastWriteTime);
        if (failed == 0) return Succeeded();
        last_ = Met(failed);
        last_.held = false;
        return false;
      }
      last_ = Met(GetLastError(), {&name});
      last_.read_only = false;
      // Only a held name is worth passing over; a missing folder or a
      // refusal fails the same under every name.
      if (!last_.held) return false;
    }
    if (!AgainForCopy(retry)) return false;
  }
}

bool Win32System::ReplaceTarget(const std::string& temp, const std::string& target,
                                HeldRetry& retry) {
  for (;;) {
    // Fails, like CopyFileA, on a read-only target, one in use or a folder.
    if (MoveFileAt(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Succeeded();
    }
    last_ = Met(GetLastError(), {&target});
    if (!AgainForCopy(retry)) return false;
  }
}

bool Win32System::AgainForCopy(HeldRetry& retry) {
  return retry.Again(*this, last_, last_.held_source ? copy_source_ : copy_target_);
}

}  // namespace sv
