// The interval store over any first bytes of monpic.bin: the interval follows
// the rule, the record is written whole, and nothing after it changes.
#include "launcher/paths.h"
#include "launcher/watch_interval.h"
#include "tests/fuzz/memory_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sv::fuzz;
  MemorySystem system;
  const std::string before(reinterpret_cast<const char*>(data), size);
  system.Put(sv::paths::kIntervalStore, before);
  std::uint32_t raw = 0;
  // Lowest byte first; bytes a short file lacks count as zero, so a file of just 60 EA reads as
  // 60000.
  for (std::size_t i = 0; i < 4 && i < size; ++i) raw |= static_cast<std::uint32_t>(data[i]) << (8 * i);
  const std::int32_t stored = static_cast<std::int32_t>(raw);

  const std::int32_t interval = sv::UpdateWatchInterval(system);
  if (interval != sv::NextWatchInterval(stored)) Fail("interval");
  // Checked apart from NextWatchInterval, whose own mistake the comparison above would let
  // through.
  if (interval < 60000 || interval > 604999) Fail("interval out of every range");
  const std::string after = system.Get(sv::paths::kIntervalStore);
  // At 600000 even a short file must stay as it was, so the length and record checks below don't
  // apply.
  if (stored == 600000) {
    if (after != before) Fail("the ceiling was rewritten");
    return 0;
  }
  // The record is 4 bytes of interval and three 8-byte fillers: a 10-byte file grows to 28, a
  // 40-byte one stays 40.
  if (after.size() != std::max<std::size_t>(28, size)) Fail("file length");
  if (size > 28 && after.compare(28, std::string::npos, before, 28, std::string::npos) != 0) {
    Fail("bytes after the record changed");
  }
  std::int32_t written = 0;
  for (int i = 0; i < 4; ++i) written |= static_cast<std::int32_t>(static_cast<std::uint8_t>(after[i])) << (8 * i);
  if (written != interval) Fail("stored interval");
  // The length is given because the literal starts with a NUL, which would otherwise end the
  // string at once.
  const std::string filler("\x00\x00\x00\x00\x00\x4C\xED\x40", 8);
  for (int k = 0; k < 3; ++k) {
    if (after.compare(4 + 8 * k, 8, filler) != 0) Fail("filler");
  }
  return 0;
}
