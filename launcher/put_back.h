// The put-back of the original files: the restore after the game, and the
// put-back after a switch-over that could not finish. A file another program
// holds for seconds (a virus scanner on each file written, a sync tool) must
// not leave the game folder switched over, so a member that could not be put
// back because a file was held is tried again, after the others, pass after
// pass, until every member is back or the put-back's patience has run out.
// A member refused for a reason no wait cures (a missing source, a full
// disk, a folder the player may not write) is not tried again: it is counted
// at once, as before.
//
// Each operation of the put-back waits on a held file on its own bound
// (HeldAllowance::kPutBackOperationMs), apart from the run's allowance: the
// step that puts the originals back opens the session's put-back patience
// (Session::PatienceScope) around all of it.
#ifndef SV_LAUNCHER_PUT_BACK_H_
#define SV_LAUNCHER_PUT_BACK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/system.h"

namespace sv {

// How long after its first failure the put-back goes on trying members
// again, and the pause between two passes.
constexpr std::uint32_t kPutBackPatienceMs = 120000;
constexpr std::uint32_t kPutBackPassPauseMs = 1000;

// Puts back members 0 to `count` - 1 with `put_back`, which answers true
// when the member is back (or had nothing to put back), and otherwise says
// in its OsError what the failure met: every member once, then, while any
// was refused by a held file, those again after a pause, until all are back
// or kPutBackPatienceMs have passed since the first failure (by
// System::SteadyMilliseconds). The patience counts in the first pass too:
// once it has run out, the members the first pass has not reached yet are
// tried without waiting for a held file. The last line in the log names
// every member still missing (`name`). Returns, for each member, whether it
// is still missing.
std::vector<bool> PutBackInPasses(System& system, int count, const std::function<bool(int, OsError*)>& put_back,
                                  const std::function<std::string(int)>& name);

}  // namespace sv

#endif  // SV_LAUNCHER_PUT_BACK_H_
