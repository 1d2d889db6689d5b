// One run of a program of the installation (a launch, a stash switch), as
// the logic meets the platform: the one place that holds what the run has
// to do with other programs and with the player.
//
// - The installation lock (lock()): whether it is held is known here and
//   nowhere else above the platform.
// - The boxes: no box shows while the lock is held, since a box left open
//   would keep every other program of the installation waiting for as long
//   as the player leaves it, a restore after its game among them.
//   * A message with OK alone ends the run; under the lock it is held back
//     and shown as soon as the lock is let go.
//   * A question met under the lock is not shown there: it is answered with
//     its safe choice (Cancel, or No), which ends the step that asked it
//     before it changed anything, and it waits (QuestionPending) until the
//     caller lets go of the lock and asks it (AskPending). The caller then
//     takes the lock again and looks at everything again; the step asks
//     again, and a question of the same words (the same facts) gets the
//     answer the player gave. A question of other words is asked anew.
//   * A notice (Notice) lets go of the lock, shows, and takes it again.
//   * The launcher marks each of its questions and notices for the
//     installation until it holds the lock again (MarkQuestions,
//     InstallationMark::kQuestion), so that a second launch started by a
//     double-click waits instead of asking a second welcome.
// - The working window's line: the last line said, said again after a box,
//   and the held file named in it while an operation waits.
// - The patience for held files (HeldPatience): every operation that another
//   program can refuse for a moment (a virus scanner, the indexer or a sync
//   tool holding a file just written, renamed or created) is tried again
//   under HeldRetry (held_retry.h) before it counts as failed, and the
//   platform's retries inside a copy ask the same patience. The run's waits
//   are bounded in all by one HeldAllowance; the step that puts the original
//   files back opens the put-back's patience (PatienceScope), under which
//   every operation keeps its own bound whatever the run has spent.
// - The launch log (launch_log.h), when one is given: every operation that
//   was retried, every one that failed for good, every box with its answer;
//   LogStep and Log go to it as well.
//
// Retried: CopyOver (unless the platform already retried inside it, see
// System::LastRetry), MovePath, RemoveFile, ClearReadOnly, SetReadOnly,
// FileOpenForUpdate and FileDateStamp. MakeFolder is not: creating a folder
// is refused for good reasons only. An operation that succeeds at once makes
// exactly the platform calls it makes without the session.
#ifndef SV_COMMON_SESSION_H_
#define SV_COMMON_SESSION_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/forwarding_system.h"
#include "common/held_retry.h"
#include "common/launch_log.h"
#include "common/services.h"
#include "common/system.h"

namespace sv {

class Session : public ForwardingSystem, private HeldPatience {
 public:
  // `log` may be null: nothing is logged. `futile_ms` and `run_ms`: what the
  // whole run may wait for held files outside the put-back, on operations
  // that failed all the same and in all.
  Session(System& platform, LaunchLog* log, std::uint32_t futile_ms = HeldAllowance::kFutileMs,
          std::uint32_t run_ms = HeldAllowance::kRunMs);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session a program's logic runs on, or null (a bare platform, as
  // some tests use).
  static Session* Of(System& system) { return dynamic_cast<Session*>(&system); }

  // ---- the installation lock of the game folder
  InstallationLock& lock() { return lock_; }

  // ---- boxes
  // Each question and notice shown from now on is marked for the
  // installation until the lock is held again (the launcher).
  void MarkQuestions() { mark_questions_ = true; }
  // A question met under the lock waits to be asked.
  bool QuestionPending() const { return pending_; }
  // Lets go of the lock and asks the question that waits; its answer is
  // kept for when the step asks it again under the lock.
  void AskPending();
  // A box with OK after which the run goes on: under the lock, the lock is
  // let go while it shows and taken again as it was taken last (the same
  // wait and working line). Whether it was had again: lock().Held().
  void Notice(const std::string& title, const std::string& text);
  // How the run ended when it ended at a box: the message, and the answer
  // when it was a question.
  std::string EndedBy() const;

  // ---- the patience for held files
  enum class Patience {
    kRun,      // the run's allowance
    kPutBack,  // each operation up to HeldAllowance::kPutBackOperationMs
    kNone,     // no wait at all
  };
  // Puts a patience in force on the session of `system` (nothing on a bare
  // platform) for its lifetime, and the one before back afterwards.
  class PatienceScope {
   public:
    PatienceScope(System& system, Patience patience);
    ~PatienceScope();
    PatienceScope(const PatienceScope&) = delete;
    PatienceScope& operator=(const PatienceScope&) = delete;

   private:
    Session* session_;
    Patience before_ = Patience::kRun;
  };
  // The run's waits for held files so far.
  const HeldAllowance& held_allowance() const { return allowance_; }

  // ---- the services, as the logic uses them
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
  LockTaken TakeInstallationLock(const std::string& game_folder, std::uint32_t milliseconds) override;
  void ReleaseInstallationLock() override;

  // What the last operation met; a log line written since does not change it.
  OsError LastError() override { return last_; }
  // Never retried and never logged: the log itself writes this way.
  bool AppendToFile(const std::string& path, const std::string& text) override;
  RetryReport LastRetry() override { return last_retry_; }

  // A box and a program start take the window away (System::ShowProgress);
  // after a box the work under way goes on, and its line is said again as
  // the box is answered.
  void ShowProgress(const Progress& progress) override;
  void HideProgress() override;
  OsHandle ProcessStart(const std::string& command_line, const std::string& program,
                        const std::string& arguments, const std::string& folder) override;
  void ProcessTerminate(OsHandle process) override;

  void LogStep(const std::string& step) override;
  void Log(const std::string& line) override;
  void OpenLog() override;

 private:
  class HeldFileNotice;

  bool Grant(const std::string& path, std::uint32_t op_waited_ms, std::uint32_t wait_ms) override;
  // Shows a box now, with the question mark when `marked` and questions are
  // marked; logs it and its answer.
  int Show(const std::string& title, const std::string& text, int buttons, bool marked);
  void Remember(const std::string& text, int buttons, int answer);
  // A box's line in the log: its words on one line, its buttons, then `what`
  // (the answer).
  void LogBox(const std::string& text, int buttons, const std::string& what);
  void ShowHeldBack();
  // The question mark, held while questions are marked (MarkQuestions).
  void MarkQuestion();
  void UnmarkQuestion();
  // After an operation that failed: counts what it waited as futile when
  // the file was still held at the end, and says once in the log when a
  // held file was not waited for because the run's allowance is spent.
  void NoteFailure(const char* op, const std::string& files, const RetryReport& report);
  // Runs `attempt` (which answers success) until it succeeds, fails for a
  // reason other than a held file, or the patience runs out; logs what it
  // met. `held` is the path a wait names in the working window.
  template <class Attempt>
  bool Retried(const char* op, const std::string& files, const std::string& held, Attempt attempt);
  void LogFailure(const char* op, const std::string& files, const OsError& error);
  void LogRetry(const char* op, const std::string& files, const RetryReport& report, int tries,
                bool succeeded);

  LaunchLog* log_;
  HeldAllowance allowance_;
  Patience patience_ = Patience::kRun;
  bool told_spent_ = false;
  // The notice of the operation under way, which a wait names its file in.
  HeldFileNotice* notice_ = nullptr;
  // The working window's line while one is shown.
  Progress shown_;
  bool showing_ = false;
  OsError last_;
  RetryReport last_retry_;

  InstallationLock lock_;
  bool mark_questions_ = false;
  bool question_marked_ = false;
  // OK boxes held back while the lock is held: title, text.
  std::vector<std::pair<std::string, std::string>> held_back_;
  // The question that waits, and the answers the player gave, by words.
  bool pending_ = false;
  std::string pending_title_;
  std::string pending_text_;
  int pending_buttons_ = MB_OK;
  std::map<std::string, int> answers_;
  // The last box shown or held back, for EndedBy.
  std::string last_text_;
  int last_buttons_ = MB_OK;
  int last_answer_ = 0;
};

// A notice on `system`: through its session (Session::Notice) when it runs
// on one, else shown as it is.
void ShowNotice(System& system, const std::string& title, const std::string& text);

// `path` in double quotes, as the log shows it.
std::string Quoted(const std::string& path);

}  // namespace sv

#endif  // SV_COMMON_SESSION_H_
