#include "launcher/game_file_sets.h"

#include <functional>

#include "launcher/backup.h"
#include "launcher/messages.h"
#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

using GameFileSetsTest = LauncherTest;

TEST_F(GameFileSetsTest, CountMissingCountsAbsentMembersOnly) {
  EXPECT_EQ(0, CountMissing(sys, ""));
  EXPECT_EQ(0, CountMissing(sys, "..\\"));
  EXPECT_EQ(21, CountMissing(sys, ".\\nofolder\\"));
  fs::remove(folder.Mod("Storm.dll"));
  fs::create_directory(folder.Mod("Storm.dll"));
  fs::remove(folder.Mod("Fog.dll"));
  EXPECT_EQ(1, CountMissing(sys, ""));
  EXPECT_EQ(1, CountMissing(sys, ".\\"));
}

TEST_F(GameFileSetsTest, CopySetCopiesWhatItCanInListOrder) {
  for (const char* gone : {"D2Gdi.dll", "Fog.dll", "Patch_D2.mpq"}) fs::remove(folder.Game(gone));
  fs::create_directories(folder.mod / "backup");
  WriteFile(folder.Backup("D2Net.dll"), "stale");
  EXPECT_EQ(3, CopySet(sys, "..\\", ".\\backup\\"));
  EXPECT_EQ("LoD D2Net.dll", ReadFile(folder.Backup("D2Net.dll")));
  EXPECT_EQ("LoD Game.exe", ReadFile(folder.Backup("game.exe")));
  EXPECT_EQ(LodTime(), Modified(folder.Backup("game.exe")));
  EXPECT_EQ(18u, Snapshot(folder.mod / "backup").size());

  std::vector<Call> copies = sys.CallsOf("CopyOver");
  ASSERT_EQ(21u, copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    std::string name = kGameFiles[i];
    EXPECT_EQ("..\\" + name, copies[i].path);
    EXPECT_EQ(".\\backup\\" + (name == "Game.exe" ? std::string("game.exe") : name), copies[i].other);
  }
}

TEST_F(GameFileSetsTest, DeleteSetCountsOnlyMembersStillThere) {
  fs::rename(folder.Game("Game.exe"), folder.Game("game.exe"));
  fs::remove(folder.Game("D2Win.dll"));
  sys.fail_when = [](const Call& c) { return c.op == "RemoveFile" && c.path == "..\\Storm.dll"; };
  EXPECT_EQ(1, DeleteSet(sys, "..\\"));
  EXPECT_FALSE(Exists(folder.Game("game.exe")));
  EXPECT_TRUE(Exists(folder.Game("Storm.dll")));
  EXPECT_TRUE(Exists(folder.Game("Diablo II.exe")));
  EXPECT_EQ(20, CountMissing(sys, "..\\"));
  sys.fail_when = nullptr;
  EXPECT_EQ(0, DeleteSet(sys, "..\\"));
}

TEST_F(GameFileSetsTest, CoreAndPluginOperations) {
  for (const std::string& name : kGameFiles) fs::remove(folder.Game(name));
  EXPECT_EQ(0, CopyCore(sys, ".\\", "..\\"));
  EXPECT_EQ("SV Game.exe", ReadFile(folder.Game("game.exe")));
  EXPECT_EQ(ModTime(), Modified(folder.Game("game.exe")));
  EXPECT_EQ("SV Bnclient.dll", ReadFile(folder.Game("Bnclient.dll")));
  EXPECT_EQ("SV D2Client.dll", ReadFile(folder.Game("D2Client.dll")));
  EXPECT_EQ(18, CountMissing(sys, "..\\"));

  folder.AddPlugins(true, false);
  fs::create_directories(folder.mod / "backup");
  EXPECT_EQ(1, CopyPlugins(sys, "..\\", ".\\backup\\"));
  EXPECT_EQ("PlugY original", ReadFile(folder.Backup("PlugY.dll")));
  EXPECT_EQ(0, DeletePlugins(sys, "..\\"));
  EXPECT_FALSE(Exists(folder.Game("PlugY.dll")));
  EXPECT_EQ(3, CopyCore(sys, ".\\nofolder\\", "..\\"));
}

// Read-only files follow Windows' rules in the double: a delete of one is
// refused, and a copy of one is read-only too, as CopyFile makes it.
TEST_F(GameFileSetsTest, DeleteSetWithABackupDeletesReadOnlyMembersTheBackupHoldsWhole) {
  MakeReadOnly(folder.Game("D2Net.dll"));
  MakeReadOnly(folder.Game("Storm.dll"));
  fs::create_directories(folder.mod / "backup");
  ASSERT_EQ(0, CopySet(sys, "..\\", ".\\backup\\"));
  ASSERT_TRUE(ReadOnlyOnDisk(folder.Backup("Storm.dll")));
  // Without the backup to vouch for them, both stay and count.
  EXPECT_EQ(2, DeleteSet(sys, "..\\"));
  EXPECT_TRUE(Exists(folder.Game("Storm.dll")));
  EXPECT_TRUE(sys.CallsOf("ClearReadOnly").empty());

  EXPECT_EQ(0, DeleteSet(sys, "..\\", ".\\backup\\"));
  EXPECT_EQ(21, CountMissing(sys, "..\\"));
  EXPECT_EQ("LoD Storm.dll", ReadFile(folder.Backup("Storm.dll")));
  EXPECT_EQ("LoD D2Net.dll", ReadFile(folder.Backup("D2Net.dll")));
  // Only the two refused members were made writable, in list order, and only
  // in the game folder.
  std::vector<Call> cleared = sys.CallsOf("ClearReadOnly");
  ASSERT_EQ(2u, cleared.size());
  EXPECT_EQ("..\\D2Net.dll", cleared[0].path);
  EXPECT_EQ("..\\Storm.dll", cleared[1].path);
}

TEST_F(GameFileSetsTest, AReadOnlyMemberTheBackupDoesNotHoldWholeKeepsItsProtection) {
  fs::create_directories(folder.mod / "backup");
  ASSERT_EQ(0, CopySet(sys, "..\\", ".\\backup\\"));
  struct Case {
    const char* member;
    std::function<void()> spoil_backup;
  };
  const std::vector<Case> cases = {
      {"Fog.dll", [&] { fs::remove(folder.Backup("Fog.dll")); }},
      {"D2Gdi.dll", [&] { WriteFile(folder.Backup("D2Gdi.dll"), "LoD D2G"); }},  // cut short
      {"D2Lang.dll", [&] { SetModified(folder.Backup("D2Lang.dll"), ModTime()); }},  // an older one kept
      {"D2Win.dll", [&] { fs::remove(folder.Backup("D2Win.dll")); fs::create_directory(folder.Backup("D2Win.dll")); }},
  };
  for (const Case& c : cases) {
    MakeReadOnly(folder.Game(c.member));
    c.spoil_backup();
  }
  EXPECT_EQ(4, DeleteSet(sys, "..\\", ".\\backup\\"));
  for (const Case& c : cases) {
    EXPECT_TRUE(Exists(folder.Game(c.member))) << c.member;
    EXPECT_TRUE(ReadOnlyOnDisk(folder.Game(c.member))) << c.member;
    EXPECT_EQ(std::string("LoD ") + c.member, ReadFile(folder.Game(c.member))) << c.member;
  }
  EXPECT_TRUE(sys.CallsOf("ClearReadOnly").empty());
  EXPECT_EQ(4, 21 - CountMissing(sys, "..\\"));
}

TEST_F(GameFileSetsTest, AMemberThatStillRefusesAfterClearingCounts) {
  fs::create_directories(folder.mod / "backup");
  ASSERT_EQ(0, CopySet(sys, "..\\", ".\\backup\\"));
  MakeReadOnly(folder.Game("D2Game.dll"));
  MakeReadOnly(folder.Game("D2Sound.dll"));
  // One whose attribute cannot be changed; one in use, whose every delete fails.
  sys.fail_when = [](const Call& c) {
    return (c.op == "ClearReadOnly" && c.path == "..\\D2Game.dll") ||
           (c.op == "RemoveFile" && c.path == "..\\D2Sound.dll");
  };
  EXPECT_EQ(2, DeleteSet(sys, "..\\", ".\\backup\\"));
  EXPECT_TRUE(Exists(folder.Game("D2Game.dll")));
  EXPECT_TRUE(Exists(folder.Game("D2Sound.dll")));
  EXPECT_EQ(19, CountMissing(sys, "..\\"));
}

TEST_F(GameFileSetsTest, AReadOnlyMemberThatStaysKeepsItsProtection) {
  // Cleared, then the delete still refused (held open by another program):
  // the attribute goes back on, on the refused member only. When it cannot
  // be cleared at all, nothing needs putting back.
  fs::create_directories(folder.mod / "backup");
  ASSERT_EQ(0, CopySet(sys, "..\\", ".\\backup\\"));
  for (const char* name : {"D2Sound.dll", "D2Game.dll", "Fog.dll"}) MakeReadOnly(folder.Game(name));
  int sound_deletes = 0;
  sys.fail_when = [&sound_deletes](const Call& c) {
    return (c.op == "RemoveFile" && c.path == "..\\D2Sound.dll" && ++sound_deletes >= 1) ||
           (c.op == "ClearReadOnly" && c.path == "..\\D2Game.dll");
  };
  EXPECT_EQ(2, DeleteSet(sys, "..\\", ".\\backup\\"));
  EXPECT_EQ(2, sound_deletes);
  EXPECT_TRUE(ReadOnlyOnDisk(folder.Game("D2Sound.dll")));
  EXPECT_TRUE(ReadOnlyOnDisk(folder.Game("D2Game.dll")));
  EXPECT_FALSE(Exists(folder.Game("Fog.dll")));
  std::vector<std::string> set;
  for (const Call& c : sys.CallsOf("SetReadOnly")) set.push_back(c.path);
  EXPECT_EQ(std::vector<std::string>{"..\\D2Sound.dll"}, set);
  // The same through the switch-over's own delete of a file held whole.
  sys.fail_when = [](const Call& c) { return c.op == "RemoveFile" && c.path == "..\\D2Sound.dll"; };
  EXPECT_FALSE(DeleteSecuredFile(sys, "..\\D2Sound.dll"));
  EXPECT_TRUE(ReadOnlyOnDisk(folder.Game("D2Sound.dll")));
  EXPECT_EQ("LoD D2Sound.dll", ReadFile(folder.Game("D2Sound.dll")));
}

// The switch-over of a first launch with a read-only game file and a
// read-only PlugY.dll: both are backed up (as read-only copies, as Windows
// copies them), then removed; nothing else is asked or shown.
TEST_F(GameFileSetsTest, PrepareGameFolderIsNotStoppedByReadOnlyOriginals) {
  folder.AddPlugins(true, false);
  MakeReadOnly(folder.Game("Patch_D2.mpq"));
  MakeReadOnly(folder.Game("PlugY.dll"));
  sys.answers = {IDYES};
  EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(sys));
  ASSERT_EQ(1u, sys.boxes.size());
  EXPECT_EQ(messages::kWelcome, sys.boxes[0].text);
  EXPECT_FALSE(Exists(folder.Game("Patch_D2.mpq")));
  EXPECT_FALSE(Exists(folder.Game("PlugY.dll")));
  EXPECT_EQ("LoD Patch_D2.mpq", ReadFile(folder.Backup("Patch_D2.mpq")));
  EXPECT_EQ("PlugY original", ReadFile(folder.Backup("PlugY.dll")));
  EXPECT_TRUE(ReadOnlyOnDisk(folder.Backup("Patch_D2.mpq")));
  EXPECT_TRUE(ReadOnlyOnDisk(folder.Backup("PlugY.dll")));
  EXPECT_FALSE(ReadOnlyOnDisk(folder.Backup("Storm.dll")));
  EXPECT_EQ(18, CountMissing(sys, "..\\"));
  EXPECT_EQ("SV Game.exe", ReadFile(folder.Game("game.exe")));
}


// The one place the names are written out beside the launcher's list, which
// everything else (the product, the tests' installations, the scripts) reads:
// a name misspelt or moved in that list shows here.
TEST(GameFileSetNames, TheListIsLoDsFilesInTheirOrderWithEachFormOfTheGameProgram) {
  const std::vector<std::string> lod = {
      "Bnclient.dll", "D2Client.dll", "D2CMP.dll",       "D2Common.dll", "D2DDraw.dll",
      "D2Direct3D.dll", "D2Game.dll", "D2Gdi.dll",       "D2Gfx.dll",    "D2Glide.dll",
      "D2Lang.dll",   "D2Launch.dll", "D2MCPClient.dll", "D2Multi.dll",  "D2Net.dll",
      "D2Sound.dll",  "D2Win.dll",    "Fog.dll",         "Storm.dll",    "Game.exe",
      "Patch_D2.mpq"};
  ASSERT_EQ(lod.size(), static_cast<std::size_t>(kGameFileSetSize));
  EXPECT_EQ(lod, kGameFiles);
  for (int i = 0; i < kGameFileSetSize; ++i) {
    const std::string program_form = i == kGameProgramIndex ? "game.exe" : lod[i];
    EXPECT_EQ(lod[i], GameFileName(i, MemberForm::kDelete)) << i;
    EXPECT_EQ(lod[i], GameFileName(i, MemberForm::kCopySource)) << i;
    EXPECT_EQ(program_form, GameFileName(i, MemberForm::kCopyTarget)) << i;
  }
  EXPECT_EQ("Game.exe", lod[kGameProgramIndex]);
  const std::vector<std::string> core = {"Bnclient.dll", "D2Client.dll", "Game.exe"};
  for (int i = 0; i < kCoreFileSetSize; ++i) EXPECT_EQ(core[i], lod[CoreFileIndex(i)]) << i;
  EXPECT_EQ(std::string("PlugY.dll"), PluginName(0));
  EXPECT_EQ(std::string("D2Mod.dll"), PluginName(1));
}

}  // namespace
}  // namespace test
}  // namespace sv
