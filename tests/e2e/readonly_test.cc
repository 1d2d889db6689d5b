// Read-only originals under Wine: Wine refuses to delete a file without write
// permission (even as root), as Windows refuses a read-only one, so this is
// where the launcher's handling of them meets a platform that enforces it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/e2e/wine_bench.h"
#include "tests/game_folder.h"

namespace sv {
namespace test {
namespace {

bool Writable(const fs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

class ReadOnlyUnderWine : public ::testing::Test, public WineInstallation {
 protected:
  ReadOnlyUnderWine() : WineInstallation(500) {}
};

TEST_F(ReadOnlyUnderWine, ReadOnlyOriginalsAreSwitchedOutAndComeBackAtEveryLaunch) {
  std::printf("32-bit route: %s\n", std::getenv("SV_WINE_ROUTE") ? std::getenv("SV_WINE_ROUTE") : "?");
  folder.AddPlugins(true, false);
  MakeReadOnly(folder.Game("Storm.dll"));
  MakeReadOnly(folder.Game("PlugY.dll"));
  const auto original = folder.GameOnly();

  const fs::path stop = temp.path() / "stop-game";
  const fs::path log = temp.path() / "game.log";
  env["SV_FAKEGAME_STOP"] = WinPath(stop);
  auto launch = std::async(std::launch::async, [this] { return Launch({"Yes"}); });
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    started = ReadFile(log).find("folder=") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(started) << "the stand-in game never started";
  // While the game runs, both are out of the game folder and whole in the backup.
  EXPECT_FALSE(Exists(folder.Game("Storm.dll")));
  EXPECT_FALSE(Exists(folder.Game("PlugY.dll")));
  EXPECT_EQ(original.at("Storm.dll"), Snapshot(folder.mod / "backup").at("Storm.dll"));
  EXPECT_EQ(original.at("PlugY.dll"), Snapshot(folder.mod / "backup").at("PlugY.dll"));
  WriteFile(stop, "");
  WineResult first = launch.get();
  EXPECT_EQ(0, first.exit_code);
  ASSERT_EQ(2u, first.boxes.size());  // the welcome and the save-backup notice, no delete error
  EXPECT_EQ(kWelcome, first.boxes[0].text);
  EXPECT_EQ(Restored(original), folder.GameOnly());
  // Copies keep the attribute, as Windows' CopyFile does: read-only in the
  // backup, and read-only again once back; the others writable as they were.
  for (const char* name : {"Storm.dll", "PlugY.dll"}) {
    EXPECT_FALSE(Writable(folder.Game(name))) << name;
    EXPECT_FALSE(Writable(folder.Backup(name))) << name;
  }
  EXPECT_TRUE(Writable(folder.Game("Fog.dll")));

  // The next launch switches over again, whatever the restore left.
  fs::remove(stop);
  env.erase("SV_FAKEGAME_STOP");
  fs::remove(log);
  WineResult next = Launch({});
  EXPECT_EQ(0, next.exit_code);
  EXPECT_TRUE(next.boxes.empty()) << next.boxes[0].text;
  EXPECT_NE(std::string::npos, ReadFile(log).find("ended"));
  EXPECT_EQ(Restored(original), folder.GameOnly());
  EXPECT_FALSE(Writable(folder.Game("Storm.dll")));
}

}  // namespace
}  // namespace test
}  // namespace sv
