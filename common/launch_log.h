// The launch log: plain text lines "YYYY-MM-DD HH:MM:SS [step] text" (CR LF),
// appended to one file in the working folder, so that a player can send what
// a launch met (a file another program held, an operation that failed, the
// boxes shown) without anything else to install. Both programs may write the
// same file, each with its own step names.
//
// The log never changes what a program does: a line that cannot be written
// (the log held for a moment by a virus scanner or an indexer, which see it
// grow) waits for the next line and is written with it; at the end of the
// program the log is waited for within a small bound while it is held (a
// few short tries for any other refusal), and what still cannot be written
// is dropped without a word. Its writes go straight to the services
// given here (never through the retrying layer, and never logged
// themselves).
//
// The programs write only into the mod folder. Started elsewhere (a shortcut
// whose "Start in" names another folder), they must not leave a log there,
// so the programs keep their log in memory (Start::kOnceOpened) until they
// have made sure that the working folder is the mod folder (Open); a run that
// ends before writes nothing.
//
// It stays small, whatever holds its files. A log that has grown past
// kRotateBytes when it is opened is moved aside, to the same name with ".old"
// added, replacing the older one. When that cannot be done (the older one
// held by another program, read-only for good, a folder of that name), the
// log starts anew in its place with its last kKeptBytes; when even that
// cannot be done, it is left as it is. Either way the log says so, and one
// run never adds more than kRunBytes, nor lets the file pass kBoundBytes.
#ifndef SV_COMMON_LAUNCH_LOG_H_
#define SV_COMMON_LAUNCH_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/system.h"

namespace sv {

class LaunchLog {
 public:
  static constexpr std::int64_t kRotateBytes = 256 * 1024;
  // The most that one run adds to the file.
  static constexpr std::int64_t kRunBytes = 64 * 1024;
  // What the file never grows past through one run.
  static constexpr std::int64_t kBoundBytes = kRotateBytes + kRunBytes;
  // The end of a log that starts anew because it could not be moved aside.
  static constexpr std::int64_t kKeptBytes = 32 * 1024;
  static constexpr char kOldSuffix[] = ".old";

  enum class Start {
    kNow,        // the file is written from the first line on
    kOnceOpened  // lines are kept in memory until Open
  };

  // `path` is the log file, relative to the working folder. With kNow the log
  // is opened at once (see Open).
  LaunchLog(System& platform, std::string path, Start start = Start::kNow);
  // Writes what is still waiting, with a few short tries; a log never opened
  // writes nothing.
  ~LaunchLog();
  LaunchLog(const LaunchLog&) = delete;
  LaunchLog& operator=(const LaunchLog&) = delete;

  // The working folder is the program's own: moves a log that has grown too
  // large aside (or starts it anew), then writes the lines kept so far. Only
  // the first call does anything.
  void Open();
  bool opened() const { return opened_; }

  // The step that later lines belong to.
  void Step(const std::string& step) { step_ = step; }
  const std::string& step() const { return step_; }
  // Appends one line, stamped with the local time and the step.
  void Line(const std::string& text);

  const std::string& path() const { return path_; }

 private:
  std::string Stamped(const std::string& step, const std::string& text);
  // Takes one whole line for the file, within what the run may still add;
  // only a `reserved` line may take the room kept back at the end.
  void Put(const std::string& line, bool reserved);
  // Writes what waits; false while the log refuses it.
  void Flush();
  // The log has passed kRotateBytes: moves it aside, or else starts it anew
  // with its end. Returns the file's size afterwards and says in `note` what
  // could not be done.
  std::int64_t SetAside(std::int64_t size, std::string* note);
  // The last whole lines within kKeptBytes of a log of `size` bytes; "" when
  // it cannot be read.
  std::string End(std::int64_t size);
  std::string Error(const OsError& error);

  System& platform_;
  std::string path_;
  std::string step_ = "start";
  bool opened_ = false;
  // Lines made before Open, kept up to kRunBytes in all.
  std::vector<std::string> held_;
  std::int64_t held_bytes_ = 0;
  // What this run may still add, what it has taken so far, and whether it
  // has said that it is full.
  std::int64_t allowance_ = 0;
  std::int64_t taken_ = 0;
  bool full_ = false;
  // Lines taken but not yet written, because the log could not be opened,
  // and what the last append met.
  std::string pending_;
  OsError refused_;

 public:
  // Room that the lines of a run leave at the end of its share, for the
  // line that says the share is used up, and for a note on a log that could
  // not be moved aside.
  static constexpr std::int64_t kReserveBytes = 1024;
  static constexpr int kFinalTries = 10;
  static constexpr std::uint32_t kFinalPauseMs = 50;
  // The most the last lines wait for a log held by another program.
  static constexpr std::uint32_t kFinalHeldMs = 3000;
};

}  // namespace sv

#endif  // SV_COMMON_LAUNCH_LOG_H_
