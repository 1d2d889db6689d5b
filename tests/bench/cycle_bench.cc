// Benchmark driver: runs one whole launch of the launcher's logic on the
// native system services in a sandbox mod folder, answering Yes to every
// question, or watches a running program with a short interval. The services
// are layered as the programs' entry layers them: the session over
// the platform, keeping the launch log in the mod folder. Prints what
// it measured on one line: wall and processor milliseconds and peak memory.
// Or prints the texts of the boxes a clean first launch shows, from the
// launcher's table, one a line as the box answerer records them ("\r" as
// the two characters \r).
//   cycle_bench launch MODFOLDER
//   cycle_bench watch SECONDS INTERVAL_MS
//   cycle_bench first-boxes
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/launch_log.h"
#include "common/program.h"
#include "common/session.h"
#include "common/services.h"
#include "platform/test_host_system.h"
#include "launcher/game_watch.h"
#include "launcher/launch_flow.h"
#include "launcher/messages.h"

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

// A box text as the box answerer records it.
std::string Recorded(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? std::string("\\r") : std::string(1, c);
  return out;
}

long PeakKilobytes() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "first-boxes") {
    for (const char* text : {sv::messages::kWelcome, sv::messages::kSaveBackupNotice}) {
      std::printf("%s\n", Recorded(text).c_str());
    }
    return 0;
  }
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  auto start = std::chrono::steady_clock::now();
  double cpu_start = CpuMilliseconds();
  if (mode == "launch") {
    AnsweringSystem platform(argv[2], "launcher");
    sv::LaunchLog log(platform, sv::kLaunchLogName);
    sv::RunLauncher(platform, &log);
  } else if (mode == "watch" && argc == 4) {
    // A stand-in game that runs for the given time, watched with the interval
    // (no folder of a launch here to keep a log in).
    AnsweringSystem platform("", "");
    sv::Session system(platform, nullptr);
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
