// The service objects written once on top of the System primitives, so that
// every implementation (Win32, the test host, the test doubles) gets the same folder
// scan, data file buffering, process handling and command-line splitting.
#include "common/services.h"

#include "common/program.h"

#include <cstring>

#include "common/system.h"

namespace sv {

// ---------------------------------------------------------------- FolderScan

bool FolderScan::Open(const std::string& folder, const std::string& pattern) {
  // Releases the earlier search first, which also clears first_pending_, so a failed open leaves
  // nothing for Next to hand out.
  Close();
  std::string search = folder;
  if (!search.empty() && search.back() != '\\') search += '\\';
  // An empty pattern means every entry: folder "C:\Game" with pattern "" searches "C:\Game\*.*".
  // An empty folder leaves the pattern alone, with no backslash before it.
  search += pattern.empty() ? "*.*" : pattern;
  FolderEntry first;
  handle_ = system_.FindFirst(search, &first);
  if (handle_ == kNoHandle) return false;
  // FindFirst delivers an entry together with the handle. It is parked here until the first Next,
  // so callers can use one plain loop without losing it.
  pending_ = first;
  first_pending_ = true;
  return true;
}

bool FolderScan::Next() {
  // Cleared before anything can fail, so the entry of the previous step is not still readable
  // after Next answers false.
  current_ = FolderEntry();
  if (handle_ == kNoHandle) return false;
  if (first_pending_) {
    first_pending_ = false;
    current_ = pending_;
    return true;
  }
  FolderEntry entry;
  if (!system_.FindNext(handle_, &entry)) {
    // Once the platform says no more, it stays no more.
    Close();
    return false;
  }
  current_ = entry;
  return true;
}

void FolderScan::Close() {
  if (handle_ != kNoHandle) system_.FindClose(handle_);
  handle_ = kNoHandle;
  first_pending_ = false;
}

// ------------------------------------------------------------------ DataFile

bool DataFile::OpenForUpdate(const std::string& path) {
  Close();
  // The buffer counters start at zero together with position_, because buffer_ is shared: it holds
  // either read-ahead or pending writes, never both. ReadByte flushes before it refills, and
  // WriteBytes drops the read-ahead before it stores.
  handle_ = system_.FileOpenForUpdate(path);
  position_ = 0;
  read_fill_ = read_next_ = write_fill_ = 0;
  return handle_ != kNoHandle;
}

void DataFile::Flush() {
  if (write_fill_ == 0) return;
  // A write that fails loses its bytes; nothing is reported, as for every
  // data file operation.
  system_.FileWrite(handle_, buffer_, write_fill_);
  write_fill_ = 0;
}

void DataFile::DropReadAhead() {
  if (read_fill_ == 0) return;
  // The platform's position is past the bytes still unread in the buffer:
  // bring it back to where the caller stands.
  system_.FileSeek(handle_, position_);
  // Example: after 10 bytes read from a long file the platform stands at 4096 and position_ is 10.
  // Without the seek above, the next write would land at 4096.
  read_fill_ = read_next_ = 0;
}

bool DataFile::ReadByte(std::uint8_t* byte) {
  if (!IsOpen()) return false;
  // True when the read-ahead is used up and also while writes are pending, since both counters are
  // then 0. The flush puts those bytes in the file first, so reading goes on right behind them.
  if (read_next_ == read_fill_) {
    Flush();
    read_fill_ = read_next_ = 0;
    std::int64_t got = system_.FileRead(handle_, buffer_, kBufferSize);
    // The end of the file and a failed read look the same to the caller; position_ stays where it
    // was.
    if (got <= 0) return false;
    read_fill_ = static_cast<std::size_t>(got);
  }
  *byte = buffer_[read_next_++];
  ++position_;
  return true;
}

void DataFile::WriteBytes(const std::uint8_t* bytes, std::size_t count) {
  if (!IsOpen()) return;
  DropReadAhead();
  for (std::size_t i = 0; i < count; ++i) {
    buffer_[write_fill_++] = bytes[i];
    // Flushing at exactly kBufferSize keeps the index in range: writing 5000 bytes into an empty
    // buffer sends 4096 and leaves 904 pending.
    if (write_fill_ == kBufferSize) Flush();
  }
  // Counts pending bytes too, so position_ runs ahead of the platform's position until the next
  // Flush.
  position_ += static_cast<std::int64_t>(count);
}

std::string DataFile::ReadLine() {
  std::string line;
  std::uint8_t byte = 0;
  while (ReadByte(&byte)) {
    if (byte == '\n' || byte == 0) return line;
    if (byte == '\r') {
      // A line feed right after the carriage return belongs to this line
      // end; any other byte begins the next line.
      std::uint8_t next = 0;
      // The carriage return was the last byte in the buffer, so looking at its successor needs a
      // refill.
      if (read_next_ == read_fill_) {
        if (!ReadByte(&next)) return line;
        if (next != '\n') {
          // Stepping back is possible because the refill has just put this byte at index 0 and
          // read_next_ is 1. Both counters move together, or a later DropReadAhead would seek to
          // the wrong place.
          --read_next_;
          --position_;
        }
      } else if (buffer_[read_next_] == '\n') {
        ++read_next_;
        ++position_;
      }
      return line;
    }
    line += static_cast<char>(byte);
  }
  return line;
}

std::int32_t DataFile::ReadInt32() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t byte = 0;
    // Bytes already read are kept: 2C 01 followed by the end of the file gives 300, the same as 2C
    // 01 00 00.
    if (!ReadByte(&byte)) break;
    value |= static_cast<std::uint32_t>(byte) << (8 * i);
  }
  return static_cast<std::int32_t>(value);
}

void DataFile::WriteInt8(std::uint8_t value) { WriteBytes(&value, 1); }

void DataFile::WriteInt32(std::int32_t value) {
  std::uint8_t bytes[4];
  // Shifting the unsigned form keeps negative values well defined: -2 is written as FE FF FF FF.
  std::uint32_t v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  WriteBytes(bytes, 4);
}

void DataFile::WriteInt64(std::int64_t value) {
  std::uint8_t bytes[8];
  std::uint64_t v = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  WriteBytes(bytes, 8);
}

void DataFile::Seek(std::int64_t position) {
  if (!IsOpen()) return;
  // Pending bytes belong at the old position, so they must go out before the platform moves.
  // Read-ahead is simply discarded, as the seek below is absolute.
  Flush();
  read_fill_ = read_next_ = 0;
  system_.FileSeek(handle_, position);
  position_ = position;
}

void DataFile::Close() {
  if (!IsOpen()) return;
  // Must come before FileClose, since Flush writes through the handle.
  Flush();
  system_.FileClose(handle_);
  handle_ = kNoHandle;
  read_fill_ = read_next_ = 0;
}

std::int32_t CountWindowsTitled(System& system, const std::string& title) {
  std::int32_t count = 0;
  // Goes on after a match until the empty title, because the place in the walk is kept by
  // `system`, not here.
  for (std::string seen = system.NextWindowTitle(); !seen.empty(); seen = system.NextWindowTitle()) {
    if (SameText(seen, title)) ++count;
  }
  return count;
}

GamesSeen LookForGames(System& system) {
  GamesSeen seen;
  seen.windows = CountWindowsTitled(system, kGameWindowTitle);
  seen.process = system.ProgramRunning(kGameProgram);
  seen.marked = system.Marked(kGameFolder, InstallationMark::kGame);
  return seen;
}

// -------------------------------------------------------------- ChildProcess

std::string ChildProcess::BuildCommandLine(const std::string& program,
                                           const std::string& arguments) {
  std::string line;
  // A program already in quotes is taken as it is, so it is not quoted twice. Otherwise quotes
  // keep a path with blanks in one piece: "C:\My Game\game.exe" -w.
  if (!program.empty() && program[0] == '"') {
    line = program;
  } else {
    line = "\"" + program + "\"";
  }
  if (!arguments.empty()) line += " " + arguments;
  return line;
}

bool ChildProcess::Start(const std::string& program, const std::string& arguments,
                         const std::string& folder) {
  Release();
  handle_ = system_.ProcessStart(BuildCommandLine(program, arguments), program,
                                 arguments, folder);
  return Started();
}

bool ChildProcess::WaitFor(std::uint32_t milliseconds) {
  wait_failed_ = false;
  if (!Started()) return false;
  const bool ended = system_.ProcessWait(handle_, milliseconds);
  // ProcessWait answers false for a timeout and for a failure alike; only a nonzero error code
  // marks the failure.
  wait_failed_ = !ended && system_.LastError().code != 0;
  return ended;
}

bool ChildProcess::Terminate() {
  if (!Started()) return false;
  system_.ProcessTerminate(handle_);
  // ProcessTerminate returns nothing, so the result is read from LastError straight after it. The
  // handle is kept, and WaitFor can still be used to see the program end.
  return system_.LastError().code == 0;
}

bool ChildProcess::ShowsWindow(const std::string& title) {
  return Started() && system_.ProcessShowsWindow(handle_, title);
}

void ChildProcess::Release() {
  if (Started()) system_.ProcessRelease(handle_);
  handle_ = kNoHandle;
}

// ----------------------------------------------------- CommandLineParameters

namespace {

// Reads the token that starts at or after `*at` and moves `*at` past it.
// Returns false when only blanks are left.
bool TakeToken(const std::string& line, std::size_t* at, std::string* token) {
  std::size_t i = *at;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i == line.size()) {
    *at = i;
    return false;
  }
  if (line[i] == '"') {
    std::size_t close = line.find('"', i + 1);
    if (close == std::string::npos) {
      *token = line.substr(i + 1);
      *at = line.size();
    } else {
      *token = line.substr(i + 1, close - i - 1);
      *at = close + 1;
    }
    // Text right after the closing quote starts a new token: "a"b gives a, then b. An empty pair
    // of quotes counts as a token, and a missing closing quote takes the rest of the line.
    return true;
  }
  // A quote inside an unquoted token has no special meaning: -a"b c" splits into -a"b and c".
  std::size_t end = line.find(' ', i);
  if (end == std::string::npos) end = line.size();
  *token = line.substr(i, end - i);
  *at = end;
  return true;
}

}  // namespace

CommandLineParameters::CommandLineParameters(const std::string& command_line)
    : line_(command_line) {
  std::string program_path;
  // The first token is the program's own path; it is read only to move cursor_ past it.
  TakeToken(line_, &cursor_, &program_path);
}

std::string CommandLineParameters::Next() {
  std::size_t at = cursor_;
  std::string token;
  if (!TakeToken(line_, &at, &token)) return "";
  cursor_ = at;
  return token;
}

// ------------------------------------------------------- installation lock

std::string InstallationLockName(std::uint64_t volume, std::uint64_t index) {
  static const char kDigits[] = "0123456789abcdef";
  std::string name = "sv300r-installation-";
  // Starts at the top four bits, so leading zeros are kept and each number takes exactly 16
  // digits: 0x1a2b becomes 0000000000001a2b.
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(volume >> shift) & 0xF];
  name += '-';
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(index >> shift) & 0xF];
  return name;
}

bool InstallationLock::Take(std::uint32_t milliseconds, const std::string& purpose,
                            const Progress* waiting) {
  // Returns before the settings below are stored, so a call while the lock is held does not change
  // what TakeAgain repeats.
  if (held_) return true;
  wait_ms_ = milliseconds;
  purpose_ = purpose;
  has_waiting_ = waiting != nullptr;
  if (has_waiting_) waiting_ = *waiting;
  // The first try does not wait, so a free lock is taken with no log line and no working window.
  // Only kTimedOut leads to a second, waiting try; a refusal goes straight to the error report.
  LockTaken taken = system_.TakeInstallationLock(game_folder_, 0);
  if (taken == LockTaken::kTimedOut && milliseconds > 0) {
    system_.Log("another program of this installation is changing it: waiting up to " +
                std::to_string(milliseconds / 1000) + " s before the " + purpose);
    if (waiting != nullptr) system_.ShowProgress(*waiting);
    taken = system_.TakeInstallationLock(game_folder_, milliseconds);
  }
  last_ = taken;
  switch (taken) {
    case LockTaken::kTaken:
      held_ = true;
      return true;
    case LockTaken::kTakenOver:
      held_ = true;
      system_.Log("the installation's lock was left by a program that ended without letting go: "
                  "taken over");
      return true;
    case LockTaken::kTimedOut:
      system_.Log("another program of this installation still held its lock after " +
                  std::to_string(milliseconds / 1000) + " s: no " + purpose +
                  ", nothing touched");
      return false;
    case LockTaken::kFailed:
      break;
  }
  // Copied before the calls below, so that neither logging nor ErrorText can change the error
  // being reported.
  const OsError error = system_.LastError();
  system_.Log("the installation's lock could not be taken (error " + std::to_string(error.code) + ": " +
              system_.ErrorText(error.code) + "): no " + purpose + ", nothing touched");
  return false;
}

bool InstallationLock::TakeAgain() {
  // A copy, because Take assigns waiting_ from the pointer it is given, which would otherwise
  // point at waiting_ itself.
  const Progress waiting = waiting_;
  return Take(wait_ms_, purpose_, has_waiting_ ? &waiting : nullptr);
}

void InstallationLock::Release() {
  if (!held_) return;
  // Cleared before the platform call: Session shows its held-back boxes inside
  // ReleaseInstallationLock, and Held() must already answer false while they are open.
  held_ = false;
  system_.ReleaseInstallationLock();
}

}  // namespace sv
