// The system services as both programs use them: every operation goes to the
// platform's services, and the file operations that another program can
// refuse for a moment (a virus scanner, the indexer or a sync tool holding a
// file just written, renamed or created) are tried again under HeldRetry
// (held_retry.h) before they count as failed. An operation that succeeds at
// once makes exactly the platform calls it makes without this layer.
//
// Retried here: CopyOver (unless the platform already retried inside it, see
// System::LastRetry), MovePath, RemoveFile, ClearReadOnly, SetReadOnly, FileOpenForUpdate
// and FileDateStamp. MakeFolder is not: creating a folder is refused for
// good reasons only.
//
// The run's waits for held files are bounded in all by one HeldAllowance
// (held_retry.h), which this layer keeps and puts in force for its lifetime.
// The steps named "restore" and "put-back" (LogStep) put the original files
// back, and there every operation keeps its own bound whatever the run has
// spent.
//
// This layer keeps the launch log (launch_log.h) when one is given: every
// operation that was retried, every one that failed for good, and every box
// with its answer; LogStep and Log go to it as well.
#ifndef SV_COMMON_RETRYING_SYSTEM_H_
#define SV_COMMON_RETRYING_SYSTEM_H_

#include <string>

#include "common/forwarding_system.h"
#include "common/held_retry.h"
#include "common/launch_log.h"
#include "common/system.h"

namespace sv {

class RetryingSystem : public ForwardingSystem {
 public:
  // `log` may be null: nothing is logged.
  // `futile_ms` and `run_ms`: what the whole run may wait for held files
  // outside the put-back, on operations that failed all the same and in all.
  RetryingSystem(System& inner, LaunchLog* log,
                 std::uint32_t futile_ms = HeldAllowance::kFutileMs,
                 std::uint32_t run_ms = HeldAllowance::kRunMs)
      : ForwardingSystem(inner), log_(log), allowance_(futile_ms, run_ms), installed_(&allowance_) {}
  RetryingSystem(const RetryingSystem&) = delete;
  RetryingSystem& operator=(const RetryingSystem&) = delete;

  bool CopyOver(const std::string& source, const std::string& target) override;
  bool MovePath(const std::string& source, const std::string& target) override;
  bool RemoveFile(const std::string& path) override;
  bool ClearReadOnly(const std::string& path) override;
  bool SetReadOnly(const std::string& path) override;
  bool MakeFolder(const std::string& path) override;
  OsHandle FileOpenForUpdate(const std::string& path) override;
  bool ProcessWait(OsHandle process, std::uint32_t milliseconds) override;
  int AskUser(const std::string& title, const std::string& text, int buttons) override;
  std::string FileDateStamp(const std::string& path) override;

  // What the last operation met; a log line written since does not change it.
  OsError LastError() override { return last_; }
  // Never retried and never logged: the log itself writes this way.
  bool AppendToFile(const std::string& path, const std::string& text) override;
  RetryReport LastRetry() override { return last_retry_; }

  // The working window's line is kept here, so that a wait for a held file
  // can name the file and put the line back afterwards. A box and a program
  // start take the window away (System::ShowProgress); after a box the work
  // under way goes on, and its line is said again as the box is answered.
  void ShowProgress(const Progress& progress) override;
  void HideProgress() override;
  OsHandle ProcessStart(const std::string& command_line, const std::string& program,
                        const std::string& arguments, const std::string& folder) override;
  void ProcessTerminate(OsHandle process) override;

  void LogStep(const std::string& step) override;
  void Log(const std::string& line) override;
  void OpenLog() override;

  // The run's waits for held files so far.
  const HeldAllowance& held_allowance() const { return allowance_; }

 private:
  // After an operation that failed: counts what it waited as futile when
  // the file was still held at the end, and
  // says once in the log when a held file was not waited for because the
  // run's allowance is spent.
  void NoteFailure(const char* op, const std::string& files, const RetryReport& report);
  // Runs `attempt` (which answers success) until it succeeds, fails for a
  // reason other than a held file, or the bound is reached; logs what it met.
  // `held` is the path a wait names in the working window.
  template <class Attempt>
  bool Retried(const char* op, const std::string& files, const std::string& held, Attempt attempt);
  // Logs a failure for good, unless it is one the callers expect.
  void LogFailure(const char* op, const std::string& files, const OsError& error);
  void LogRetry(const char* op, const std::string& files, const RetryReport& report, int tries,
                bool succeeded);

  LaunchLog* log_;
  HeldAllowance allowance_;
  HeldAllowance::Installed installed_;
  bool told_spent_ = false;
  // The working window's line while one is shown.
  Progress shown_;
  bool showing_ = false;
  OsError last_;
  RetryReport last_retry_;
};

// `path` in double quotes, as the log shows it.
std::string Quoted(const std::string& path);

}  // namespace sv

#endif  // SV_COMMON_RETRYING_SYSTEM_H_
