#include "launcher/put_back.h"

#include <optional>
#include <string>

#include "common/session.h"

namespace sv {
namespace {

// The names of the members still missing, for the log.
std::string MissingNames(const std::vector<bool>& missing, const std::function<std::string(int)>& name) {
  std::string names;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (!missing[i]) continue;
    if (!names.empty()) names += ", ";
    names += name(static_cast<int>(i));
  }
  return names;
}

}  // namespace

std::vector<bool> PutBackInPasses(System& system, int count, const std::function<bool(int, OsError*)>& put_back,
                                  const std::function<std::string(int)>& name) {
  std::vector<bool> missing(static_cast<std::size_t>(count), false);
  std::vector<bool> again(static_cast<std::size_t>(count), true);
  bool failed = false;
  std::uint64_t first_failure = 0;
  const auto since_first_failure = [&] { return system.SteadyMilliseconds() - first_failure; };
  const auto out_of_patience = [&] { return failed && since_first_failure() >= kPutBackPatienceMs; };
  for (int pass = 1;; ++pass) {
    int held = 0;
    for (int i = 0; i < count; ++i) {
      if (!again[i]) continue;
      // A later pass stops when the patience has run out, even half way.
      // The first pass tries every member all the same, since one not tried
      // may have nothing to put back; but once the patience has run out a
      // held file is not waited for: each member would otherwise cost its
      // own waits before the player is told.
      const bool late = out_of_patience();
      if (late && pass > 1) break;
      OsError met;
      std::optional<Session::PatienceScope> no_waits;
      if (late) no_waits.emplace(system, Session::Patience::kNone);
      const bool back = put_back(i, &met);
      no_waits.reset();
      if (back) {
        missing[i] = false;
        again[i] = false;
        continue;
      }
      missing[i] = true;
      again[i] = met.held;
      if (again[i]) ++held;
      if (!failed) {
        failed = true;
        first_failure = system.SteadyMilliseconds();
      }
    }
    if (held == 0) {
      const std::string names = MissingNames(missing, name);
      if (!names.empty()) system.Log("not put back: " + names);
      return missing;
    }
    const std::uint64_t waited = since_first_failure();
    if (waited >= kPutBackPatienceMs) {
      system.Log(std::to_string(held) + " file(s) still held by another program " +
                 std::to_string(waited / 1000) + " s after the first failure, after " + std::to_string(pass) +
                 " passes: given up; not put back: " + MissingNames(missing, name));
      return missing;
    }
    system.Log(std::to_string(held) + " file(s) held by another program after pass " + std::to_string(pass) +
               ": tried again");
    const std::uint64_t left = kPutBackPatienceMs - waited;
    system.Pause(static_cast<std::uint32_t>(left < kPutBackPassPauseMs ? left : kPutBackPassPauseMs));
  }
}

}  // namespace sv
