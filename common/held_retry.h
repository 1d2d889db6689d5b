// The one policy for riding over a file that another program holds for a
// moment: a virus scanner, the search indexer or a sync tool opens a file
// right after a program wrote, renamed or created it, and keeps it open for
// some hundred milliseconds. An operation refused for that reason is tried
// again after short, growing waits (25 ms times the wait's number), at most
// kMaxWaits times: 25 + 50 + ... + 275 ms = 1.65 s in all, then it fails as
// it would have failed at once. The waits are the services' own Pause, so the
// test double's clock serves them and no test sleeps.
//
// Used by the retrying layer (retrying_system.h) for whole operations and by
// the Windows copy for each of its steps; an operation retried inside says so
// through System::LastRetry, and the layer above does not retry it again, so
// the bound is never multiplied.
#ifndef SV_COMMON_HELD_RETRY_H_
#define SV_COMMON_HELD_RETRY_H_

#include <cstdint>

#include "common/system.h"

namespace sv {

class HeldRetry {
 public:
  static constexpr int kMaxWaits = 11;
  static constexpr std::uint32_t kStepMs = 25;
  // The most one operation ever waits: 1650 ms.
  static constexpr std::uint32_t kMaxWaitedMs = kStepMs * kMaxWaits * (kMaxWaits + 1) / 2;

  // After a try that failed with `error`: when the file was held and the
  // bound allows one more try, waits through `clock` and answers true.
  bool Again(System& clock, const OsError& error) {
    if (!error.held || report_.waits >= kMaxWaits) return false;
    if (report_.waits == 0) report_.met = error;
    ++report_.waits;
    const std::uint32_t wait = kStepMs * static_cast<std::uint32_t>(report_.waits);
    report_.waited_ms += wait;
    clock.Pause(wait);
    return true;
  }

  // The tries made so far, the first one included.
  int tries() const { return report_.waits + 1; }
  const RetryReport& report() const { return report_; }

 private:
  RetryReport report_;
};

}  // namespace sv

#endif  // SV_COMMON_HELD_RETRY_H_
