#include "common/launch_log.h"

#include <utility>

namespace sv {

LaunchLog::LaunchLog(System& platform, std::string path)
    : platform_(platform), path_(std::move(path)) {
  if (platform_.PathSize(path_) > kRotateBytes) {
    const std::string old = path_ + kOldSuffix;
    platform_.RemoveFile(old);
    platform_.MovePath(path_, old);
  }
}

void LaunchLog::Line(const std::string& text) {
  std::string line = platform_.LocalTime() + " [" + step_ + "] ";
  // One line per entry, whatever the text holds.
  for (char c : text) line += c == '\r' || c == '\n' ? ' ' : c;
  line += "\r\n";
  if (pending_.size() + line.size() <= kPendingBytes) pending_ += line;
  if (platform_.AppendToFile(path_, pending_)) pending_.clear();
}

LaunchLog::~LaunchLog() {
  for (int i = 0; i < kFinalTries && !pending_.empty(); ++i) {
    platform_.Pause(kFinalPauseMs);
    if (platform_.AppendToFile(path_, pending_)) pending_.clear();
  }
}

}  // namespace sv
