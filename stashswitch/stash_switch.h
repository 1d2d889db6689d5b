// The shared-stash switcher: swaps the primary and the secondary shared stash
// by renaming the stash files of ".\save\". It refuses while a game window is
// open, never reads, writes, copies or deletes a stash, and a move never
// replaces a file, so no stash is ever lost.
#ifndef SV_STASHSWITCH_STASH_SWITCH_H_
#define SV_STASHSWITCH_STASH_SWITCH_H_

#include "common/launch_log.h"
#include "common/session.h"
#include "common/system.h"
#include "stashswitch/messages.h"  // the texts it shows, for its callers and tests

namespace sv {

namespace stash {

extern const char kActive[];      // the stash in use
extern const char kSecondary[];   // "_1": the secondary stash, kept aside
extern const char kPrimary[];     // "_2": the primary stash, kept aside

}  // namespace stash

// One run: at most one switch. The caller exits with code 0.
void RunStashSwitch(Session& session);
// The same on a session of its own over `platform`, which keeps `log` when
// one is given.
void RunStashSwitch(System& platform, LaunchLog* log = nullptr);

}  // namespace sv

#endif  // SV_STASHSWITCH_STASH_SWITCH_H_
