#include "launcher/put_back.h"

#include <string>

namespace sv {

std::vector<bool> PutBackInPasses(System& system, int count, const std::function<bool(int)>& put_back) {
  std::vector<bool> missing(static_cast<std::size_t>(count), false);
  std::vector<bool> again(static_cast<std::size_t>(count), true);
  bool failed = false;
  std::uint64_t first_failure = 0;
  const auto since_first_failure = [&] { return system.SteadyMilliseconds() - first_failure; };
  for (int pass = 1;; ++pass) {
    int held = 0;
    for (int i = 0; i < count; ++i) {
      if (!again[i]) continue;
      // The first pass tries every member; a later one stops when the
      // patience has run out, even half way.
      if (pass > 1 && since_first_failure() >= kPutBackPatienceMs) break;
      if (put_back(i)) {
        missing[i] = false;
        again[i] = false;
        continue;
      }
      missing[i] = true;
      again[i] = system.LastError().held;
      if (again[i]) ++held;
      if (!failed) {
        failed = true;
        first_failure = system.SteadyMilliseconds();
      }
    }
    if (held == 0) return missing;
    const std::uint64_t waited = since_first_failure();
    if (waited >= kPutBackPatienceMs) {
      system.Log(std::to_string(held) + " file(s) still held by another program " +
                 std::to_string(waited / 1000) + " s after the first failure, after " + std::to_string(pass) +
                 " passes: given up");
      return missing;
    }
    system.Log(std::to_string(held) + " file(s) held by another program after pass " + std::to_string(pass) +
               ": tried again");
    const std::uint64_t left = kPutBackPatienceMs - waited;
    system.Pause(static_cast<std::uint32_t>(left < kPutBackPassPauseMs ? left : kPutBackPassPauseMs));
  }
}

}  // namespace sv
