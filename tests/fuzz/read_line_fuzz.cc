// The line reader over any bytes: the lines it gives are exactly those of a
// plain split at CR LF, LF, CR and NUL, whatever falls on the buffer's edge.
#include "common/services.h"
#include "tests/fuzz/memory_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sv::fuzz;
  MemorySystem system;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  system.Put("f", bytes);
  sv::DataFile file(system);
  if (!file.OpenForUpdate("f")) Fail("open");
  std::vector<std::string> expected = SplitLines(bytes);
  for (const std::string& want : expected) {
    if (file.ReadLine() != want) Fail("a line differs from the plain split");
  }
  if (!file.ReadLine().empty()) Fail("a line after the end");
  // A write after the reads lands at the end and keeps every byte before it.
  file.WriteInt32(0x01020304);
  file.Close();
  if (system.Get("f").compare(0, size, bytes) != 0 || system.Get("f").size() != size + 4) {
    Fail("a write after reading changed the bytes read");
  }
  return 0;
}
