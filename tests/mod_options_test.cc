/*
 * Runs the launcher's option and rename steps on sandbox installations and judges them by the
 * files left behind. ApplyModOptions turns the first four lines of SV.ini into a choice of active
 * files, which Observe reads back as four flags. ApplyRunRenames and RestoreUtilityDll are tested
 * as a pair, the second undoing part of the first. The files carry short telling texts, so a
 * comparison of contents shows which variant was put in place.
 */
#include "launcher/mod_options.h"

#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

// Base names only: the extension holds the state, .dc6 for active and .xxx for inactive. The order
// is that of the renames checked below.
const char* const kPanels[] = {"800ctrlpnl7", "ctrlpnl7", "hlthmana"};

fs::path Panel(const GameFolder& f, const char* image, const char* extension) {
  return f.Mod(std::string("data/global/ui/panel/") + image + extension);
}

// What the four options put in place, seen from the files.
struct Chosen {
  bool auras, regen0, demon_orbs, nopick;
};

// A flag is true only if the active file holds exactly the chosen variant's text; any other
// content reads as not chosen.
Chosen Observe(const GameFolder& f) {
  Chosen seen{};
  seen.auras = ReadFile(f.Mod("data/global/excel/Overlay.txt")) == "overlay with auras";
  seen.regen0 = ReadFile(f.Mod("PlugY.ini")) == "[PlugY] regen 0";
  seen.nopick = ReadFile(f.Mod("D2Client.dll")) == "client nopick";
  // Each Exists adds 0 or 1. All three images must be active for demon_orbs, so a half-finished
  // switch, say 2 active and 1 inactive, reads as false.
  int active = 0, inactive = 0;
  for (const char* image : kPanels) {
    active += Exists(Panel(f, image, ".dc6"));
    inactive += Exists(Panel(f, image, ".xxx"));
  }
  EXPECT_EQ(3, active + inactive) << "every panel image in exactly one state";
  seen.demon_orbs = active == 3;
  return seen;
}

// Expects the images as .dc6, since renaming a missing file throws. With `active` true each file
// is renamed to its own name, which changes nothing.
void SetPanels(const GameFolder& f, bool active) {
  for (const char* image : kPanels) {
    fs::rename(Panel(f, image, ".dc6"), Panel(f, image, active ? ".dc6" : ".xxx"));
  }
}

// One option to a line, in the order of Chosen's fields. The second line selects with 0, not 1.
const char kAllOn[] =
    "UseCharacterAuraGraphics=1\r\nAlwaysRegenMapInSP=0\r\nUseDemonOrbGraphics=1\r\n"
    "NopickIsDefault=1\r\n";

TEST(ModOptions, EachLineIsComparedWholeByItsNumber) {
  struct Case {
    const char* what;
    std::string ini;
    Chosen expected;
  } cases[] = {
      {"all four chosen, CR LF", kAllOn, {true, true, true, true}},
      {"LF ends, no end after the last line",
       "UseCharacterAuraGraphics=1\nAlwaysRegenMapInSP=0\nUseDemonOrbGraphics=1\nNopickIsDefault=1",
       {true, true, true, true}},
      {"CR ends", "UseCharacterAuraGraphics=1\rAlwaysRegenMapInSP=0\rUseDemonOrbGraphics=1\rNopickIsDefault=1\r",
       {true, true, true, true}},
      {"NUL ends a line too",
       std::string("UseCharacterAuraGraphics=1") + '\0' + "AlwaysRegenMapInSP=0" + '\0' +
           "UseDemonOrbGraphics=1" + '\0' + "NopickIsDefault=1",
       {true, true, true, true}},
      {"lines after the fourth are ignored", std::string(kAllOn) + "junk\r\nmore junk\r\n",
       {true, true, true, true}},
      {"empty file", "", {false, false, false, false}},
      {"a blank after the text", "UseCharacterAuraGraphics=1 \r\nAlwaysRegenMapInSP=0\r\n",
       {false, true, false, false}},
      {"other letter case", "usecharacterauragraphics=1\r\nalwaysregenmapinsp=0\r\nUSEDEMONORBGRAPHICS=1\r\n",
       {false, false, false, false}},
      {"another digit", "UseCharacterAuraGraphics=2\r\nAlwaysRegenMapInSP=1\r\nUseDemonOrbGraphics=0\r\nNopickIsDefault=0\r\n",
       {false, false, false, false}},
      {"a byte-order mark belongs to line 1", "\xEF\xBB\xBF" + std::string(kAllOn),
       {false, true, true, true}},
      {"right texts on the wrong lines",
       "AlwaysRegenMapInSP=0\r\nUseCharacterAuraGraphics=1\r\nNopickIsDefault=1\r\nUseDemonOrbGraphics=1\r\n",
       {false, false, false, false}},
      {"an empty first line shifts every option", std::string("\r\n") + kAllOn,
       {false, false, false, false}},
      {"a huge first line", std::string(1 << 20, 'x') + "\r\nAlwaysRegenMapInSP=0\r\n",
       {false, true, false, false}},
  };
  for (const Case& c : cases) {
    // Both starting states are tried, so that the panels have to be switched in one run and left
    // as they are in the other.
    for (bool panels_active : {false, true}) {
      // A new installation for each run keeps the files chosen by one case out of the next.
      SandboxInstallation sandbox;
      GameFolder& f = sandbox.folder;
      SetPanels(f, panels_active);
      WriteFile(f.Mod("SV.ini"), c.ini);
      FakeSystem& sys = sandbox.sys;
      ApplyModOptions(sys);
      Chosen seen = Observe(f);
      std::string what = std::string(c.what) + (panels_active ? ", panels active" : ", panels inactive");
      EXPECT_EQ(c.expected.auras, seen.auras) << what;
      EXPECT_EQ(c.expected.regen0, seen.regen0) << what;
      EXPECT_EQ(c.expected.demon_orbs, seen.demon_orbs) << what;
      EXPECT_EQ(c.expected.nopick, seen.nopick) << what;
      EXPECT_EQ(c.ini, ReadFile(f.Mod("SV.ini"))) << what << ": the option file is only read";
    }
  }
}

// The lines come back without their ends, whichever kind ended them, and "five" is dropped as the
// fifth. A file with fewer lines fills the remaining places with empty strings.
TEST(ModOptions, TheLinesReadAreReturned) {
  SandboxInstallation sandbox;
  GameFolder& f = sandbox.folder;
  WriteFile(f.Mod("SV.ini"), "one\r\ntwo\nthree\rfour\r\nfive");
  FakeSystem& sys = sandbox.sys;
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ((ModOptionLines{"one", "two", "three", "four"}), ApplyModOptions(sys));
  WriteFile(f.Mod("SV.ini"), "only\r\n");
  EXPECT_EQ((ModOptionLines{"only", "", "", ""}), ApplyModOptions(sys));
}

// AddPlayerFiles is not called, so the test itself writes no SV.ini. The created file gives four
// empty lines, none of which matches an option, and so each default is applied.
TEST_F(LauncherTest, AbsentOptionFileIsCreatedEmptyAndSelectsTheDefaults) {
  ApplyModOptions(sys);
  ASSERT_TRUE(Exists(folder.Mod("SV.ini")));
  EXPECT_EQ("", ReadFile(folder.Mod("SV.ini")));
  EXPECT_EQ("overlay without auras", ReadFile(folder.Mod("data/global/excel/Overlay.txt")));
  EXPECT_EQ("[PlugY] regen 1", ReadFile(folder.Mod("PlugY.ini")));
  EXPECT_EQ("client original", ReadFile(folder.Mod("D2Client.dll")));
  for (const char* image : kPanels) {
    EXPECT_FALSE(Exists(Panel(folder, image, ".dc6"))) << image;
    EXPECT_EQ(image, ReadFile(Panel(folder, image, ".xxx")));
  }
  // The panel renames run in their fixed order.
  auto moves = sys.CallsOf("MovePath");
  // Stops the test on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(3u, moves.size());
  EXPECT_EQ(".\\data\\global\\ui\\panel\\800ctrlpnl7.dc6", moves[0].path);
  EXPECT_EQ(".\\data\\global\\ui\\panel\\ctrlpnl7.dc6", moves[1].path);
  EXPECT_EQ(".\\data\\global\\ui\\panel\\hlthmana.dc6", moves[2].path);
}

// A variant the player made read-only gives a read-only active file, as a
// copy keeps the attribute; the other variant still replaces it next time.
TEST_F(LauncherTest, AReadOnlyVariantGivesAReadOnlyActiveFileThatTheOtherStillReplaces) {
  const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // PlugY_1.ini is the variant used when the option is not chosen, as in this first run without an
  // option file.
  fs::permissions(folder.Mod("PlugY_1.ini"), write, fs::perm_options::remove);
  ApplyModOptions(sys);
  EXPECT_EQ("[PlugY] regen 1", ReadFile(folder.Mod("PlugY.ini")));
  EXPECT_EQ(fs::perms::none, fs::status(folder.Mod("PlugY.ini")).permissions() & fs::perms::owner_write);
  WriteFile(folder.Mod("SV.ini"), "\r\nAlwaysRegenMapInSP=0\r\n");
  ApplyModOptions(sys);
  EXPECT_EQ("[PlugY] regen 0", ReadFile(folder.Mod("PlugY.ini")));
  // The active file takes its attribute from the variant copied last, so it is writable again.
  EXPECT_NE(fs::perms::none, fs::status(folder.Mod("PlugY.ini")).permissions() & fs::perms::owner_write);
}

TEST_F(LauncherTest, UnreadableOptionFileSelectsTheDefaultsAndCreatesNothing) {
  // Opening for update is also what creates a missing file, so its failure leaves neither lines to
  // read nor a new SV.ini.
  sys.fail_when = [](const Call& call) { return call.op == "FileOpenForUpdate"; };
  EXPECT_EQ((ModOptionLines{"", "", "", ""}), ApplyModOptions(sys));
  EXPECT_FALSE(Exists(folder.Mod("SV.ini")));
  EXPECT_EQ("client original", ReadFile(folder.Mod("D2Client.dll")));
}

// All four options are chosen, but two of the variants they call for are gone. The regen option
// still has its variant and must take effect, which shows that a missing one does not stop the
// rest.
TEST_F(LauncherTest, MissingVariantsAndDoublePanelsLeaveTheActiveFilesAlone) {
  WriteFile(folder.Mod("SV.ini"), kAllOn);
  fs::remove(folder.Mod("data/global/excel/Overlay_1.txt"));
  fs::remove(folder.Mod("D2Client_npk.dll"));
  // A text that differs from both variants, so that a copy of either would show.
  WriteFile(folder.Mod("data/global/excel/Overlay.txt"), "overlay as before");
  // D2Client.dll already holds the mod's library from the game folder layout.
  const std::string client = ReadFile(folder.Mod("D2Client.dll"));
  WriteFile(Panel(folder, "ctrlpnl7", ".xxx"), "ctrlpnl7 other");
  for (const char* image : kPanels) {
    if (std::string(image) != "ctrlpnl7") fs::rename(Panel(folder, image, ".dc6"), Panel(folder, image, ".xxx"));
  }
  ApplyModOptions(sys);
  EXPECT_EQ("overlay as before", ReadFile(folder.Mod("data/global/excel/Overlay.txt")));
  EXPECT_EQ(client, ReadFile(folder.Mod("D2Client.dll")));
  EXPECT_EQ("[PlugY] regen 0", ReadFile(folder.Mod("PlugY.ini")));
  // Both states of ctrlpnl7 present: neither moves; the others become active.
  EXPECT_EQ("ctrlpnl7", ReadFile(Panel(folder, "ctrlpnl7", ".dc6")));
  EXPECT_EQ("ctrlpnl7 other", ReadFile(Panel(folder, "ctrlpnl7", ".xxx")));
  EXPECT_EQ("800ctrlpnl7", ReadFile(Panel(folder, "800ctrlpnl7", ".dc6")));
  EXPECT_EQ("hlthmana", ReadFile(Panel(folder, "hlthmana", ".dc6")));
}

// The two library names differ in one letter: the second "i" of utility.dll becomes an "l" while
// it is aside. The restore leaves USE.xxx as it is.
TEST_F(LauncherTest, RunRenamesStepAsideAndOnlyTheUtilityComesBack) {
  ApplyRunRenames(sys);
  EXPECT_FALSE(Exists(folder.Mod("utility.dll")));
  EXPECT_EQ("utility", ReadFile(folder.Mod("utillty.dll")));
  EXPECT_FALSE(Exists(folder.Mod("data/local/USE")));
  EXPECT_EQ("use", ReadFile(folder.Mod("data/local/USE.xxx")));

  RestoreUtilityDll(sys);
  EXPECT_EQ("utility", ReadFile(folder.Mod("utility.dll")));
  EXPECT_FALSE(Exists(folder.Mod("utillty.dll")));
  EXPECT_EQ("use", ReadFile(folder.Mod("data/local/USE.xxx")));
}

TEST_F(LauncherTest, RunRenamesNeverReplaceAFile) {
  // A launch that ended without its restore left the utility aside; the
  // player has put a new utility.dll and a new USE in place since.
  fs::rename(folder.Mod("utility.dll"), folder.Mod("utillty.dll"));
  // USE and USE.xxx now both exist, so the rename has no free target and must leave both with
  // their own bytes.
  WriteFile(folder.Mod("data/local/USE.xxx"), "use before");
  ApplyRunRenames(sys);
  EXPECT_EQ("utility", ReadFile(folder.Mod("utillty.dll")));
  EXPECT_EQ("use", ReadFile(folder.Mod("data/local/USE")));
  EXPECT_EQ("use before", ReadFile(folder.Mod("data/local/USE.xxx")));
  // The name utility.dll is free at this point, so the library set aside earlier returns even
  // though this run's renames did not move it.
  RestoreUtilityDll(sys);
  EXPECT_EQ("utility", ReadFile(folder.Mod("utility.dll")));

  // Now both names are taken, and the restore must keep the two files apart instead of overwriting
  // utility.dll.
  WriteFile(folder.Mod("utillty.dll"), "utility aside");
  RestoreUtilityDll(sys);
  EXPECT_EQ("utility", ReadFile(folder.Mod("utility.dll")));
  EXPECT_EQ("utility aside", ReadFile(folder.Mod("utillty.dll")));
}

}  // namespace
}  // namespace test
}  // namespace sv
