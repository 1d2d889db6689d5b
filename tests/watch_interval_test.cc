#include "launcher/watch_interval.h"

#include <climits>

#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

std::string Int32Bytes(std::int32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
  return bytes;
}

// The 28-byte record: the interval, then the double 60000.0 three times.
std::string Record(std::int32_t interval) {
  std::string record = Int32Bytes(interval);
  for (int i = 0; i < 3; ++i) record += std::string("\x00\x00\x00\x00\x00\x4C\xED\x40", 8);
  return record;
}

const char kGameData[] = "the game's own monster pictures";

// Whether a write went to the store while it was open.
bool WrittenInPlace(const FakeSystem& sys) {
  bool store_open = false;
  for (const Call& call : sys.calls) {
    if (call.op == "FileOpenForUpdate") store_open = call.path == ".\\data\\global\\excel\\monpic.bin";
    if (call.op == "FileWrite" && store_open) return true;
    if (call.op == "FileClose") store_open = false;
  }
  return false;
}

class WatchIntervalTest : public LauncherTest {
 protected:
  fs::path Store() const { return folder.Mod("data/global/excel/monpic.bin"); }
};

TEST_F(WatchIntervalTest, StoredValueAdvancesByTheRule) {
  struct Case {
    const char* what;
    const char* before;  // nullptr: no file
    std::string bytes;
    std::int32_t interval;
    std::string after;
  } cases[] = {
      {"absent", nullptr, "", 120000, Record(120000)},
      {"empty", "", "", 120000, Record(120000)},
      {"stored 0 with game data", "", Record(0) + kGameData, 120000, Record(120000) + kGameData},
      {"first step", "", Record(120000), 125000, Record(125000)},
      {"last step to the ceiling", "", Record(595000), 600000, Record(600000)},
      {"599999 still grows", "", Record(599999), 604999, Record(604999)},
      {"above the ceiling", "", Record(604999), 60000, Record(60000)},
      {"just below the range", "", Record(119999), 60000, Record(60000)},
      {"1", "", Record(1), 60000, Record(60000)},
      {"negative", "", Record(-5), 60000, Record(60000)},
      {"smallest", "", Record(INT_MIN), 60000, Record(60000)},
      {"largest", "", Record(INT_MAX), 60000, Record(60000)},
      {"penalty stays", "", Record(60000), 60000, Record(60000)},
      {"longer file keeps every byte after the record", "", Record(130000) + kGameData, 135000,
       Record(135000) + kGameData},
      {"two bytes E8 03 read as 1000", "", "\xE8\x03", 60000, Record(60000)},
      {"one byte", "", std::string(1, '\x01'), 60000, Record(60000)},
      {"three bytes 0x01D4C0 = 120000", "", "\xC0\xD4\x01", 125000, Record(125000)},
      {"short record, other fillers", "", Int32Bytes(200000) + "abc", 205000, Record(205000)},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    fs::path store = f.Mod("data/global/excel/monpic.bin");
    fs::create_directories(store.parent_path());
    if (c.before) WriteFile(store, c.bytes);
    FakeSystem& s = sandbox.sys;
    EXPECT_EQ(c.interval, UpdateWatchInterval(s)) << c.what;
    EXPECT_EQ(c.after, ReadFile(store)) << c.what;
  }
}

TEST_F(WatchIntervalTest, CeilingIsLeftByteForByte) {
  // Fillers that differ from the usual ones prove nothing is rewritten.
  const std::string stored = Int32Bytes(600000) + std::string(24, '\x7F') + kGameData;
  WriteFile(Store(), stored);
  SetModified(Store(), LocalMoment(2020, 1, 1));
  EXPECT_EQ(600000, UpdateWatchInterval(sys));
  EXPECT_EQ(stored, ReadFile(Store()));
  EXPECT_EQ(LocalMoment(2020, 1, 1), Modified(Store()));
  EXPECT_TRUE(sys.CallsOf("FileWrite").empty());
}

TEST_F(WatchIntervalTest, NinetySevenLaunchesReachTheCeiling) {
  std::int32_t interval = 0;
  for (int launch = 1; launch <= 96; ++launch) {
    interval = UpdateWatchInterval(sys);
    ASSERT_EQ(120000 + (launch - 1) * 5000, interval) << "launch " << launch;
  }
  EXPECT_EQ(600000, UpdateWatchInterval(sys));
  EXPECT_EQ(600000, UpdateWatchInterval(sys));
  EXPECT_EQ(Record(600000), ReadFile(Store()));
}

TEST_F(WatchIntervalTest, PenaltyIsStoredOverAnythingAndKeptForGood) {
  WriteFile(Store(), Int32Bytes(600000) + std::string(24, '\x7F') + kGameData);
  StorePenaltyInterval(sys);
  EXPECT_EQ(Record(60000) + kGameData, ReadFile(Store()));
  EXPECT_EQ(std::string("\x60\xEA\x00\x00", 4), ReadFile(Store()).substr(0, 4));
  EXPECT_EQ(60000, UpdateWatchInterval(sys));
  EXPECT_EQ(60000, UpdateWatchInterval(sys));

  // From an empty file the penalty is the whole record.
  WriteFile(Store(), "");
  StorePenaltyInterval(sys);
  EXPECT_EQ(Record(60000), ReadFile(Store()));
}

// The record is never written into the store itself: into a copy beside it,
// which then takes the store's place whole. What a launch cut short left of
// such a copy never reaches the store, and none is left behind; a store that
// cannot be copied keeps its record and its game bytes.
TEST_F(WatchIntervalTest, TheRecordGoesInWithAWholeCopyOfTheStore) {
  const std::string leftover = Record(-1) + "what a launch cut short left";
  struct Case {
    const char* what;
    const char* store;  // nullptr: no store
    bool penalty;       // StorePenaltyInterval, else UpdateWatchInterval
    bool copy_fails;
    std::string after;  // nullptr store and "" here: still none
  } cases[] = {
      {"an update", "", false, false, Record(135000) + kGameData},
      {"the penalty", "", true, false, Record(60000) + kGameData},
      {"the penalty, no store yet", nullptr, true, false, Record(60000)},
      {"an update, the copy refused", "", false, true, Record(130000) + kGameData},
      {"the penalty, the copy refused", "", true, true, Record(130000) + kGameData},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    FakeSystem& s = sandbox.sys;
    const fs::path store = sandbox.folder.Mod("data/global/excel/monpic.bin");
    const fs::path next = sandbox.folder.Mod("data/global/excel/monpic.bin.new");
    fs::create_directories(store.parent_path());
    if (c.store) WriteFile(store, Record(130000) + kGameData);
    WriteFile(next, leftover);
    if (c.copy_fails) {
      s.fail_when = [](const Call& call) {
        return call.op == "CopyOver" && call.path == ".\\data\\global\\excel\\monpic.bin";
      };
    }
    if (c.penalty) {
      StorePenaltyInterval(s);
    } else {
      UpdateWatchInterval(s);
    }
    EXPECT_EQ(c.after, ReadFile(store)) << c.what;
    EXPECT_FALSE(WrittenInPlace(s)) << c.what;
    EXPECT_FALSE(Exists(next)) << c.what;
  }
}



// A store the player or an installer made read-only keeps its record, and
// its attribute: the record is skipped, and the log says so. The copy that
// would have taken the record, read-only like the store it was copied from,
// goes again, as does a read-only one an earlier launch left.
TEST_F(WatchIntervalTest, AReadOnlyStoreLeavesNothingBesideItAndItsSkippedRecordIsLogged) {
  struct Case {
    const char* what;
    bool store_read_only;
    bool read_only_leftover;
    bool penalty;
    std::string after;
  } cases[] = {
      {"an update, store read-only", true, false, false, Record(130000) + kGameData},
      {"the penalty, store read-only", true, false, true, Record(130000) + kGameData},
      {"an update, store read-only, read-only leftover", true, true, false, Record(130000) + kGameData},
      {"an update, read-only leftover", false, true, false, Record(135000) + kGameData},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    const fs::path store = sandbox.folder.Mod("data/global/excel/monpic.bin");
    const fs::path next = sandbox.folder.Mod("data/global/excel/monpic.bin.new");
    fs::create_directories(store.parent_path());
    WriteFile(store, Record(130000) + kGameData);
    if (c.store_read_only) MakeReadOnly(store);
    if (c.read_only_leftover) {
      WriteFile(next, "left by an earlier launch");
      MakeReadOnly(next);
    }
    LogLines log(sandbox.sys);
    if (c.penalty) {
      StorePenaltyInterval(log);
    } else {
      UpdateWatchInterval(log);
    }
    EXPECT_EQ(c.after, ReadFile(store)) << c.what;
    EXPECT_EQ(c.store_read_only, ReadOnlyOnDisk(store)) << c.what;
    EXPECT_FALSE(Exists(next)) << c.what;
    EXPECT_EQ(c.store_read_only, log.Has("monpic.bin") && log.Has("not stored")) << c.what;
  }
}

TEST_F(WatchIntervalTest, WithoutItsFolderEveryLaunchStartsAgain) {
  fs::remove_all(folder.Mod("data/global/excel"));
  EXPECT_EQ(120000, UpdateWatchInterval(sys));
  EXPECT_EQ(120000, UpdateWatchInterval(sys));
  StorePenaltyInterval(sys);
  EXPECT_FALSE(Exists(Store().parent_path()));
}

}  // namespace
}  // namespace test
}  // namespace sv
