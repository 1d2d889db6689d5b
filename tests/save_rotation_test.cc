#include "launcher/save_rotation.h"

#include "common/launch_log.h"
#include "common/session.h"

#include "launcher/messages.h"
#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

class SaveRotationTest : public LauncherTest {
 protected:
  fs::path Save(const std::string& name) const { return folder.Mod("save/" + name); }
  fs::path Kept(const std::string& name) const { return folder.Mod("save/backup/" + name); }
  // The game writing a save file at a given moment.
  void Play(const std::string& name, const std::string& bytes, std::int64_t when) {
    WriteFile(Save(name), bytes);
    SetModified(Save(name), when);
  }
  std::map<std::string, FileState> Backups() const { return Snapshot(folder.Mod("save/backup")); }
  std::int64_t Day(int day) const { return LocalMoment(2026, 12, day); }
};

TEST_F(SaveRotationTest, FirstLaunchTellsAboutTheBackupsAndCopiesEachSave) {
  Play("Hero.d2s", "hero v1", Day(1));
  RotateSaveBackups(sys);
  ASSERT_EQ(1u, sys.boxes.size());
  EXPECT_EQ(messages::kTitle, sys.boxes[0].title);
  EXPECT_EQ(messages::kSaveBackupNotice, sys.boxes[0].text);
  EXPECT_EQ(MB_OK, sys.boxes[0].buttons);
  EXPECT_EQ((std::map<std::string, FileState>{{"Hero.d2s", {"hero v1", Day(1)}}}), Backups());

  RotateSaveBackups(sys);
  EXPECT_EQ(1u, sys.boxes.size()) << "an existing save-backup folder shows no message";
}

// A read-only save (a character the player guards) gives read-only
// generations, as a copy keeps the attribute. Each rotation still moves them
// down and drops the oldest, and leaves nothing aside or waiting.
TEST_F(SaveRotationTest, AReadOnlySaveGivesReadOnlyGenerationsThatRotateLikeAnyOther) {
  const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  for (int day = 1; day <= 5; ++day) {
    if (day > 1) fs::permissions(Save("Hero.d2s"), fs::perms::owner_write, fs::perm_options::add);
    Play("Hero.d2s", "v" + std::to_string(day), Day(day));
    fs::permissions(Save("Hero.d2s"), write, fs::perm_options::remove);
    RotateSaveBackups(sys);
  }
  EXPECT_EQ((std::map<std::string, FileState>{{"Hero.d2s", {"v5", Day(5)}},
                                              {"Hero.d2s.000", {"v4", Day(4)}},
                                              {"Hero.d2s.001", {"v3", Day(3)}}}),
            Backups());
  for (const char* name : {"Hero.d2s", "Hero.d2s.000", "Hero.d2s.001"}) {
    EXPECT_EQ(fs::perms::none, fs::status(Kept(name)).permissions() & fs::perms::owner_write) << name;
  }
}

TEST_F(SaveRotationTest, ChangedFilesMoveTheGenerationsDownAndTheOldestGoes) {
  Play("Hero.d2s", "v1", Day(1));
  RotateSaveBackups(sys);
  Play("Hero.d2s", "v2", Day(2));
  RotateSaveBackups(sys);
  EXPECT_EQ((std::map<std::string, FileState>{{"Hero.d2s", {"v2", Day(2)}},
                                              {"Hero.d2s.000", {"v1", Day(1)}}}),
            Backups());

  // Untouched by the game: nothing changes, not even a time.
  auto before = Backups();
  sys.calls.clear();
  RotateSaveBackups(sys);
  EXPECT_EQ(before, Backups());
  EXPECT_TRUE(sys.CallsOf("CopyOver").empty());

  Play("Hero.d2s", "v3", Day(3));
  RotateSaveBackups(sys);
  Play("Hero.d2s", "v4", Day(4));
  RotateSaveBackups(sys);
  EXPECT_EQ((std::map<std::string, FileState>{{"Hero.d2s", {"v4", Day(4)}},
                                              {"Hero.d2s.000", {"v3", Day(3)}},
                                              {"Hero.d2s.001", {"v2", Day(2)}}}),
            Backups());
  EXPECT_EQ(1u, sys.boxes.size());
}

TEST_F(SaveRotationTest, GenerationEdgeCases) {
  // A missing newest backup: ".000" moves on and the copy becomes the newest.
  Play("Gone.d2s", "now", Day(5));
  WriteFile(Kept("Gone.d2s.000"), "older");
  // A file older than its backup (put back by hand) counts as changed.
  Play("Back.d2s", "put back", Day(1));
  WriteFile(Kept("Back.d2s"), "newer");
  SetModified(Kept("Back.d2s"), Day(9));
  RotateSaveBackups(sys);
  auto kept = Backups();
  EXPECT_EQ("now", kept["Gone.d2s"].bytes);
  EXPECT_EQ("older", kept["Gone.d2s.001"].bytes);
  EXPECT_EQ(0u, kept.count("Gone.d2s.000"));
  EXPECT_EQ((FileState{"put back", Day(1)}), kept["Back.d2s"]);
  EXPECT_EQ((FileState{"newer", Day(9)}), kept["Back.d2s.000"]);
  EXPECT_TRUE(sys.boxes.empty());
}

TEST_F(SaveRotationTest, EveryPatternIsHandledAndNothingElse) {
  const char* const saved[] = {"Hero.d2s", "Hero.d2x", "_LOD_SharedStashSave_1.sss",
                               "a name. with.dots and blanks.d2s", "x.d2s.d2x", "UPPER.D2S"};
  for (const char* name : saved) Play(name, name, Day(2));
  Play("notes.txt", "notes", Day(2));
  Play("Hero.d2s.bak", "old", Day(2));
  Play("sub/Deep.d2s", "deep", Day(2));
  RotateSaveBackups(sys);
  auto kept = Backups();
  for (const char* name : saved) EXPECT_EQ((FileState{name, Day(2)}), kept[name]) << name;
  EXPECT_EQ(sizeof saved / sizeof saved[0], kept.size());
  // The patterns run in the order .d2s, .d2x, .sss.
  std::vector<std::string> order;
  for (const Call& call : sys.CallsOf("FindFirst")) order.push_back(call.path);
  EXPECT_EQ((std::vector<std::string>{".\\save\\*.d2s", ".\\save\\*.d2x", ".\\save\\*.sss"}), order);
}

TEST_F(SaveRotationTest, FailedStepsLeaveTheOthersToRun) {
  Play("Hero.d2s", "v1", Day(1));
  RotateSaveBackups(sys);
  Play("Hero.d2s", "v2", Day(2));
  // The newest backup cannot step down: it stays the newest, and the new
  // copy waits beside it for the next launch, which moves it in.
  sys.fail_when = [](const Call& call) { return call.op == "MovePath"; };
  RotateSaveBackups(sys);
  EXPECT_EQ((std::map<std::string, FileState>{{"Hero.d2s", {"v1", Day(1)}},
                                              {"Hero.d2s.new", {"v2", Day(2)}}}),
            Backups());
  sys.fail_when = nullptr;
  RotateSaveBackups(sys);
  EXPECT_EQ((std::map<std::string, FileState>{{"Hero.d2s", {"v2", Day(2)}},
                                              {"Hero.d2s.000", {"v1", Day(1)}}}),
            Backups());

  // A save that cannot be copied (held open by another program, a full disk)
  // costs no generation, however many launches it lasts; once it can be
  // copied again the generations move down as usual.
  sys.fail_when = nullptr;
  Play("Hero.d2s", "v3", Day(3));
  RotateSaveBackups(sys);
  const auto before = Backups();
  ASSERT_EQ(3u, before.size());
  Play("Hero.d2s", "v4", Day(4));
  sys.fail_when = [](const Call& call) { return call.op == "CopyOver"; };
  for (int launch = 0; launch < 3; ++launch) RotateSaveBackups(sys);
  EXPECT_EQ(before, Backups());
  sys.fail_when = nullptr;
  RotateSaveBackups(sys);
  EXPECT_EQ((std::map<std::string, FileState>{{"Hero.d2s", {"v4", Day(4)}},
                                              {"Hero.d2s.000", {"v3", Day(3)}},
                                              {"Hero.d2s.001", {"v2", Day(2)}}}),
            Backups());
  EXPECT_EQ("v4", ReadFile(Save("Hero.d2s")));
}

// Three generations and a save the game changed since: the next rotation
// drops G2 and makes the save the newest.
class GenerationTest : public SaveRotationTest {
 protected:
  // The save folder of a sandbox installation `f`, laid out as above.
  void Lay(const GameFolder& f) const {
    WriteFile(f.Mod("save/Hero.d2s"), "S");
    SetModified(f.Mod("save/Hero.d2s"), Day(9));
    for (const auto& [name, state] : Before()) {
      WriteFile(f.Mod("save/backup/" + name), state.bytes);
      SetModified(f.Mod("save/backup/" + name), state.modified);
    }
  }
  static std::map<std::string, FileState> Before() {
    return {{"Hero.d2s", {"G0", LocalMoment(2026, 12, 3)}},
            {"Hero.d2s.000", {"G1", LocalMoment(2026, 12, 2)}},
            {"Hero.d2s.001", {"G2", LocalMoment(2026, 12, 1)}}};
  }
  std::map<std::string, FileState> Rotated() const {
    return {{"Hero.d2s", {"S", Day(9)}},
            {"Hero.d2s.000", {"G0", LocalMoment(2026, 12, 3)}},
            {"Hero.d2s.001", {"G1", LocalMoment(2026, 12, 2)}}};
  }
};

TEST_F(GenerationTest, AStepThatCannotBeMadeLeavesTheGenerationsAndTheCopyWaits) {
  // Another program holds one of the files for the whole launch (it can be
  // neither renamed, deleted nor replaced), or one rename fails.
  auto holds = [](const std::string& path) {
    return [path](const Call& c) {
      return (c.op == "MovePath" || c.op == "RemoveFile" || c.op == "CopyOver") &&
             (c.path == path || c.other == path);
    };
  };
  struct Case {
    const char* what;
    std::function<bool(const Call&)> fails;
    bool copy_waits;  // the new copy could be made
  } cases[] = {
      {"N.001 held", holds(".\\save\\backup\\Hero.d2s.001"), true},
      {"N.000 held", holds(".\\save\\backup\\Hero.d2s.000"), true},
      {"N held", holds(".\\save\\backup\\Hero.d2s"), true},
      {"the save held", holds(".\\save\\Hero.d2s"), false},
      {"the waiting copy's rename fails",
       [](const Call& c) { return c.op == "MovePath" && c.path == ".\\save\\backup\\Hero.d2s.new"; }, true},
      {"the move of N.000 fails",
       [](const Call& c) { return c.op == "MovePath" && c.path == ".\\save\\backup\\Hero.d2s.000"; }, true},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    Lay(f);
    FakeSystem& s = sandbox.sys;
    s.fail_when = c.fails;
    // However many launches the hold lasts.
    for (int launch = 0; launch < 2; ++launch) RotateSaveBackups(s);
    auto expected = Before();
    if (c.copy_waits) expected["Hero.d2s.new"] = FileState{"S", Day(9)};
    EXPECT_EQ(expected, Snapshot(f.mod / "save" / "backup")) << c.what;
    s.fail_when = nullptr;
    RotateSaveBackups(s);
    EXPECT_EQ(Rotated(), Snapshot(f.mod / "save" / "backup")) << c.what;
  }
}

// The oldest generation cannot be set aside as NAME.old at two launches in a
// row, and the game saved again between them: the copy that waits is the
// first launch's, which no later copy replaces (that would cost its
// generation), and once the refusal ends the two copies become the two
// newest generations, in order.
TEST_F(GenerationTest, ACopyWaitingForTheSetAsideIsNeverReplacedByALaterOne) {
  struct Case {
    const char* what;
    std::function<bool(const Call&)> fails;
  } cases[] = {
      {"the rename to NAME.old refused",
       [](const Call& c) { return c.op == "MovePath" && c.other == ".\\save\\backup\\Hero.d2s.old"; }},
      {"N.001 held",
       [](const Call& c) {
         return (c.op == "MovePath" || c.op == "RemoveFile" || c.op == "CopyOver") &&
                (c.path == ".\\save\\backup\\Hero.d2s.001" || c.other == ".\\save\\backup\\Hero.d2s.001");
       }},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    Lay(f);
    FakeSystem& s = sandbox.sys;
    s.fail_when = c.fails;
    auto waiting = Before();
    waiting["Hero.d2s.new"] = FileState{"S", Day(9)};
    RotateSaveBackups(s);
    EXPECT_EQ(waiting, Snapshot(f.mod / "save" / "backup")) << c.what;
    WriteFile(f.Mod("save/Hero.d2s"), "T");
    SetModified(f.Mod("save/Hero.d2s"), Day(10));
    RotateSaveBackups(s);
    EXPECT_EQ(waiting, Snapshot(f.mod / "save" / "backup")) << c.what << ": the first launch's copy waits on";
    s.fail_when = nullptr;
    RotateSaveBackups(s);
    EXPECT_EQ((std::map<std::string, FileState>{{"Hero.d2s", {"T", Day(10)}},
                                                {"Hero.d2s.000", {"S", Day(9)}},
                                                {"Hero.d2s.001", {"G0", LocalMoment(2026, 12, 3)}}}),
              Snapshot(f.mod / "save" / "backup"))
        << c.what;
  }
}

TEST_F(GenerationTest, AKillBetweenAnyTwoStepsCostsNoGeneration) {
  // Killed after each operation of the rotation in turn. At every point each
  // generation is whole somewhere, in order, and G2 is gone only once the
  // save is the newest; the next launch finishes the rotation.
  for (int n = 1;; ++n) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    Lay(f);
    FakeSystem& killed = sandbox.sys;
    killed.crash_after_call = n;
    RotateSaveBackups(killed);
    const auto left = Snapshot(f.mod / "save" / "backup");
    std::string order;  // the generations' bytes, newest first, as they stand
    for (const char* suffix : {".new", "", ".000", ".001", ".old"}) {
      auto it = left.find(std::string("Hero.d2s") + suffix);
      if (it != left.end()) order += it->second.bytes + " ";
    }
    const bool rotated = left.count("Hero.d2s") && left.at("Hero.d2s").bytes == "S";
    EXPECT_TRUE(order == "S G0 G1 G2 " || order == "G0 G1 G2 " || (rotated && order == "S G0 G1 G2 ") ||
                (rotated && order == "S G0 G1 "))
        << "killed after operation " << n << ": " << order;
    FakeSystem next = sandbox.System();
    RotateSaveBackups(next);
    EXPECT_EQ(Rotated(), Snapshot(f.mod / "save" / "backup")) << "killed after operation " << n;
    if (!killed.crashed) break;
  }
}

// The folder the notice tells of is made only once the notice has been
// shown: a launch killed while the notice is open (the player never read
// it) leaves no save-backup folder, so the next launch shows the notice
// again, and only then backs the saves up.
TEST_F(SaveRotationTest, ALaunchKilledAtTheNoticeLeavesItToTheNextLaunch) {
  Play("Hero.d2s", "hero", Day(1));
  sys.on_call = [this](const Call& call) {
    if (call.op == "AskUser" && call.path == messages::kSaveBackupNotice) {
      sys.crash_after_call = static_cast<int>(sys.calls.size()) - 1;
    }
  };
  RotateSaveBackups(sys);
  ASSERT_TRUE(sys.crashed);
  EXPECT_FALSE(Exists(folder.Mod("save/backup")));

  FakeSystem next = System();
  RotateSaveBackups(next);
  EXPECT_EQ(std::vector<std::string>{messages::kSaveBackupNotice}, next.BoxTexts());
  EXPECT_EQ((std::map<std::string, FileState>{{"Hero.d2s", {"hero", Day(1)}}}), Backups());
}

// Each pattern after the first makes the save-backup folder again: one
// that went while the character files were backed up (the player deleted
// it, a sync tool moved it away) is there again for the item files and
// the stashes.
TEST_F(SaveRotationTest, ASaveBackupFolderThatWentIsMadeAgainForTheNextPattern) {
  Play("Hero.d2s", "hero", Day(1));
  Play("Hero.d2x", "hero items", Day(1));
  Play("_LOD_SharedStashSave.sss", "stash", Day(1));
  bool went = false;
  sys.on_call = [&](const Call& call) {
    // The end of the character files' scan.
    if (call.op == "FindClose" && !went) {
      went = true;
      fs::remove_all(folder.Mod("save/backup"));
    }
  };
  RotateSaveBackups(sys);
  ASSERT_TRUE(went);
  EXPECT_EQ((std::map<std::string, FileState>{{"Hero.d2x", {"hero items", Day(1)}},
                                              {"_LOD_SharedStashSave.sss", {"stash", Day(1)}}}),
            Backups());
}

TEST_F(SaveRotationTest, NoFolderForTheBackupsShowsTheNoticeAtEveryLaunch) {
  // A plain file where the save-backup folder belongs.
  Play("Hero.d2s", "hero", Day(1));
  WriteFile(folder.Mod("save/backup"), "not a folder");
  RotateSaveBackups(sys);
  RotateSaveBackups(sys);
  EXPECT_EQ(2u, sys.boxes.size());
  EXPECT_EQ("not a folder", ReadFile(folder.Mod("save/backup")));
  EXPECT_EQ("hero", ReadFile(Save("Hero.d2s")));

  // No save folder at all.
  SandboxInstallation sandbox;
  GameFolder& f = sandbox.folder;
  fs::remove_all(f.Mod("save"));
  FakeSystem& s = sandbox.sys;
  RotateSaveBackups(s);
  RotateSaveBackups(s);
  EXPECT_EQ(2u, s.boxes.size());
  EXPECT_FALSE(Exists(f.Mod("save")));
}

TEST_F(SaveRotationTest, WithoutANewestGenerationAStepThatCannotBeMadeLeavesTheOthersWhereTheyWere) {
  // The newest generation was deleted by hand, and the middle one cannot move
  // down: the undo puts back only what moved, nothing moves up in its place,
  // and the copy waits for the next launch.
  Play("Hero.d2s", "S", Day(9));
  WriteFile(Kept("Hero.d2s.000"), "G0");
  SetModified(Kept("Hero.d2s.000"), Day(3));
  WriteFile(Kept("Hero.d2s.001"), "G1");
  SetModified(Kept("Hero.d2s.001"), Day(2));
  sys.fail_when = [](const Call& c) {
    return c.op == "MovePath" && c.path == ".\\save\\backup\\Hero.d2s.000" &&
           c.other == ".\\save\\backup\\Hero.d2s.001";
  };
  RotateSaveBackups(sys);
  EXPECT_EQ((std::map<std::string, FileState>{{"Hero.d2s.000", {"G0", Day(3)}},
                                              {"Hero.d2s.001", {"G1", Day(2)}},
                                              {"Hero.d2s.new", {"S", Day(9)}}}),
            Backups());
  sys.fail_when = nullptr;
  RotateSaveBackups(sys);
  EXPECT_EQ((std::map<std::string, FileState>{{"Hero.d2s", {"S", Day(9)}}, {"Hero.d2s.001", {"G0", Day(3)}}}),
            Backups());
  EXPECT_TRUE(sys.boxes.empty());
}


// Something in the place aside that cannot go (a file another program holds
// for good, a folder of that name) does not stop a save's backups: each
// rotation drops the oldest generation at once, once the new copy is whole
// beside the others, and says so in the log; a read-only one is removed.
TEST_F(GenerationTest, APlaceAsideThatStaysTakenDoesNotStopTheRotations) {
  const std::string aside = ".\\save\\backup\\Hero.d2s.old";
  struct Case {
    const char* what;
    std::function<void(GameFolder&, FakeSystem&)> arrange;
    std::map<std::string, FileState> stays;  // what is left of it afterwards
  } cases[] = {
      {"held by another program for good",
       [&](GameFolder& f, FakeSystem& s) {
         WriteFile(f.Mod("save/backup/Hero.d2s.old"), "ancient");
         SetModified(f.Mod("save/backup/Hero.d2s.old"), Day(1));
         s.held.push_back(HeldFile{
             [&](const Call& c) { return c.op != "PathSize" && (c.path == aside || c.other == aside); }, 1000000});
       },
       {{"Hero.d2s.old", {"ancient", Day(1)}}}},
      {"a folder of that name",
       [&](GameFolder& f, FakeSystem&) {
         WriteFile(f.Mod("save/backup/Hero.d2s.old/inside"), "a file");
         SetModified(f.Mod("save/backup/Hero.d2s.old/inside"), Day(1));
       },
       {{"Hero.d2s.old/inside", {"a file", Day(1)}}}},
      {"read-only",
       [](GameFolder& f, FakeSystem&) {
         WriteFile(f.Mod("save/backup/Hero.d2s.old"), "ancient");
         MakeReadOnly(f.Mod("save/backup/Hero.d2s.old"));
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    Lay(f);
    FakeSystem& s = sandbox.sys;
    c.arrange(f, s);
    std::vector<FileState> generations = {{"G0", Day(3)}, {"G1", Day(2)}};
    for (int launch = 1; launch <= 3; ++launch) {
      const FileState save{"S" + std::to_string(launch), Day(9 + launch)};
      WriteFile(f.Mod("save/Hero.d2s"), save.bytes);
      SetModified(f.Mod("save/Hero.d2s"), save.modified);
      {
        LaunchLog log(s, "launcher.log");
        Session system(s, &log);
        RotateSaveBackups(system);
      }
      generations.insert(generations.begin(), save);
      generations.resize(3);
      auto expected = c.stays;
      expected["Hero.d2s"] = generations[0];
      expected["Hero.d2s.000"] = generations[1];
      expected["Hero.d2s.001"] = generations[2];
      EXPECT_EQ(expected, Snapshot(f.mod / "save" / "backup")) << "launch " << launch;
      const std::string log = ReadFile(f.Mod("launcher.log"));
      EXPECT_EQ(!c.stays.empty(),
                log.find("[start] " + aside + " is in the way: .\\save\\backup\\Hero.d2s.001 is dropped without "
                         "being set aside\r\n") != std::string::npos)
          << log;
      fs::remove(f.Mod("launcher.log"));
    }
  }
}

// The same, killed after each operation in turn: the save is whole among
// the generations before the oldest goes, and the next launch finishes.
TEST_F(GenerationTest, AKillWhileThePlaceAsideStaysTakenCostsNoGenerationButTheOldest) {
  const std::string aside = ".\\save\\backup\\Hero.d2s.old";
  auto hold = [&](FakeSystem& s) {
    s.held.push_back(HeldFile{
        [&](const Call& c) { return c.op != "PathSize" && (c.path == aside || c.other == aside); }, 1000000});
  };
  for (const bool folder_there : {true, false}) {
    for (int n = 1;; ++n) {
      SandboxInstallation sandbox;
      GameFolder& f = sandbox.folder;
      Lay(f);
      const fs::path left_there = folder_there ? f.Mod("save/backup/Hero.d2s.old/inside") : f.Mod("save/backup/Hero.d2s.old");
      WriteFile(left_there, "in the way");
      FakeSystem& killed = sandbox.sys;
      if (!folder_there) hold(killed);
      killed.crash_after_call = n;
      RotateSaveBackups(killed);
      const auto left = Snapshot(f.mod / "save" / "backup");
      std::string order;
      for (const char* suffix : {".new", "", ".000", ".001"}) {
        auto it = left.find(std::string("Hero.d2s") + suffix);
        if (it != left.end()) order += it->second.bytes + " ";
      }
      EXPECT_TRUE(order == "G0 G1 G2 " || order == "S G0 G1 G2 " || order == "S G0 G1 ")
          << folder_there << " killed after operation " << n << ": " << order;
      FakeSystem next = sandbox.System();
      if (!folder_there) hold(next);
      RotateSaveBackups(next);
      auto rotated = Rotated();
      const std::string name = folder_there ? "Hero.d2s.old/inside" : "Hero.d2s.old";
      rotated[name] = left.at(name);
      EXPECT_EQ(rotated, Snapshot(f.mod / "save" / "backup")) << folder_there << " killed after operation " << n;
      if (!killed.crashed) break;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace sv
