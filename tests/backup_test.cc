#include "launcher/backup.h"


#include "launcher/game_file_sets.h"
#include "launcher/kept_files.h"
#include "launcher/messages.h"
#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

// A complete backup: every game file, its bytes prefixed with `prefix`, all
// written at `time`.
void FillBackup(const GameFolder& f, const std::string& prefix, std::int64_t time) {
  for (const std::string& name : kGameFiles) {
    fs::path target = f.Backup(name == "Game.exe" ? "game.exe" : name);
    WriteFile(target, prefix + name);
    SetModified(target, time);
  }
}

class BackupTest : public LauncherTest {
 protected:
  // A game folder as a launch whose restore ran leaves it: backup complete.
  void MakeBackup() { FillBackup(folder, "LoD ", LodTime()); }
  // Only the core files of the mod remain among the game files.
  void ExpectPrepared() {
    EXPECT_EQ(18, CountMissing(sys, "..\\"));
    EXPECT_EQ("SV Game.exe", ReadFile(folder.Game("game.exe")));
    EXPECT_EQ("SV Bnclient.dll", ReadFile(folder.Game("Bnclient.dll")));
    EXPECT_EQ("SV D2Client.dll", ReadFile(folder.Game("D2Client.dll")));
    EXPECT_FALSE(Exists(folder.Game("PlugY.dll")));
    EXPECT_FALSE(Exists(folder.Game("D2Mod.dll")));
  }
  std::string Stamp(const fs::path& path) { return sys.real().FileDateStamp(path.string()); }
};

// What a kept copy killed half way left goes with the next switch-over, also
// when it is read-only (a copy of a read-only original keeps the attribute);
// a whole kept version stays.
TEST_F(BackupTest, APartialKeptCopyGoesAtTheNextLaunchEvenReadOnly) {
  MakeBackup();
  const fs::path partial = folder.Mod("backup/kept/Storm 2011-03-22 10.15.00 UTC 9 bytes.dll.sv-partial");
  const fs::path whole = folder.Mod("backup/kept/Fog 2011-03-22 10.15.00 UTC 9 bytes.dll");
  WriteFile(partial, "LoD S");
  WriteFile(whole, "LoD Fog.d");
  MakeReadOnly(partial);
  EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(sys));
  EXPECT_FALSE(Exists(partial));
  EXPECT_EQ("LoD Fog.d", ReadFile(whole));
}

TEST_F(BackupTest, FirstRunWelcomeNoLeavesEverythingUntouched) {
  auto before = folder.GameOnly();
  sys.answers = {IDNO};
  EXPECT_EQ(Preparation::kEnd, PrepareGameFolder(sys));
  ASSERT_EQ(1u, sys.boxes.size());
  EXPECT_EQ(messages::kWelcome, sys.boxes[0].text);
  EXPECT_EQ(MB_YESNO, sys.boxes[0].buttons);
  EXPECT_TRUE(fs::is_directory(folder.mod / "backup"));
  EXPECT_TRUE(Snapshot(folder.mod / "backup").empty());
  EXPECT_EQ(before, folder.GameOnly());
}

TEST_F(BackupTest, FirstRunWelcomeYesBacksUpAndPreparesTheGameFolder) {
  folder.AddPlugins(true, true);
  auto original = folder.GameOnly();
  sys.answers = {IDYES};
  EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(sys));
  EXPECT_EQ(1u, sys.boxes.size());
  auto backup = Snapshot(folder.mod / "backup");
  EXPECT_EQ(23u, backup.size());
  for (const std::string& name : kGameFiles) {
    std::string stored = name == "Game.exe" ? "game.exe" : name;
    EXPECT_EQ(original[name], backup[stored]) << name;
  }
  EXPECT_EQ(original["PlugY.dll"], backup["PlugY.dll"]);
  EXPECT_EQ(original["D2Mod.dll"], backup["D2mod.dll"]);
  ExpectPrepared();
  EXPECT_EQ(ModTime(), Modified(folder.Game("game.exe")));
}

TEST_F(BackupTest, CompleteBackupWithoutUpdatePrompt) {
  struct Case {
    const char* what;
    bool mod_program;  // the mod's own program in the game folder
  } cases[] = {{"equal stamps", false}, {"the mod's program left in the game folder", true}};
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    FakeSystem& s = sandbox.sys;
    FillBackup(f, "LoD ", LodTime());
    if (c.mod_program) {
      fs::remove(f.Game("Game.exe"));
      fs::copy_file(f.Mod("game.exe"), f.Game("game.exe"));
      SetModified(f.Game("game.exe"), ModTime());
    }
    auto backup = Snapshot(f.mod / "backup");
    EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(s)) << c.what;
    EXPECT_TRUE(s.boxes.empty()) << c.what;
    // Nothing needed keeping: every file removed is held whole elsewhere.
    EXPECT_EQ(backup, Snapshot(f.mod / "backup")) << c.what;
  }
}

TEST_F(BackupTest, ChangedGameProgramOffersAnUpdate) {
  struct Case {
    int answer;
    Preparation result;
    bool backup_updated;
    bool game_folder_prepared;
  } cases[] = {{IDYES, Preparation::kGoOn, true, true},
               {IDNO, Preparation::kGoOn, false, true},
               {IDCANCEL, Preparation::kEnd, false, false}};
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    FakeSystem& s = sandbox.sys;
    FillBackup(f, "old ", LocalMoment(2001, 6, 29));
    auto game_before = f.GameOnly();
    s.answers = {c.answer};
    EXPECT_EQ(c.result, PrepareGameFolder(s));
    ASSERT_EQ(1u, s.boxes.size());
    EXPECT_EQ(messages::UpdatePrompt(messages::kGameProgramLabel, "05/05/2010", "06/29/2001"),
              s.boxes[0].text);
    EXPECT_EQ(MB_YESNOCANCEL, s.boxes[0].buttons);
    EXPECT_EQ(c.backup_updated ? "LoD Storm.dll" : "old Storm.dll", ReadFile(f.Backup("Storm.dll")));
    EXPECT_EQ(c.game_folder_prepared, !Exists(f.Game("Storm.dll")));
    if (!c.game_folder_prepared) {
      EXPECT_EQ(game_before, f.GameOnly());
    }
  }
}

TEST_F(BackupTest, AGameFolderLackingMembersIsAskedAboutOnlyWhenItHoldsAFileOfItsOwn) {
  // Members missing from the game folder, and whether one member that is
  // left holds a version the backup does not (the player's newer library).
  // Only that makes the folder the player's: the update prompt then shows
  // the stamp of a file that cannot be read; Yes cannot copy the absent
  // members, No goes on with the player's file kept. A folder holding only
  // what the backup holds is one a launch of ours switched over in part, and
  // goes on without a question however many members it lacks.
  struct Case {
    const char* what;
    std::vector<const char*> missing;
    const char* changed;  // "" when every member left is the backup's
    int answer;           // 0: no prompt expected
    Preparation result;
  } cases[] = {
      {"no member missing, none changed", {}, "", 0, Preparation::kGoOn},
      {"only the game program missing", {"Game.exe"}, "", 0, Preparation::kGoOn},
      {"the game program and one more", {"Game.exe", "D2Lang.dll"}, "", 0, Preparation::kGoOn},
      {"the game program and two more", {"Game.exe", "D2Lang.dll", "Fog.dll"}, "", 0, Preparation::kGoOn},
      {"all 21 missing", std::vector<const char*>(), "", 0, Preparation::kGoOn},
      {"the game program missing, one changed, Yes", {"Game.exe"}, "D2Gfx.dll", IDYES, Preparation::kEnd},
      {"the game program missing, one changed, No", {"Game.exe"}, "D2Gfx.dll", IDNO, Preparation::kGoOn},
      {"the game program and one more missing, one changed, No", {"Game.exe", "D2Lang.dll"},
       "Patch_D2.mpq", IDNO, Preparation::kGoOn},
      {"the game program and one more missing, one changed, Cancel", {"Game.exe", "D2Lang.dll"},
       "Patch_D2.mpq", IDCANCEL, Preparation::kEnd},
  };
  for (Case& c : cases) {
    if (std::string(c.what) == "all 21 missing") {
      for (const std::string& name : kGameFiles) c.missing.push_back(name.c_str());
    }
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    FakeSystem& s = sandbox.sys;
    FillBackup(f, "LoD ", LodTime());
    for (const char* name : c.missing) fs::remove(f.Game(name));
    const std::string changed = c.changed;
    if (!changed.empty()) {
      WriteFile(f.Game(changed), "newer " + changed);
      SetModified(f.Game(changed), LocalMoment(2012, 2, 2));
    }
    const auto game_before = f.GameOnly();
    const auto backup_before = Snapshot(f.mod / "backup");
    std::vector<std::string> expected;
    if (c.answer != 0) {
      expected.push_back(
          messages::UpdatePrompt(messages::kGameProgramLabel, s.real().FileDateStamp("..\\game.exe"), "05/05/2010"));
      s.answers = {c.answer};
    }
    if (c.answer == IDYES) expected.push_back(messages::kBackupCopyError);
    EXPECT_EQ(c.result, PrepareGameFolder(s)) << c.what;
    EXPECT_EQ(expected, s.BoxTexts()) << c.what;
    if (c.result == Preparation::kEnd) {
      EXPECT_EQ(game_before, f.GameOnly()) << c.what;
      EXPECT_EQ(backup_before, Snapshot(f.mod / "backup")) << c.what;
      continue;
    }
    EXPECT_EQ(18, CountMissing(s.real(), "..\\")) << c.what;
    EXPECT_EQ("SV Game.exe", ReadFile(f.Game("game.exe"))) << c.what;
    // The backup is as it was; the player's file is kept beside it.
    auto backup_after = Snapshot(f.mod / "backup");
    std::map<std::string, FileState> kept;
    for (auto it = backup_after.begin(); it != backup_after.end();) {
      if (it->first.rfind("kept/", 0) == 0) {
        kept.insert(*it);
        it = backup_after.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_EQ(backup_before, backup_after) << c.what;
    if (changed.empty()) {
      EXPECT_TRUE(kept.empty()) << c.what;
    } else {
      ASSERT_EQ(1u, kept.size()) << c.what;
      EXPECT_EQ(game_before.at(changed), kept.begin()->second) << c.what;
    }
  }
}

TEST_F(BackupTest, EachPluginIsJudgedByItsOwnStamp) {
  struct Case {
    const char* what;
    bool in_game;
    bool in_backup;
    std::int64_t backup_time;  // for a backup copy
    std::vector<int> answers;
    std::vector<std::string> prompts;  // expected box texts
    const char* backup_after;          // "" when the backup must not hold it
    Preparation result;
  };
  const std::int64_t game_time = LocalMoment(2011, 3, 3);
  const std::int64_t other_time = LocalMoment(2009, 9, 9);
  Case cases[] = {
      {"absent everywhere", false, false, 0, {}, {}, "", Preparation::kGoOn},
      {"only in the backup", false, true, other_time, {}, {}, "kept", Preparation::kGoOn},
      {"new: copied without asking", true, false, 0, {}, {}, "PlugY original", Preparation::kGoOn},
      {"equal stamps", true, true, game_time, {}, {}, "kept", Preparation::kGoOn},
      {"other stamp, Yes", true, true, other_time, {IDYES},
       {messages::UpdatePrompt(messages::kPlugYLabel, "03/03/2011", "09/09/2009")}, "PlugY original",
       Preparation::kGoOn},
      {"other stamp, No", true, true, other_time, {IDNO},
       {messages::UpdatePrompt(messages::kPlugYLabel, "03/03/2011", "09/09/2009")}, "kept", Preparation::kGoOn},
      {"other stamp, Cancel", true, true, other_time, {IDCANCEL},
       {messages::UpdatePrompt(messages::kPlugYLabel, "03/03/2011", "09/09/2009")}, "kept", Preparation::kEnd},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    FakeSystem& s = sandbox.sys;
    FillBackup(f, "LoD ", LodTime());
    if (c.in_game) f.AddPlugins(true, false);
    if (c.in_backup) {
      WriteFile(f.Backup("PlugY.dll"), "kept");
      SetModified(f.Backup("PlugY.dll"), c.backup_time);
    }
    s.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(c.result, PrepareGameFolder(s)) << c.what;
    EXPECT_EQ(c.prompts, s.BoxTexts()) << c.what;
    if (std::string(c.backup_after).empty()) {
      EXPECT_FALSE(Exists(f.Backup("PlugY.dll"))) << c.what;
    } else {
      EXPECT_EQ(c.backup_after, ReadFile(f.Backup("PlugY.dll"))) << c.what;
    }
    EXPECT_EQ(c.result == Preparation::kGoOn, !Exists(f.Game("PlugY.dll")) && !Exists(f.Game("Fog.dll")))
        << c.what;
  }
}

TEST_F(BackupTest, D2ModInAnyLetterCaseIsFoundAndBackedUpAsD2mod) {
  MakeBackup();
  WriteFile(folder.Game("D2MOD.DLL"), "D2Mod original");
  SetModified(folder.Game("D2MOD.DLL"), LocalMoment(2012, 4, 4));
  WriteFile(folder.mod / "backup" / "D2MOD.DLL", "older D2Mod");
  SetModified(folder.mod / "backup" / "D2MOD.DLL", LocalMoment(2008, 8, 8));
  sys.answers = {IDYES};
  EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(sys));
  ASSERT_EQ(1u, sys.boxes.size());
  EXPECT_EQ(messages::UpdatePrompt(messages::kD2ModLabel, "04/04/2012", "08/08/2008"), sys.boxes[0].text);
  EXPECT_EQ("D2Mod original", ReadFile(folder.mod / "backup" / "D2MOD.DLL"));
  EXPECT_FALSE(Exists(folder.Game("D2MOD.DLL")));

  SandboxInstallation sandbox;
  GameFolder& f = sandbox.folder;
  FakeSystem& s = sandbox.sys;
  WriteFile(f.Game("D2MOD.DLL"), "D2Mod original");
  s.answers = {IDYES};
  EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(s));
  EXPECT_TRUE(Exists(f.mod / "backup" / "D2mod.dll"));
  EXPECT_EQ("D2Mod original", ReadFile(f.mod / "backup" / "D2mod.dll"));
}

TEST_F(BackupTest, EachFailureShowsItsMessageOnceAndLeavesTheGameFolderAsTheStepFoundIt) {
  // A delete or core copy that fails ends the switch-over with the originals
  // put back: the game folder is as the launch found it, and the player reads
  // that step's message, or the restore's when a copy back fails as well.
  struct Case {
    const char* what;
    std::function<bool(const Call&)> fails;
    std::string message;
    bool game_folder_untouched;
  } cases[] = {
      {"a game file copy into the backup",
       [](const Call& c) { return c.op == "CopyOver" && c.other == ".\\backup\\D2Game.dll"; },
       messages::kBackupCopyError, true},
      {"no backup folder can be made",
       [](const Call& c) { return c.op == "MakeFolder" || (c.op == "CopyOver" && c.other.rfind(".\\backup\\", 0) == 0); },
       messages::kBackupCopyError, true},
      {"the PlugY copy", [](const Call& c) { return c.op == "CopyOver" && c.path == "..\\PlugY.dll"; },
       messages::kPlugYCopyError, true},
      {"the D2Mod copy", [](const Call& c) { return c.op == "CopyOver" && c.path == "..\\D2mod.dll"; },
       messages::kD2ModCopyError, true},
      {"a delete in the game folder",
       [](const Call& c) { return c.op == "RemoveFile" && c.path == "..\\D2Lang.dll"; },
       messages::kDeleteError, true},
      {"a core copy, once",
       [tries = 0](const Call& c) mutable { return c.op == "CopyOver" && c.other == "..\\D2Client.dll" && ++tries == 1; },
       messages::kCoreCopyError, true},
      {"a core copy, and its copy back",
       [](const Call& c) { return c.op == "CopyOver" && c.other == "..\\D2Client.dll"; },
       messages::RestoreCopyError(1), false},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    f.AddPlugins(true, true);
    auto before = f.GameOnly();
    FakeSystem& s = sandbox.sys;
    s.fail_when = c.fails;
    s.answers = {IDYES};
    EXPECT_EQ(Preparation::kEnd, PrepareGameFolder(s)) << c.what;
    ASSERT_EQ(2u, s.boxes.size()) << c.what;
    EXPECT_EQ(c.message, s.boxes[1].text) << c.what;
    EXPECT_EQ(MB_OK, s.boxes[1].buttons);
    if (c.game_folder_untouched) {
      EXPECT_EQ(ByLowerCaseName(before), ByLowerCaseName(f.GameOnly())) << c.what;
    }
    // Whatever happened, every original is in the game folder or the backup.
    for (const auto& [name, state] : before) {
      std::string stored = name == "Game.exe" ? "game.exe" : name == "D2Mod.dll" ? "D2mod.dll" : name;
      auto game_now = f.GameOnly();
      auto backup_now = Snapshot(f.mod / "backup");
      bool kept = (game_now.count(name) && game_now[name] == state) ||
                  (backup_now.count(stored) && backup_now[stored] == state);
      EXPECT_TRUE(kept) << c.what << ": " << name;
    }
  }
}

TEST_F(BackupTest, TheGameFolderIsEmptiedOnlyWhenTheBackupHoldsEverything) {
  // Fail each copy in turn: whenever a delete happened, the backup was whole.
  for (int n = 1;; ++n) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    f.AddPlugins(true, true);
    FakeSystem& s = sandbox.sys;
    s.answers = {IDYES};
    int copies = 0;
    bool failed_one = false;
    s.fail_when = [&](const Call& c) {
      if (c.op != "CopyOver") return false;
      if (++copies == n) {
        failed_one = true;
        return true;
      }
      return false;
    };
    bool emptied_early = false;
    auto guard = s.fail_when;
    s.fail_when = [&](const Call& c) {
      if (c.op == "RemoveFile" && c.path.rfind("..\\", 0) == 0 && CountMissing(s.real(), ".\\backup\\") != 0) {
        emptied_early = true;
      }
      return guard(c);
    };
    PrepareGameFolder(s);
    EXPECT_FALSE(emptied_early) << "copy " << n;
    if (!failed_one) break;
  }
}

TEST_F(BackupTest, TheLaunchAfterAnInterruptedOnePassesWithoutAPrompt) {
  folder.AddPlugins(true, false);
  sys.answers = {IDYES};
  ASSERT_EQ(Preparation::kGoOn, PrepareGameFolder(sys));
  auto backup = Snapshot(folder.mod / "backup");
  // No restore ran. The next launch finds the mod's files in the game folder.
  FakeSystem again = System();
  EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(again));
  EXPECT_TRUE(again.boxes.empty());
  EXPECT_EQ(backup, Snapshot(folder.mod / "backup"));
  ExpectPrepared();
}

TEST_F(BackupTest, ALaunchAfterOneKilledMidSwitchAsksNothingAndSwitchesOver) {
  // A launch killed after the deletes, or between the core copies, leaves no
  // game program in the game folder. That is no installation of the player's
  // to offer for the backup: the next launch asks nothing and switches over.
  struct Case {
    const char* what;
    std::function<bool(const Call&)> last_call;
  } cases[] = {
      {"after the deletes", [](const Call& c) { return c.op == "RemoveFile" && c.path == "..\\Patch_D2.mpq"; }},
      {"between the core copies", [](const Call& c) { return c.op == "CopyOver" && c.other == "..\\D2Client.dll"; }},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    f.AddPlugins(true, false);
    FakeSystem& killed = sandbox.sys;
    killed.answers = {IDYES};
    killed.fail_when = [&](const Call& call) {
      if (c.last_call(call)) killed.crash_after_call = static_cast<int>(killed.calls.size());
      return false;
    };
    PrepareGameFolder(killed);
    ASSERT_TRUE(killed.crashed) << c.what;
    ASSERT_EQ(-1, killed.real().PathSize("..\\game.exe")) << c.what;
    const auto backup = Snapshot(f.mod / "backup");

    FakeSystem next = sandbox.System();
    EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(next)) << c.what;
    EXPECT_TRUE(next.boxes.empty()) << c.what;
    EXPECT_EQ(backup, Snapshot(f.mod / "backup")) << c.what;
    EXPECT_EQ(18, CountMissing(next.real(), "..\\")) << c.what;
    EXPECT_EQ("SV Game.exe", ReadFile(f.Game("game.exe"))) << c.what;
  }
}

TEST_F(BackupTest, AGameFolderSwitchedOverInPartNeverOverwritesTheBackup) {
  // A backup member lost meanwhile, with the game folder switched over: the
  // welcome's Yes must not put the mod's libraries in place of the originals.
  folder.AddPlugins(true, false);
  sys.answers = {IDYES};
  ASSERT_EQ(Preparation::kGoOn, PrepareGameFolder(sys));
  fs::remove(folder.Backup("Storm.dll"));
  const auto before = Snapshot(folder.mod / "backup");
  const auto game_before = folder.GameOnly();
  FakeSystem again = System();
  again.answers = {IDYES};
  EXPECT_EQ(Preparation::kEnd, PrepareGameFolder(again));
  EXPECT_EQ(messages::kBackupCopyError, again.boxes.back().text);
  EXPECT_EQ(before, Snapshot(folder.mod / "backup"));
  EXPECT_EQ(game_before, folder.GameOnly());
  EXPECT_EQ("LoD D2Client.dll", ReadFile(folder.Backup("D2Client.dll")));
}

TEST_F(BackupTest, TheGameProgramGoesIntoTheBackupLastAndOnlyAfterEveryOtherMember) {
  // The first backup with one member failing, and an update with one failing:
  // the backup holds no game program, so the next launch starts it afresh.
  // The third: a first backup over an old, incomplete one (an older game
  // program among its files, a member missing), whose old game program must
  // not make the backup look complete.
  for (const int update : {0, 1, 2}) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    FakeSystem& s = sandbox.sys;
    if (update != 0) FillBackup(f, "old ", LocalMoment(2001, 6, 29));
    if (update == 2) fs::remove(f.Backup("D2Lang.dll"));
    s.answers = {IDYES};
    s.fail_when = [](const Call& c) { return c.op == "CopyOver" && c.other == ".\\backup\\Patch_D2.mpq"; };
    EXPECT_EQ(Preparation::kEnd, PrepareGameFolder(s)) << update;
    EXPECT_EQ(messages::kBackupCopyError, s.boxes.back().text) << update;
    EXPECT_FALSE(Exists(f.Backup("game.exe"))) << update;
    // The old game program taken out is kept.
    EXPECT_EQ(update != 0 ? 1u : 0u, Snapshot(f.mod / "backup" / "kept").count(
                                         KeptName("game.exe", LocalMoment(2001, 6, 29), 12)))
        << update;
    EXPECT_EQ("LoD Storm.dll", ReadFile(f.Backup("Storm.dll"))) << update;
    const auto copies = s.CallsOf("CopyOver");
    EXPECT_EQ(".\\backup\\Patch_D2.mpq", copies.back().other) << update;

    FakeSystem next = sandbox.System();
    next.answers = {IDYES};
    EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(next)) << update;
    EXPECT_EQ(std::vector<std::string>{messages::kWelcome}, next.BoxTexts()) << update;
    EXPECT_EQ("LoD Game.exe", ReadFile(f.Backup("game.exe"))) << update;
    EXPECT_EQ(".\\backup\\game.exe", next.CallsOf("CopyOver")[kGameFileSetSize - 1].other) << update;
  }
}

TEST_F(BackupTest, TheModsOwnProgramNeverEntersTheBackup) {
  // The game folder holds the mod's game program (a launch's restore did not
  // run) while the backup lacks members. What the backup lacks is taken from
  // the game folder only when it is LoD's: a backup that needs a game
  // program, or a core file the mod folder holds, fails as a failed backup
  // does, with the game folder untouched; one that holds LoD's program keeps
  // it and gets only its missing members. The last case reaches the update
  // with a first look at the stamp that failed.
  struct Case {
    const char* what;
    std::vector<const char*> lost_from_backup;
    bool backup_program_is_the_mods;
    const char* mods_core_in_game;  // a core member that is the mod's copy, or ""
    bool first_stamp_look_fails;
    Preparation result;
    bool every_stamp_look_fails = false;
  } cases[] = {
      {"the backup lacks its game program", {"game.exe"}, false, "", false, Preparation::kEnd},
      {"the backup lacks its game program and more", {"game.exe", "Storm.dll"}, false, "", false,
       Preparation::kEnd},
      {"the backup's game program is the mod's", {"Storm.dll"}, true, "", false, Preparation::kEnd},
      {"the backup lacks a core member the game folder holds as the mod's", {"Bnclient.dll"}, false,
       "Bnclient.dll", false, Preparation::kEnd},
      {"the backup lacks other members", {"Storm.dll", "Patch_D2.mpq"}, false, "", false,
       Preparation::kGoOn},
      {"the backup lacks a core member the game folder holds as LoD's", {"D2Client.dll"}, false, "",
       false, Preparation::kGoOn},
      {"the update, after a stamp look that failed", {}, false, "", true, Preparation::kGoOn},
      {"no stamp can be read, the program is the mod folder's", {"game.exe"}, false, "", false,
       Preparation::kEnd, true},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    FakeSystem& s = sandbox.sys;
    FillBackup(f, "LoD ", LodTime());
    for (const char* name : c.lost_from_backup) fs::remove(f.Backup(name));
    if (c.backup_program_is_the_mods) {
      fs::copy_file(f.Mod("game.exe"), f.Backup("game.exe"), fs::copy_options::overwrite_existing);
      SetModified(f.Backup("game.exe"), ModTime());
    }
    for (const std::string& core : {std::string("game.exe"), std::string(c.mods_core_in_game)}) {
      if (core.empty()) continue;
      fs::remove(f.Game(core == "game.exe" ? "Game.exe" : core));
      fs::copy_file(f.Mod(core), f.Game(core));
      SetModified(f.Game(core), Modified(f.Mod(core)));
    }
    std::vector<std::string> expected;
    if (c.first_stamp_look_fails) {
      // One member of the player's own, so the folder is not taken for one
      // a launch switched over, and the prompt shows a stamp that could not
      // be read.
      WriteFile(f.Game("D2Gfx.dll"), "newer D2Gfx.dll");
      SetModified(f.Game("D2Gfx.dll"), LocalMoment(2012, 2, 2));
      s.fail_when = [looks = 0](const Call& call) mutable {
        return call.op == "FileDateStamp" && call.path == "..\\game.exe" && ++looks == 1;
      };
      expected.push_back(messages::UpdatePrompt(messages::kGameProgramLabel, "01/01/1601", "05/05/2010"));
    } else {
      expected.push_back(messages::kWelcome);
    }
    if (c.every_stamp_look_fails) {
      s.fail_when = [](const Call& call) { return call.op == "FileDateStamp" && call.path == "..\\game.exe"; };
    }
    if (c.result == Preparation::kEnd) expected.push_back(messages::kBackupCopyError);
    const auto game_before = f.GameOnly();
    const auto backup_before = Snapshot(f.mod / "backup");
    s.answers = {IDYES};
    EXPECT_EQ(c.result, PrepareGameFolder(s)) << c.what;
    EXPECT_EQ(expected, s.BoxTexts()) << c.what;
    if (c.result == Preparation::kEnd) {
      EXPECT_EQ(game_before, f.GameOnly()) << c.what;
      EXPECT_EQ(backup_before, Snapshot(f.mod / "backup")) << c.what;
      continue;
    }
    // The backup keeps LoD's program and holds every member, each LoD's.
    for (const std::string& name : kGameFiles) {
      const std::string stored = name == "Game.exe" ? "game.exe" : name;
      EXPECT_EQ("LoD " + name, ReadFile(f.Backup(stored))) << c.what << ": " << name;
    }
    EXPECT_EQ(LodTime(), Modified(f.Backup("game.exe"))) << c.what;
    EXPECT_EQ(18, CountMissing(s.real(), "..\\")) << c.what;
    EXPECT_EQ("SV Game.exe", ReadFile(f.Game("game.exe"))) << c.what;
  }
}

TEST(KeptNameTest, StemUtcTimeSizeThenTheExtension) {
  struct Case {
    const char* name;
    std::int64_t time;
    std::int64_t size;
    const char* kept;
  } cases[] = {
      {"Patch_D2.mpq", 1300788900, 34406400, "Patch_D2 2011-03-22 10.15.00 UTC 34406400 bytes.mpq"},
      {"game.exe", 951868799, 1, "game 2000-02-29 23.59.59 UTC 1 bytes.exe"},
      {"D2Gfx.dll", 2147483648, 0, "D2Gfx 2038-01-19 03.14.08 UTC 0 bytes.dll"},
      {"no extension", 0, 7, "no extension 1970-01-01 00.00.00 UTC 7 bytes"},
      {"two.dots.dll", -1, 5, "two.dots 1969-12-31 23.59.59 UTC 5 bytes.dll"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kept, KeptName(c.name, c.time, c.size)) << c.name;
}

// The kept folder's files, by name.
std::map<std::string, FileState> KeptFiles(const GameFolder& f) {
  return Snapshot(f.mod / "backup" / "kept");
}
// What a file is kept as: its kept name and its state now.
std::pair<std::string, FileState> KeptAs(const fs::path& file, const std::string& name) {
  const std::string bytes = ReadFile(file);
  return {KeptName(name, Modified(file), static_cast<std::int64_t>(bytes.size())), {bytes, Modified(file)}};
}

TEST_F(BackupTest, EveryVersionTheBackupDoesNotHoldIsKeptBeforeItGoes) {
  // From a complete backup (and PlugY in it), the player changes files and
  // answers the questions; what each answer removes or replaces without a
  // whole copy elsewhere must be in the kept folder, once.
  const std::int64_t newer = LocalMoment(2013, 7, 7);
  auto change = [newer](const fs::path& file) {
    WriteFile(file, "changed " + file.filename().string());
    SetModified(file, newer);
  };
  struct Case {
    const char* what;
    std::function<void(GameFolder&)> setup;
    std::vector<int> answers;
    std::vector<std::string> kept_from_game;    // game-folder files, by name as kept
    std::vector<std::string> kept_from_backup;  // backup files replaced by an update
  } cases[] = {
      {"members changed, same game program",
       [&](GameFolder& f) { change(f.Game("Patch_D2.mpq")); change(f.Game("D2Gfx.dll")); },
       {}, {"Patch_D2.mpq", "D2Gfx.dll"}, {}},
      {"a patch, No to the update",
       [&](GameFolder& f) { change(f.Game("game.exe")); change(f.Game("Storm.dll")); },
       {IDNO}, {"game.exe", "Storm.dll"}, {}},
      {"a patch, Yes to the update",
       [&](GameFolder& f) { change(f.Game("game.exe")); change(f.Game("Storm.dll")); },
       {IDYES}, {}, {"game.exe", "Storm.dll"}},
      {"PlugY changed, No", [&](GameFolder& f) { change(f.Game("PlugY.dll")); }, {IDNO}, {"PlugY.dll"}, {}},
      {"PlugY changed, Yes", [&](GameFolder& f) { change(f.Game("PlugY.dll")); }, {IDYES}, {}, {"PlugY.dll"}},
      {"the mod's own core files left by a launch", [&](GameFolder& f) {
         for (const char* core : {"game.exe", "Bnclient.dll", "D2Client.dll"}) {
           fs::remove(f.Game(core));
           fs::copy_file(f.Mod(core), f.Game(core));
           SetModified(f.Game(core), Modified(f.Mod(core)));
         }
       }, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    f.AddPlugins(true, false);
    FakeSystem& first = sandbox.sys;
    first.answers = {IDYES};
    ASSERT_EQ(Preparation::kGoOn, PrepareGameFolder(first)) << c.what;
    // The game ran and the restore put the originals back.
    ASSERT_EQ(0, CopySet(first.real(), ".\\backup\\", "..\\")) << c.what;
    ASSERT_EQ(0, CopyPlugins(first.real(), ".\\backup\\", "..\\") - 1) << c.what;  // no D2Mod
    c.setup(f);
    std::map<std::string, FileState> expected;
    for (const std::string& name : c.kept_from_game) {
      expected.insert(KeptAs(f.Game(name), name));
    }
    for (const std::string& name : c.kept_from_backup) expected.insert(KeptAs(f.Backup(name), name));
    FakeSystem s = sandbox.System();
    s.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(s)) << c.what;
    EXPECT_EQ(c.answers.size(), s.boxes.size()) << c.what;
    EXPECT_EQ(expected, KeptFiles(f)) << c.what;
    EXPECT_FALSE(Exists(f.Game("Patch_D2.mpq"))) << c.what;
    EXPECT_FALSE(Exists(f.Game("PlugY.dll"))) << c.what;

    // A version already kept is not copied again.
    if (!c.kept_from_game.empty()) {
      ASSERT_EQ(0, CopySet(s.real(), ".\\backup\\", "..\\")) << c.what;
      c.setup(f);
      for (const std::string& name : c.kept_from_game) {
        SetModified(f.Game(name), newer);
      }
      FakeSystem again = sandbox.System();
      again.answers.assign(c.answers.begin(), c.answers.end());
      EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(again)) << c.what;
      EXPECT_EQ(expected, KeptFiles(f)) << c.what;
      for (const Call& copy : again.CallsOf("CopyOver")) {
        EXPECT_EQ(std::string::npos, copy.other.find("\\kept\\")) << c.what << ": " << copy.other;
      }
    }
  }
}

TEST(KeptNameTest, NumberedVariantsStandBeforeTheExtension) {
  EXPECT_EQ("Patch_D2 2011-03-22 10.15.00 UTC 34406400 bytes.mpq", KeptName("Patch_D2.mpq", 1300788900, 34406400, 1));
  EXPECT_EQ("Patch_D2 2011-03-22 10.15.00 UTC 34406400 bytes (2).mpq",
            KeptName("Patch_D2.mpq", 1300788900, 34406400, 2));
  EXPECT_EQ("no extension 1970-01-01 00.00.00 UTC 7 bytes (9)", KeptName("no extension", 0, 7, 9));
}

TEST_F(BackupTest, AFileUnderAVersionsKeptNameIsTrustedOnlyWithTheSameBytes) {
  // The player's changed library must be kept before it goes. The kept
  // folder already holds files under the names it would take: the version
  // itself, or files that only look like it (the same size and time, other
  // bytes), or that cannot be read. The version is trusted to a name only
  // when its bytes are there; else it takes the next free numbered name,
  // and the log says why. With every name taken it stays where it is.
  enum Under { kVersion, kOtherBytes, kOtherSize };
  struct Case {
    const char* what;
    std::vector<Under> names;  // what the kept names 1, 2, ... hold
    bool first_unreadable;
    int kept_as;  // the variant that holds the version afterwards; 0: none
    bool copied;
    const char* logged;  // "" for no collision line
  } cases[] = {
      {"the version kept already", {kVersion}, false, 1, false, ""},
      {"other bytes under its name", {kOtherBytes}, false, 2, true, "other bytes"},
      {"other bytes under its name and the next", {kOtherBytes, kOtherBytes}, false, 3, true, "other bytes"},
      {"another size under its name", {kOtherSize}, false, 2, true, "taken by another file"},
      {"its name held by a file that cannot be read", {kVersion}, true, 2, true, "could not be compared"},
      {"the version under the second name already", {kOtherBytes, kVersion}, false, 2, false, "other bytes"},
      {"every name taken", std::vector<Under>(kKeptNameVariants, kOtherBytes), false, 0, false,
       "no free kept name"},
  };
  for (const Case& c : cases) {
    SandboxInstallation sandbox;
    GameFolder& f = sandbox.folder;
    FillBackup(f, "LoD ", LodTime());
    const fs::path player = f.Game("D2Gfx.dll");
    WriteFile(player, "changed D2Gfx.dll");
    SetModified(player, LocalMoment(2013, 7, 7));
    const FileState version{"changed D2Gfx.dll", Modified(player)};
    const auto kept_name = [&](int variant) {
      return KeptName("D2Gfx.dll", version.modified, static_cast<std::int64_t>(version.bytes.size()), variant);
    };
    std::map<std::string, FileState> expected;
    fs::create_directories(f.mod / "backup" / "kept");
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const FileState there = c.names[i] == kVersion      ? version
                              : c.names[i] == kOtherBytes ? FileState{"CHANGED d2gfx.DLL", version.modified}
                                                          : FileState{"the player's own", version.modified};
      const fs::path file = f.mod / "backup" / "kept" / kept_name(static_cast<int>(i) + 1);
      WriteFile(file, there.bytes);
      SetModified(file, there.modified);
      expected[kept_name(static_cast<int>(i) + 1)] = there;
    }
    if (c.kept_as != 0) expected[kept_name(c.kept_as)] = version;
    const auto game_before = f.GameOnly();
    FakeSystem& fake = sandbox.sys;
    if (c.first_unreadable) {
      const std::string unreadable = ".\\backup\\kept\\" + kept_name(1);
      fake.fail_when = [unreadable](const Call& call) {
        return call.op == "FileOpenForReading" && call.path == unreadable;
      };
    }
    LogLines s(fake);
    const Preparation result = PrepareGameFolder(s);
    EXPECT_EQ(expected, KeptFiles(f)) << c.what;
    bool copied = false;
    for (const Call& copy : fake.CallsOf("CopyOver")) {
      if (copy.other.find("\\kept\\") != std::string::npos) copied = true;
    }
    EXPECT_EQ(c.copied, copied) << c.what;
    EXPECT_EQ(std::string(c.logged).empty(), !s.Has("kept name") && !s.Has("no free kept name")) << c.what;
    if (*c.logged != '\0') {
      EXPECT_TRUE(s.Has(c.logged)) << c.what;
    }
    if (c.kept_as != 0) {
      EXPECT_EQ(Preparation::kGoOn, result) << c.what;
      EXPECT_TRUE(fake.boxes.empty()) << c.what;
      EXPECT_FALSE(Exists(player)) << c.what;
    } else {
      // Nowhere to keep it whole: the player's file stays.
      EXPECT_EQ(Preparation::kEnd, result) << c.what;
      EXPECT_EQ(std::vector<std::string>{messages::kDeleteError}, fake.BoxTexts()) << c.what;
      EXPECT_EQ(ByLowerCaseName(game_before), ByLowerCaseName(f.GameOnly())) << c.what;
    }
  }
}

TEST_F(BackupTest, AKeptCopyThatCannotBeMadeIsLoggedWithWindowsReason) {
  // A path too long for this Windows, in Windows' own error number: the
  // file stays, and the log says which copy failed and why.
  MakeBackup();
  WriteFile(folder.Game("D2Gfx.dll"), "changed D2Gfx.dll");
  SetModified(folder.Game("D2Gfx.dll"), LocalMoment(2013, 7, 7));
  sys.fail_error = OsError{206, false};
  sys.fail_when = [](const Call& c) { return c.op == "CopyOver" && c.other.find("\\kept\\") != std::string::npos; };
  LogLines s(sys);
  EXPECT_EQ(Preparation::kEnd, PrepareGameFolder(s));
  EXPECT_EQ(std::vector<std::string>{messages::kDeleteError}, sys.BoxTexts());
  EXPECT_TRUE(Exists(folder.Game("D2Gfx.dll")));
  EXPECT_TRUE(s.Has("could not keep ..\\D2Gfx.dll as .\\backup\\kept\\D2Gfx 2013-07-07")) << s.lines.size();
  EXPECT_TRUE(s.Has("characters in full): error 206: ")) << s.lines.size();
}

TEST_F(BackupTest, AVersionThatCannotBeKeptIsNotRemoved) {
  // A changed member whose kept copy fails stops the switch-over before it
  // goes, and what was taken out comes back: the player's changed files from
  // their kept copies, not the backup's older ones.
  MakeBackup();
  folder.AddPlugins(true, false);
  WriteFile(folder.Backup("PlugY.dll"), "PlugY original");
  SetModified(folder.Backup("PlugY.dll"), LocalMoment(2011, 3, 3));
  for (const char* name : {"D2Gfx.dll", "Patch_D2.mpq"}) {
    WriteFile(folder.Game(name), std::string("changed ") + name);
    SetModified(folder.Game(name), LocalMoment(2013, 7, 7));
  }
  const auto before = folder.GameOnly();
  sys.fail_when = [](const Call& c) {
    return c.op == "CopyOver" && c.path == "..\\Patch_D2.mpq" &&
           c.other.find("\\kept\\") != std::string::npos;
  };
  EXPECT_EQ(Preparation::kEnd, PrepareGameFolder(sys));
  EXPECT_EQ(std::vector<std::string>{messages::kDeleteError}, sys.BoxTexts());
  EXPECT_EQ(ByLowerCaseName(before), ByLowerCaseName(folder.GameOnly()));
  EXPECT_EQ(1u, KeptFiles(folder).size());
  EXPECT_EQ("LoD D2Gfx.dll", ReadFile(folder.Backup("D2Gfx.dll")));
}

TEST_F(BackupTest, APluginThePresenceTestMissedIsNotDeleted) {
  folder.AddPlugins(true, true);
  sys.answers = {IDYES};
  sys.fail_when = [](const Call& call) { return call.op == "PathSize" && call.path == "..\\PlugY.dll"; };
  EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(sys));
  EXPECT_EQ("PlugY original", ReadFile(folder.Game("PlugY.dll")));
  EXPECT_FALSE(Exists(folder.Backup("PlugY.dll")));
  EXPECT_FALSE(Exists(folder.Game("D2Mod.dll")));
  EXPECT_EQ("D2Mod original", ReadFile(folder.Backup("D2mod.dll")));
}

TEST_F(BackupTest, EveryMemberOfAVersionTheBackupDoesNotHoldIsKeptTheFirstAndLastIncluded) {
  // The player patched all 21 files and answers No to the update: each one,
  // wherever it stands in the list, is kept before it leaves the game folder.
  MakeBackup();
  std::map<std::string, FileState> expected;
  for (const std::string& name : kGameFiles) {
    WriteFile(folder.Game(name), "patched " + name);
    SetModified(folder.Game(name), LocalMoment(2013, 7, 7));
    expected.insert(KeptAs(folder.Game(name), name == "Game.exe" ? "game.exe" : name));
  }
  sys.answers = {IDNO};
  EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(sys));
  EXPECT_EQ(1u, sys.boxes.size());
  EXPECT_EQ(expected, KeptFiles(folder));
  ExpectPrepared();
}

TEST_F(BackupTest, APutBackBringsBackOnlyThePluginsTheLaunchTookOut) {
  // PlugY is in the backup from an earlier launch, but the player has taken
  // it out of the game folder since. A switch-over that cannot finish puts
  // back D2Mod, which it took out, and must not add PlugY.
  MakeBackup();
  WriteFile(folder.Backup("PlugY.dll"), "PlugY original");
  SetModified(folder.Backup("PlugY.dll"), LocalMoment(2011, 3, 3));
  folder.AddPlugins(false, true);
  const auto before = folder.GameOnly();
  sys.fail_when = [](const Call& c) { return c.op == "RemoveFile" && c.path == "..\\D2Lang.dll"; };
  EXPECT_EQ(Preparation::kEnd, PrepareGameFolder(sys));
  EXPECT_EQ(std::vector<std::string>{messages::kDeleteError}, sys.BoxTexts());
  EXPECT_EQ(ByLowerCaseName(before), ByLowerCaseName(folder.GameOnly()));
}

TEST_F(BackupTest, AnEmptyFileTheBackupHoldsIsWholeThereAndNotKept) {
  // An empty file is held whole by a copy as any other: the same size (none)
  // and the same time.
  MakeBackup();
  for (const fs::path& file : {folder.Game("Fog.dll"), folder.Backup("Fog.dll")}) {
    WriteFile(file, "");
    SetModified(file, LodTime());
  }
  EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(sys));
  EXPECT_TRUE(sys.boxes.empty());
  EXPECT_TRUE(KeptFiles(folder).empty());
  ExpectPrepared();
}

TEST_F(BackupTest, AVersionWhoseTimeCannotBeReadIsNotKeptUnderAnotherNameNorRemoved) {
  // A kept copy is named after its version's time: without the time there is
  // no name to keep it under, so the file stays and the switch-over ends with
  // the originals back.
  MakeBackup();
  WriteFile(folder.Game("D2Gfx.dll"), "changed D2Gfx.dll");
  SetModified(folder.Game("D2Gfx.dll"), LocalMoment(2013, 7, 7));
  const auto before = folder.GameOnly();
  sys.fail_when = [](const Call& c) { return c.op == "ModifiedTime" && c.path == "..\\D2Gfx.dll"; };
  EXPECT_EQ(Preparation::kEnd, PrepareGameFolder(sys));
  EXPECT_EQ(std::vector<std::string>{messages::kDeleteError}, sys.BoxTexts());
  EXPECT_TRUE(KeptFiles(folder).empty());
  EXPECT_EQ(ByLowerCaseName(before), ByLowerCaseName(folder.GameOnly()));
}

}  // namespace
}  // namespace test
}  // namespace sv
