// HexValue against a plain reading of "$" and hexadecimal digits, kept
// modulo 2^32.
#include "launcher/item_ratio.h"
#include "tests/fuzz/memory_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sv::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::uint32_t expected = 0;
  // Text without a leading "$", empty text included, must give 0; so must "$" alone, as the loop
  // never runs.
  if (!text.empty() && text[0] == '$') {
    for (std::size_t i = 1; i < text.size(); ++i) {
      char c = text[i];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
      // One bad character voids the digits before it too: "$1G" expects 0, not 1.
      if (digit < 0) {
        expected = 0;
        break;
      }
      // Unsigned arithmetic wraps, so only the last eight digits count: "$100000001" gives 1.
      expected = expected * 16 + static_cast<std::uint32_t>(digit);
    }
  }
  if (sv::HexValue(text) != static_cast<std::int32_t>(expected)) Fail("HexValue differs");
  return 0;
}
