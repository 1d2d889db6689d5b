#include "common/launch_log.h"

#include <algorithm>
#include <utility>

#include "common/held_retry.h"

namespace sv {

LaunchLog::LaunchLog(System& platform, std::string path, Start start)
    : platform_(platform), path_(std::move(path)) {
  if (start == Start::kNow) Open();
}

std::string LaunchLog::Stamped(const std::string& step, const std::string& text) {
  std::string line = platform_.LocalTime() + " [" + step + "] ";
  // One line per entry, whatever the text holds.
  for (char c : text) line += c == '\r' || c == '\n' ? ' ' : c;
  return line + "\r\n";
}

std::string LaunchLog::Error(const OsError& error) {
  return "error " + std::to_string(error.code) + ": " + platform_.ErrorText(error.code);
}

void LaunchLog::Open() {
  if (opened_) return;
  opened_ = true;
  std::int64_t size = platform_.PathSize(path_);
  std::string note;
  if (size > kRotateBytes) size = SetAside(size, &note);
  const std::int64_t now = std::max<std::int64_t>(size, 0);
  allowance_ = std::max<std::int64_t>(0, std::min(kRunBytes, kBoundBytes - now));
  Flush();  // the end of a log started anew
  // The note may take the room kept back by every run, so that a log that
  // can neither be moved nor started anew still says so once, at its end.
  if (!note.empty()) Put(Stamped("log", note.substr(0, kReserveBytes / 2)), true);
  for (const std::string& line : held_) Put(line, false);
  held_.clear();
}

std::int64_t LaunchLog::SetAside(std::int64_t size, std::string* note) {
  const std::string old = path_ + kOldSuffix;
  if (!platform_.RemoveFile(old) && platform_.PathSize(old) >= 0) {
    // A read-only older log refuses its removal until its attribute goes.
    platform_.ClearReadOnly(old);
    platform_.RemoveFile(old);
  }
  if (platform_.MovePath(path_, old)) return 0;
  const OsError moved = platform_.LastError();
  // The older log stays (held by another program, a folder of its name, or
  // not removable): this one starts anew in its place, with its end.
  const std::string end = End(size);
  if (!platform_.RemoveFile(path_)) {
    const std::int64_t room = std::max<std::int64_t>(0, std::min(kRunBytes, kBoundBytes - size));
    *note = "the log is past " + std::to_string(kRotateBytes) + " bytes and could neither be moved to " +
            old + " (" + Error(moved) + ") nor started anew (" + Error(platform_.LastError()) +
            "): this run adds at most " + std::to_string(room) + " bytes";
    return size;
  }
  pending_ = end;
  *note = "the log could not be moved to " + old + " (" + Error(moved) +
          "): it was started anew with its last " + std::to_string(end.size()) + " bytes";
  return static_cast<std::int64_t>(end.size());
}

std::string LaunchLog::End(std::int64_t size) {
  const OsHandle file = platform_.FileOpenForUpdate(path_);
  if (file == kNoHandle) return "";
  std::string end;
  const std::int64_t from = std::max<std::int64_t>(0, size - kKeptBytes);
  if (platform_.FileSeek(file, from)) {
    char buffer[4096];
    for (std::int64_t got; static_cast<std::int64_t>(end.size()) < kKeptBytes &&
                           (got = platform_.FileRead(file, buffer, sizeof buffer)) > 0;) {
      end.append(buffer, static_cast<std::size_t>(got));
    }
  }
  platform_.FileClose(file);
  if (static_cast<std::int64_t>(end.size()) > kKeptBytes) end.resize(static_cast<std::size_t>(kKeptBytes));
  // Whole lines only: from the first line that starts inside the part read
  // to the last one that ends there.
  std::size_t begin = 0;
  if (from > 0) {
    begin = end.find('\n');
    if (begin == std::string::npos) return "";
    ++begin;
  }
  const std::size_t stop = end.rfind('\n');
  if (stop == std::string::npos || stop + 1 <= begin) return "";
  return end.substr(begin, stop + 1 - begin);
}

void LaunchLog::Line(const std::string& text) {
  const std::string line = Stamped(step_, text);
  if (opened_) {
    Put(line, false);
    return;
  }
  if (held_bytes_ + static_cast<std::int64_t>(line.size()) > kRunBytes) return;
  held_bytes_ += static_cast<std::int64_t>(line.size());
  held_.push_back(line);
}

void LaunchLog::Put(const std::string& line, bool reserved) {
  if (full_) return;
  const std::int64_t size = static_cast<std::int64_t>(line.size());
  if (taken_ + size + (reserved ? 0 : kReserveBytes) <= allowance_) {
    taken_ += size;
    pending_ += line;
  } else if (!reserved) {
    full_ = true;
    const std::string last =
        Stamped("log", "this run's share of the log is used up: its later lines are dropped");
    if (taken_ + static_cast<std::int64_t>(last.size()) > allowance_) return;
    taken_ += static_cast<std::int64_t>(last.size());
    pending_ += last;
  }
  Flush();
}

void LaunchLog::Flush() {
  if (pending_.empty()) return;
  if (platform_.AppendToFile(path_, pending_)) {
    pending_.clear();
  } else {
    refused_ = platform_.LastError();
  }
}

LaunchLog::~LaunchLog() {
  if (!opened_) return;
  // A log held by another program (a scanner that opens it after each line
  // for a second or two) is waited for as any held file is, in HeldRetry's
  // growing steps, within kFinalHeldMs; any other refusal gets a few short
  // tries.
  std::uint32_t waited_ms = 0;
  for (int i = 0, held_waits = 0; !pending_.empty(); ++i) {
    if (refused_.held) {
      const std::uint32_t wait = HeldRetry::Wait(++held_waits);
      if (waited_ms + wait > kFinalHeldMs) break;
      platform_.Pause(wait);
      waited_ms += wait;
    } else {
      if (i >= kFinalTries) break;
      platform_.Pause(kFinalPauseMs);
    }
    Flush();
  }
}

}  // namespace sv
