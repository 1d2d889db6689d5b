#include "launcher/item_ratio.h"

#include "common/services.h"
#include "launcher/paths.h"

namespace sv {

std::int32_t HexValue(const std::string& text) {
  if (text.empty() || text[0] != '$') return 0;
  // Summed from the last digit back, the k-th from the end weighted by 16 to
  // the power k-1. The sum is kept modulo 2^32: exact for every value that
  // fits in 32 bits, and a longer text wraps instead of overflowing.
  std::uint32_t value = 0;
  std::uint32_t weight = 1;
  for (std::size_t k = 1; k < text.size(); ++k) {
    char c = text[text.size() - k];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return 0;
    }
    value += digit * weight;
    weight *= 16;
  }
  return static_cast<std::int32_t>(value);
}

void WriteItemRatioFile(System& system) {
  // Whatever a launch without its restore left behind goes first, so the game
  // never reads bytes after the table's.
  system.RemoveFile(paths::kItemRatioFile);
  DataFile file(system);
  file.OpenForUpdate(paths::kItemRatioFile);
  for (int i = 0; std::string(ItemRatioTable[i]) != "end"; ++i) {
    file.WriteInt8(static_cast<std::uint8_t>(HexValue(std::string("$") + ItemRatioTable[i]) & 0xFF));
  }
  file.Close();
}

void RemoveItemRatioFile(System& system) { system.RemoveFile(paths::kItemRatioFile); }

}  // namespace sv
