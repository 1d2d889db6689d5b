// The test host's entry point on Linux: the program runs in the process's
// working folder.
#include "common/launch_log.h"
#include "common/program.h"
#include "platform/test_host_arguments.h"
#include "platform/test_host_system.h"

int main(int argc, char** argv) {
  sv::TestHostSystem platform("", sv::JoinArguments(argc, argv));
  sv::LaunchLog log(platform, sv::kLaunchLogName, sv::LaunchLog::Start::kOnceOpened);
  sv::ProgramMain(platform, log);
  return 0;
}
