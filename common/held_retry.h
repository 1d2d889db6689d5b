// The one policy for riding over a file that another program holds for a
// moment: a virus scanner, the search indexer or a sync tool opens a file
// right after a program wrote, renamed or created it, and keeps it open for
// some hundred milliseconds, or for seconds (a slow disk, a cloud lookup). An
// operation refused for that reason is tried again after growing waits, 25 ms
// times the wait's number up to 275 ms (25 + 50 + ... + 275 ms = 1.65 s for
// the first eleven), then 275 ms each, for as long as the run's allowance
// grants them (HeldAllowance); then it fails as it would have failed at once.
// The waits are the services' own Pause, so the test double's clock serves
// them and no test sleeps.
//
// Used by the session (session.h) for whole operations and by the Windows
// copy for each of its steps; an operation retried inside says so through
// System::LastRetry, and the session does not retry it again, so the
// allowance is never drawn on twice for one wait.
//
// A whole run (HeldAllowance) waits at most 5 s in all on operations that
// failed all the same (a scanner that holds every file for good, a refusal
// Windows could not tell from a hold), and at most 60 s in all for held
// files: once either is spent, a held file fails at once, as a file held for
// good does. Waits that cure count only against the 60 s, so a scanner that
// holds each file for seconds is still ridden over, however many files the
// run writes up to that. The put-back of the original files is the
// exception: it is bounded on its own (each operation waits up to 10 s, and
// the put-back tries again in passes, see launcher/put_back.h), since a game
// folder left switched over is worse than a wait; the step that puts the
// originals back says so by opening the session's put-back patience.
#ifndef SV_COMMON_HELD_RETRY_H_
#define SV_COMMON_HELD_RETRY_H_

#include <cstdint>
#include <string>

#include "common/system.h"

namespace sv {

// What a whole run (one launch, one stash switch) may wait for held files
// outside the put-back: the run's session (session.h) keeps one and asks it
// before every wait of its own and of the platform's retries inside a copy.
class HeldAllowance {
 public:
  // Waits of operations that failed all the same.
  static constexpr std::uint32_t kFutileMs = 5000;
  // All waits outside the put-back.
  static constexpr std::uint32_t kRunMs = 60000;
  // The waits of one operation of the put-back: longer than any hold that
  // passes that players have seen (a few seconds), since a copy given up
  // while the scanner still holds its fresh temporary copy would only be
  // held again, as long, by its next try. The put-back's operations are
  // bounded by this alone, whatever the run has spent.
  static constexpr std::uint32_t kPutBackOperationMs = 10000;

  explicit HeldAllowance(std::uint32_t futile_ms = kFutileMs, std::uint32_t run_ms = kRunMs)
      : futile_allowance_ms_(futile_ms), run_allowance_ms_(run_ms) {}

  // Grants the next wait, `wait_ms`, of an operation that has waited
  // `op_waited_ms` so far, and counts it; refuses it when, should the
  // operation fail all the same, its waits would take the run's futile
  // waits past their allowance, or when it would take all the run's waits
  // past theirs.
  bool Take(std::uint32_t op_waited_ms, std::uint32_t wait_ms) {
    if (futile_ms_ + op_waited_ms + wait_ms > futile_allowance_ms_ ||
        waited_ms_ + wait_ms > run_allowance_ms_) {
      spent_ = true;
      return false;
    }
    waited_ms_ += wait_ms;
    return true;
  }
  // An operation that waited `op_waited_ms` failed all the same, the file
  // still held. One whose hold ended before it failed for another reason
  // (a read-only file) is not counted here: its waits ended.
  void Futile(std::uint32_t op_waited_ms) { futile_ms_ += op_waited_ms; }
  // The waits so far, all and futile.
  std::uint32_t waited_ms() const { return waited_ms_; }
  std::uint32_t futile_ms() const { return futile_ms_; }
  // True once a wait has been refused.
  bool spent() const { return spent_; }

 private:
  std::uint32_t futile_allowance_ms_;
  std::uint32_t run_allowance_ms_;
  std::uint32_t waited_ms_ = 0;
  std::uint32_t futile_ms_ = 0;
  bool spent_ = false;
};

// Asked before every wait for a held file: the run's patience, which bounds
// the waits and names the held file on screen while one is waited for. The
// session (session.h) is the one a program runs with; the platform's own
// retries inside an operation ask the one they were given
// (System::SetHeldPatience).
class HeldPatience {
 public:
  // Before the next wait, `wait_ms`, of an operation that has waited
  // `op_waited_ms` so far for `path`: true to wait.
  virtual bool Grant(const std::string& path, std::uint32_t op_waited_ms, std::uint32_t wait_ms) = 0;

 protected:
  ~HeldPatience() = default;
};

class HeldRetry {
 public:
  static constexpr std::uint32_t kStepMs = 25;
  // The waits grow for this many, then stay at the last one.
  static constexpr int kGrowingWaits = 11;
  static constexpr std::uint32_t kLongestWaitMs = kStepMs * kGrowingWaits;

  // The `number`th wait of an operation (1-based).
  static constexpr std::uint32_t Wait(int number) {
    return number < kGrowingWaits ? kStepMs * static_cast<std::uint32_t>(number) : kLongestWaitMs;
  }

  // Under `patience`; with none, the operation is bounded as the only one
  // of a run of its own.
  explicit HeldRetry(HeldPatience* patience = nullptr) : patience_(patience) {}

  // After a try that failed with `error` on `path`: when the file was held
  // and the patience grants one more wait, waits through `clock` and
  // answers true.
  bool Again(System& clock, const OsError& error, const std::string& path) {
    if (!error.held) return false;
    const std::uint32_t wait = Wait(report_.waits + 1);
    const bool granted = patience_ != nullptr ? patience_->Grant(path, report_.waited_ms, wait)
                                              : alone_.Take(report_.waited_ms, wait);
    if (!granted) return false;
    if (report_.waits == 0) report_.met = error;
    ++report_.waits;
    report_.waited_ms += wait;
    clock.Pause(wait);
    return true;
  }

  // The tries made so far, the first one included.
  int tries() const { return report_.waits + 1; }
  const RetryReport& report() const { return report_; }

 private:
  HeldPatience* patience_;
  RetryReport report_;
  HeldAllowance alone_;
};

// What the working window says while an operation waits for `path`, held by
// another program: `shown` with its held-file line (marquee, since the end
// of a hold is not known), or `shown` itself when it has none.
inline Progress HeldProgress(const Progress& shown, const std::string& path) {
  if (shown.held_line == nullptr) return shown;
  Progress held = shown;
  held.line = shown.held_line(path.substr(path.find_last_of("\\/") + 1));
  held.done = held.total = 0;
  return held;
}

}  // namespace sv

#endif  // SV_COMMON_HELD_RETRY_H_
