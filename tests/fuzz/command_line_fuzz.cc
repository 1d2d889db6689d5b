// The command-line splitter over any command line: it ends, takes nothing
// that is not in the line, and the game's arguments always start fixed.
#include "common/services.h"
#include "launcher/launch_flow.h"
#include "tests/fuzz/memory_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sv::fuzz;
  const std::string line(reinterpret_cast<const char*>(data), size);
  sv::CommandLineParameters parameters(line);
  std::size_t taken = 0;
  std::size_t calls = 0;
  for (std::string token = parameters.Next(); !token.empty(); token = parameters.Next()) {
    if (++calls > size) Fail("more parameters than characters");
    if (token.find(' ') != std::string::npos && line.find('"') == std::string::npos) {
      Fail("a blank inside an unquoted parameter");
    }
    taken += token.size();
  }
  if (taken > size) Fail("parameters longer than the line");
  sv::CommandLineParameters again(line);
  if (sv::BuildGameArguments(again).compare(0, 12, "-direct -txt") != 0) Fail("fixed start");
  return 0;
}
