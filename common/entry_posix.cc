// Linux entry point: the program runs in the process's working folder.
#include "common/launch_log.h"
#include "common/program.h"
#include "common/retrying_system.h"
#include "common/system_posix.h"

int main(int argc, char** argv) {
  sv::PosixSystem platform("", sv::PosixSystem::JoinArguments(argc, argv));
  sv::LaunchLog log(platform, sv::kLaunchLogName);
  sv::RetryingSystem system(platform, &log);
  sv::ProgramMain(system);
  return 0;
}
