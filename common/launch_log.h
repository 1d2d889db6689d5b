// The launch log: plain text lines "YYYY-MM-DD HH:MM:SS [step] text" (CR LF),
// appended to one file in the working folder, so that a player can send what
// a launch met (a file another program held, an operation that failed, the
// boxes shown) without anything else to install. Both programs may write the
// same file, each with its own step names.
//
// The log never changes what a program does: a line that cannot be written
// (the log held for a moment by a virus scanner or an indexer, which see it
// grow) waits for the next line and is written with it; at the end of the
// program a few short tries more are made, and what still cannot be written
// is dropped without a word. Its writes go straight to the services
// given here (never through the retrying layer, and never logged
// themselves). It stays small: a log that has grown past kRotateBytes when a
// program starts is moved aside once, to the same name with ".old" added,
// replacing the older one.
#ifndef SV_COMMON_LAUNCH_LOG_H_
#define SV_COMMON_LAUNCH_LOG_H_

#include <cstdint>
#include <string>

#include "common/system.h"

namespace sv {

class LaunchLog {
 public:
  static constexpr std::int64_t kRotateBytes = 256 * 1024;
  static constexpr char kOldSuffix[] = ".old";

  // `path` is the log file, relative to the working folder. Moves a log that
  // has grown too large aside; writes nothing.
  LaunchLog(System& platform, std::string path);
  // Writes what is still waiting, with a few short tries.
  ~LaunchLog();
  LaunchLog(const LaunchLog&) = delete;
  LaunchLog& operator=(const LaunchLog&) = delete;

  // The step that later lines belong to.
  void Step(const std::string& step) { step_ = step; }
  const std::string& step() const { return step_; }
  // Appends one line, stamped with the local time and the step.
  void Line(const std::string& text);

  const std::string& path() const { return path_; }

 private:
  System& platform_;
  std::string path_;
  std::string step_ = "start";
  // Lines not yet written, because the log could not be opened; kept up to
  // kPendingBytes, so that a log that never opens costs little memory.
  std::string pending_;

 public:
  static constexpr std::size_t kPendingBytes = 64 * 1024;
  static constexpr int kFinalTries = 10;
  static constexpr std::uint32_t kFinalPauseMs = 50;
};

}  // namespace sv

#endif  // SV_COMMON_LAUNCH_LOG_H_
