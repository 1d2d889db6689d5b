// The option reader over any "SV.ini": the lines it acts on are the file's
// first four lines, the file itself never changes, and each active file is
// one of its two variants.
#include "launcher/mod_options.h"
#include "tests/fuzz/memory_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sv::fuzz;
  MemorySystem system;
  const std::string ini(reinterpret_cast<const char*>(data), size);
  system.Put("SV.ini", ini);
  system.Put(".\\PlugY_0.ini", "0");
  system.Put(".\\PlugY_1.ini", "1");
  system.Put(".\\data\\global\\ui\\panel\\hlthmana.dc6", "panel");
  sv::ModOptionLines lines = sv::ApplyModOptions(system);
  std::vector<std::string> expected = SplitLines(ini);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string want = i < expected.size() ? expected[i] : "";
    if (lines[i] != want) Fail("option line");
  }
  if (system.Get("SV.ini") != ini) Fail("the option file changed");
  const bool regen0 = lines[1] == "AlwaysRegenMapInSP=0";
  if (system.Get(".\\PlugY.ini") != (regen0 ? "0" : "1")) Fail("PlugY.ini variant");
  const bool orbs = lines[2] == "UseDemonOrbGraphics=1";
  if (system.Has(".\\data\\global\\ui\\panel\\hlthmana.dc6") != orbs) Fail("panel");
  return 0;
}
