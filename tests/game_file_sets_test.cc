#include "launcher/game_file_sets.h"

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

}  // namespace
}  // namespace test
}  // namespace sv
