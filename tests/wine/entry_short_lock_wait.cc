// The entry of a control launcher for the end-to-end test of a launch that
// gives up waiting for another one: the programs' own entry, with every wait
// for the installation lock cut to a few seconds, so that the test sees the
// give-up (its working window, then its box) without waiting the minute the
// shipped launcher waits. Nothing else differs from the shipped program.
#include "common/forwarding_system.h"
#include "common/launch_log.h"
#include "common/program.h"
#include "platform/win32_system.h"
#include "platform/windows_support.h"

namespace {

constexpr std::uint32_t kShortLockWait = 5000;

class ShortLockWait : public sv::ForwardingSystem {
 public:
  using ForwardingSystem::ForwardingSystem;
  sv::LockTaken TakeInstallationLock(const std::string& game_folder, std::uint32_t milliseconds) override {
    return inner_.TakeInstallationLock(game_folder, milliseconds < kShortLockWait ? milliseconds : kShortLockWait);
  }
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  sv::Win32System platform;
  ShortLockWait short_wait(platform);
  sv::LaunchLog log(short_wait, sv::kLaunchLogName, sv::LaunchLog::Start::kOnceOpened);
  sv::ProgramMain(short_wait, log);
  return 0;
}
