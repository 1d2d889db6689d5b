// The mod's item-ratio table: written into the mod folder before every game
// of a first instance and removed after the game.
#ifndef SV_LAUNCHER_ITEM_RATIO_H_
#define SV_LAUNCHER_ITEM_RATIO_H_

#include <cstdint>
#include <string>

#include "common/system.h"

namespace sv {

constexpr int kItemRatioTableSize = 662;

// 662 texts of two upper-case hexadecimal digits, one per byte, then "end".
extern const char* const ItemRatioTable[kItemRatioTableSize + 1];

// The number a "$"-prefixed hexadecimal text stands for; 0 for a text without
// the "$" or with any character that is not a hexadecimal digit.
std::int32_t HexValue(const std::string& text);

// Writes the table's bytes as the whole of the item-ratio file; nothing is
// reported.
void WriteItemRatioFile(System& system);
// Deletes the item-ratio file; nothing is reported.
void RemoveItemRatioFile(System& system);

}  // namespace sv

#endif  // SV_LAUNCHER_ITEM_RATIO_H_
