/*
 * Pins the bytes of the item-ratio file by building the expected text from a readable grid of
 * cells and holding both the launcher's table of hex pairs and the file it writes to that text.
 * The grid's own shape is checked against literal counts, and the hex reader is tried on good and
 * malformed text. The last tests write, overwrite and remove the file in a sandbox installation.
 */
#include "launcher/item_ratio.h"

#include <algorithm>
#include <climits>

#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

// The game's item-ratio table as the mod ships it, cell by cell.
const std::vector<std::vector<std::string>> kCells = {
    {"Function", "Version", "Uber", "Class Specific", "Unique", "UniqueDivisor", "UniqueMin", "Rare",
     "RareDivisor", "RareMin", "Set", "SetDivisor", "SetMin", "Magic", "MagicDivisor", "MagicMin",
     "HiQuality", "HiQualityDivisor", "Normal", "NormalDivisor"},
    {"Ratio - (Monster Level / Ratio Divisor)", "0", "0", "0", "400", "2", "6400", "160", "3", "3200",
     "125", "6", "5600", "30", "16", "192", "12", "16", "4", "8"},
    {"Uber", "0", "1", "0", "240", "2", "6400", "96", "3", "3200", "96", "6", "5600", "3", "100", "192",
     "4", "16", "1", "8"},
    {"Ratio - (Monster Level / Ratio Divisor)", "1", "0", "0", "400", "1", "6400", "100", "2", "3200",
     "160", "2", "5600", "34", "3", "192", "12", "8", "2", "2"},
    {"Uber", "1", "1", "0", "400", "1", "6400", "100", "2", "3200", "160", "2", "5600", "34", "3", "192",
     "12", "8", "1", "1"},
    {"Class Specific", "1", "0", "1", "240", "3", "6400", "80", "3", "3200", "120", "3", "5600", "17", "6",
     "192", "9", "8", "2", "2"},
    {"Class Specific Uber", "1", "1", "1", "240", "3", "6400", "80", "3", "3200", "120", "3", "5600", "17",
     "6", "192", "9", "8", "1", "1"},
};

std::string ExpectedFile() {
  std::string file;
  for (const auto& line : kCells) {
    // The tab goes before each cell but the first, so a row of 20 cells gets 19 tabs and none
    // trails before the line end.
    for (std::size_t i = 0; i < line.size(); ++i) file += (i ? "\t" : "") + line[i];
    file += "\r\n";
  }
  return file;
}

// The literals don't come from the grid, so a cell added, dropped or changed in length shows here:
// 7 rows of 19 tabs make 133, and the last row ends in a line feed too.
TEST(ItemRatio, ExpectedFileIsTheShippedShape) {
  const std::string file = ExpectedFile();
  EXPECT_EQ(662u, file.size());
  EXPECT_EQ(133, std::count(file.begin(), file.end(), '\t'));
  EXPECT_EQ(7, std::count(file.begin(), file.end(), '\n'));
}

// One bad character makes the whole value 0, and digits beyond eight push the high ones out:
// "$123456789" keeps 0x23456789.
TEST(HexValue, ReadsDollarPrefixedHexadecimal) {
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"$46", 70},   {"$0A", 10},   {"$ff", 255},  {"$Ff", 255}, {"$", 0},   {"", 0},
      {"46", 0},     {"$4G", 0},    {"$G4", 0},    {"$ 1", 0},   {"$-1", 0}, {"$1 ", 0},
      {"$$1", 0},    {"x$1", 0},    {"$00000009", 9},            {"$7FFFFFFF", INT_MAX},
      {"$80000000", INT_MIN},       {"$FFFFFFFF", -1},           {"$123456789", 0x23456789},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, HexValue(c.text)) << '"' << c.text << '"';
  // The explicit length keeps the NUL as a third character; a plain literal would end before it
  // and read as 4.
  EXPECT_EQ(0, HexValue(std::string("$4\0", 3)));
  EXPECT_EQ(0, HexValue("$" + std::string(100000, 'F') + "g"));
}

TEST(ItemRatio, EveryTableEntryIsOneByteOfTheFile) {
  const std::string file = ExpectedFile();
  // The entry just past the counted ones is the end mark, so the array holds one more than its
  // size constant says.
  ASSERT_EQ("end", std::string(ItemRatioTable[kItemRatioTableSize]));
  for (int i = 0; i < kItemRatioTableSize; ++i) {
    std::string entry = ItemRatioTable[i];
    EXPECT_EQ(2u, entry.size()) << i;
    // For example, entry 0 must be "46", the code of the F that starts "Function".
    EXPECT_EQ(entry, [&] {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(file[i]));
      return std::string(hex);
    }()) << "entry " << i;
  }
}

TEST_F(LauncherTest, ItemRatioFileIsWrittenWholeAndRemoved) {
  const fs::path file = folder.Mod("data/global/excel/itemratio.txt");
  WriteItemRatioFile(sys);
  EXPECT_EQ(ExpectedFile(), ReadFile(file));
  // The 662 one-byte writes share the file's buffer: one write reaches the system.
  EXPECT_EQ(1u, sys.CallsOf("FileWrite").size());

  // Left over by a launch that ended without its restore, and longer.
  WriteFile(file, std::string(5000, 'z'));
  // The rewrite must cut the old file short, or 4,338 of its 5,000 bytes would stay behind the 662
  // new ones.
  WriteItemRatioFile(sys);
  EXPECT_EQ(ExpectedFile(), ReadFile(file));

  RemoveItemRatioFile(sys);
  EXPECT_FALSE(Exists(file));
  // Removing a file that is already gone must pass quietly.
  RemoveItemRatioFile(sys);
  EXPECT_FALSE(Exists(file));
}

TEST_F(LauncherTest, ItemRatioWithoutItsFolderWritesNothing) {
  // The writer must not create the missing folder, nor send a write without a file to take it.
  fs::remove_all(folder.Mod("data/global/excel"));
  WriteItemRatioFile(sys);
  EXPECT_FALSE(Exists(folder.Mod("data/global/excel")));
  EXPECT_TRUE(sys.CallsOf("FileWrite").empty());
}

}  // namespace
}  // namespace test
}  // namespace sv
