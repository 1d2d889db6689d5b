// Benchmark driver: runs one whole launch of the launcher's logic on the
// native system services in a sandbox mod folder, answering Yes to every
// question, or watches a running program with a short interval. The services
// are layered as the programs' entry layers them: the retrying layer over
// the platform, keeping the launch log in the mod folder. Prints what
// it measured on one line: wall and processor milliseconds and peak memory.
//   cycle_bench launch MODFOLDER
//   cycle_bench watch SECONDS INTERVAL_MS
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/launch_log.h"
#include "common/program.h"
#include "common/retrying_system.h"
#include "common/services.h"
#include "platform/test_host_system.h"
#include "launcher/game_watch.h"
#include "launcher/launch_flow.h"

namespace {

class AnsweringSystem : public sv::TestHostSystem {
 public:
  using TestHostSystem::TestHostSystem;
  int AskUser(const std::string&, const std::string&, int buttons) override {
    return buttons == sv::MB_OK ? sv::IDOK : sv::IDYES;
  }
};

double CpuMilliseconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

long PeakKilobytes() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  auto start = std::chrono::steady_clock::now();
  double cpu_start = CpuMilliseconds();
  if (mode == "launch") {
    AnsweringSystem platform(argv[2], "launcher");
    sv::LaunchLog log(platform, sv::kLaunchLogName);
    sv::RetryingSystem system(platform, &log);
    sv::RunLauncher(system);
  } else if (mode == "watch" && argc == 4) {
    // A stand-in game that runs for the given time, watched with the interval
    // (no folder of a launch here to keep a log in).
    AnsweringSystem platform("", "");
    sv::RetryingSystem system(platform, nullptr);
    sv::ChildProcess game(system);
    if (!game.Start("/bin/sleep", argv[2], ".")) return 1;
    sv::WatchGame(system, game, std::atoi(argv[3]));
  } else {
    return 2;
  }
  double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("wall_ms=%.3f cpu_ms=%.3f peak_kb=%ld\n", wall, CpuMilliseconds() - cpu_start, PeakKilobytes());
  return 0;
}
