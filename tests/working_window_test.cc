// What the working window is told: each step of a launch that may take a
// while says what it does in plain words, the backup with a bar by bytes and
// the restore by files; a file another program holds is named while it is
// waited for; nothing is left on screen for the game. The double takes the
// window away before a box and a program start, as the platform does, and
// records it; the window's own timing is the platform's (its contract test).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/session.h"
#include "launcher/backup.h"
#include "launcher/game_file_sets.h"
#include "launcher/game_watch.h"
#include "launcher/launch_flow.h"
#include "launcher/messages.h"
#include "stashswitch/messages.h"
#include "stashswitch/stash_switch.h"
#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

using Kind = ProgressEvent::Kind;

std::string CopyName(int member) { return GameFileName(member, MemberForm::kCopyTarget); }

// The members in the order of a first backup: the game program last.
std::vector<int> BackupOrder() {
  std::vector<int> order;
  for (int i = 0; i < kGameFileSetSize; ++i) {
    if (i != kGameProgramIndex) order.push_back(i);
  }
  order.push_back(kGameProgramIndex);
  return order;
}

// The events that showed `line`.
std::vector<ProgressEvent> Showing(const FakeSystem& sys, const std::string& line) {
  std::vector<ProgressEvent> found;
  for (const ProgressEvent& event : sys.progress_events) {
    if (event.kind == Kind::kShow && event.progress.line == line) found.push_back(event);
  }
  return found;
}

// Where `line` first shows among the lines, or -1.
int Place(const std::vector<std::string>& lines, const std::string& line) {
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

class WorkingWindowTest : public LauncherTest {
 protected:
  WorkingWindowTest() {
    AddPlayerFiles();
    sys.decide = AnswerYes;
  }
};

TEST(WorkingWindowTitle, IsNeverABoxesAGamesOrACheatToolsTitle) {
  for (const std::string title : {messages::kWorkingTitle, stash::kWorkingTitle}) {
    EXPECT_FALSE(SameText(title, messages::kTitle)) << title;
    EXPECT_FALSE(SameText(title, stash::kTitle)) << title;
    EXPECT_EQ(std::string::npos, title.find("Diablo II")) << title;
    EXPECT_EQ(0, CountCheatMatches(title)) << title;
    for (const std::string tool : {"C3PO V", "Brask's Hack", "Quillmar's"}) {
      EXPECT_EQ(std::string::npos, title.find(tool)) << title;
    }
  }
}

// A first launch: each step in order, the backup file by file with its bar
// by bytes, the window away before the game starts (the launch takes it away
// itself, the platform's start would too late for a window the logic still
// says), and the restore file by file after the game.
TEST_F(WorkingWindowTest, AFirstLaunchSaysEachStepAndNothingIsLeftForTheGame) {
  RunLauncher(sys);
  ASSERT_EQ(1u, sys.starts.size());
  for (const ProgressEvent& event : sys.progress_events) {
    if (event.kind == Kind::kShow) {
      EXPECT_EQ(messages::kWorkingTitle, event.progress.title);
    }
  }

  const std::vector<std::string> lines = sys.ProgressLines();
  // Nobody else holds the installation: no wait to speak of.
  EXPECT_EQ(-1, Place(lines, messages::kWaitingForOtherLaunch));
  std::vector<std::string> expected_order = {messages::kGettingReady};
  const std::vector<int> order = BackupOrder();
  for (std::size_t k = 0; k < order.size(); ++k) {
    expected_order.push_back(messages::BackingUpOriginals(static_cast<int>(k + 1), kGameFileSetSize,
                                                          CopyName(order[k])));
  }
  for (const char* more : {messages::kSwitchingOver, messages::kBackingUpCharacters,
                           messages::kPuttingOriginalsBack}) {
    expected_order.push_back(more);
  }
  int last = -1;
  for (const std::string& line : expected_order) {
    const int at = Place(lines, line);
    EXPECT_GT(at, last) << line;
    last = std::max(last, at);
  }
  // The plug-ins get a line of their own.
  EXPECT_LT(Place(lines, messages::BackingUpOriginals(21, 21, "game.exe")),
            Place(lines, messages::BackingUpFile("PlugY.dll")));

  // The bar by bytes: from 0, each file's size further, to the whole.
  std::uint64_t total = 0;
  for (int member : order) {
    total += static_cast<std::uint64_t>(
        sys.real().PathSize(folder.Backup(CopyName(member)).string()));
  }
  std::uint64_t done = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::vector<ProgressEvent> shown = Showing(
        sys, messages::BackingUpOriginals(static_cast<int>(k + 1), kGameFileSetSize, CopyName(order[k])));
    ASSERT_EQ(1u, shown.size()) << k;
    EXPECT_EQ(total, shown[0].progress.total);
    EXPECT_EQ(done, shown[0].progress.done) << CopyName(order[k]);
    done += static_cast<std::uint64_t>(sys.real().PathSize(folder.Backup(CopyName(order[k])).string()));
  }
  EXPECT_EQ(total, done);

  // The restore by files: 0 to 20 of 21 as each goes back.
  std::vector<std::uint64_t> restore_done;
  for (const ProgressEvent& event : Showing(sys, messages::kPuttingOriginalsBack)) {
    EXPECT_EQ(static_cast<std::uint64_t>(kGameFileSetSize), event.progress.total);
    restore_done.push_back(event.progress.done);
  }
  std::vector<std::uint64_t> each;
  for (int i = 0; i < kGameFileSetSize; ++i) each.push_back(static_cast<std::uint64_t>(i));
  each.insert(each.begin(), 0);  // before the plug-ins and the item ratio
  EXPECT_EQ(each, restore_done);

  // Taken away by the launch itself right before the game starts, and said
  // again only after the game.
  auto start = std::find_if(sys.progress_events.begin(), sys.progress_events.end(),
                            [](const ProgressEvent& event) { return event.kind == Kind::kStart; });
  ASSERT_NE(sys.progress_events.end(), start);
  ASSERT_NE(sys.progress_events.begin(), start);
  EXPECT_EQ(Kind::kHide, (start - 1)->kind);
  EXPECT_EQ(Kind::kHide, sys.progress_events.back().kind);
  EXPECT_FALSE(sys.WorkingWindowVisible());
}

// A file held by another program is named while the launch waits for it,
// then the step's own line comes back: a delete retried by the retrying
// layer, and a copy ridden over inside the platform's copy.
TEST_F(WorkingWindowTest, AHeldFileIsNamedWhileItIsWaitedFor) {
  struct Case {
    const char* op;
    std::string file;
    std::string line_after;
  };
  const std::vector<int> order = BackupOrder();
  const int patch = static_cast<int>(
      std::find_if(order.begin(), order.end(), [](int m) { return CopyName(m) == "Patch_D2.mpq"; }) -
      order.begin());
  const Case cases[] = {
      {"RemoveFile", "D2Client.dll", messages::kSwitchingOver},
      {"CopyOver", "Patch_D2.mpq", messages::BackingUpOriginals(patch + 1, 21, "Patch_D2.mpq")},
  };
  for (const Case& c : cases) {
    SandboxInstallation install;
    install.AddPlayerFiles();
    FakeSystem& fake = install.sys;
    fake.decide = AnswerYes;
    const std::string op = c.op, file = c.file;
    fake.held.push_back(HeldFile{[op, file](const Call& call) {
                                   const std::string& path = op == "CopyOver" ? call.other : call.path;
                                   return call.op == op && path.size() >= file.size() &&
                                          path.compare(path.size() - file.size(), file.size(), file) == 0 &&
                                          path.rfind("..\\", 0) != 0;
                                 },
                                 6});
    if (op == "RemoveFile") {
      fake.held.back().matches = [file](const Call& call) {
        return call.op == "RemoveFile" && call.path == "..\\" + file;
      };
    }
    Session retrying(fake, nullptr);
    RunLauncher(retrying);
    ASSERT_EQ(1u, fake.starts.size()) << c.file;
    const std::vector<std::string> lines = fake.ProgressLines();
    const int held = Place(lines, messages::WaitingForHeldFile(c.file));
    ASSERT_GE(held, 1) << c.file;
    EXPECT_EQ(c.line_after, lines[static_cast<std::size_t>(held) - 1]) << c.file;
    ASSERT_LT(static_cast<std::size_t>(held) + 1, lines.size());
    EXPECT_EQ(c.line_after, lines[static_cast<std::size_t>(held) + 1]) << c.file;
    // While held, the bar moves on its own: how long a hold lasts is not known.
    const ProgressEvent held_event = Showing(fake, messages::WaitingForHeldFile(c.file)).front();
    EXPECT_EQ(0u, held_event.progress.total);
    EXPECT_EQ(messages::kWorkingTitle, held_event.progress.title);
  }
}

// The restore ends with the window away before its message, and a restore
// put off for a window that stays says nothing at all.
TEST_F(WorkingWindowTest, TheRestoreIsGoneBeforeItsMessage) {
  RunLauncher(sys);
  FakeSystem next = System();
  next.decide = AnswerYes;
  // Two files of the backup cannot go back: their copies fail.
  next.fail_when = [](const Call& call) {
    return call.op == "CopyOver" && (call.other == "..\\D2Game.dll" || call.other == "..\\D2Net.dll");
  };
  RunLauncher(next);
  ASSERT_FALSE(next.boxes.empty());
  EXPECT_EQ(messages::RestoreCopyError(2), next.boxes.back().text);
  // The last thing said before the box was the restore's, and it was taken
  // away by the restore itself.
  auto box = std::find_if(next.progress_events.rbegin(), next.progress_events.rend(),
                          [](const ProgressEvent& event) { return event.kind == Kind::kBox; });
  ASSERT_NE(next.progress_events.rend(), box);
  EXPECT_EQ(Kind::kHide, (box + 1)->kind);
  EXPECT_EQ(messages::kPuttingOriginalsBack, (box + 2)->progress.line);
}

// The restore as a launch calls it after its game, on the double itself and
// on the retrying layer (which says the work's line again after a box that
// came while the window showed): the restore takes its window away before
// its message, and nothing of it comes back once the message is answered.
TEST(WorkingWindowAtTheRestoresMessage, TheRestoreTakesItsWindowAwayItselfAndForGood) {
  for (bool layered : {false, true}) {
    SandboxInstallation install;
    install.sys.decide = AnswerYes;
    ASSERT_EQ(Preparation::kGoOn, PrepareGameFolder(install.sys)) << layered;
    FakeSystem fake = install.System();
    fake.fail_when = [](const Call& call) { return call.op == "CopyOver" && call.other == "..\\D2Game.dll"; };
    if (layered) {
      Session retrying(fake, nullptr);
      EXPECT_EQ(1, RestoreAfterGame(retrying));
    } else {
      EXPECT_EQ(1, RestoreAfterGame(fake));
    }
    ASSERT_EQ(std::vector<std::string>{messages::RestoreCopyError(1)}, fake.BoxTexts()) << layered;
    auto box = std::find_if(fake.progress_events.begin(), fake.progress_events.end(),
                            [](const ProgressEvent& event) { return event.kind == Kind::kBox; });
    ASSERT_GE(box - fake.progress_events.begin(), 2) << layered;
    EXPECT_TRUE((box - 1)->kind == Kind::kHide) << layered << ": the window was left for the box to take away";
    EXPECT_EQ(messages::kPuttingOriginalsBack, (box - 2)->progress.line) << layered;
    EXPECT_EQ(0, fake.progress_events.end() - (box + 1)) << layered << ": the window was told more after the box";
    EXPECT_FALSE(fake.WorkingWindowVisible()) << layered;
  }
}

// Before each copy into the backup, the bar says that member's number of
// the count and its name, with the bytes of the members copied before it
// done: a first backup (the whole set, the game program last), and a backup
// completed around the mod's own program (left in the game folder by a
// launch whose restore did not run, after the backup lost members), which
// copies only the members the backup lacks.
TEST(WorkingWindowInTheBackup, EachCopyIsAnnouncedWithItsNumberItsNameAndTheBytesBeforeIt) {
  struct Case {
    const char* what;
    std::vector<std::string> lost_from_backup;  // none: there is no backup yet
  } cases[] = {
      {"a first backup", {}},
      {"a backup completed around the mod's program", {"D2Client.dll", "Storm.dll", "Patch_D2.mpq"}},
  };
  for (const Case& c : cases) {
    SandboxInstallation install;
    GameFolder& f = install.folder;
    FakeSystem& fake = install.sys;
    fake.decide = AnswerYes;
    std::vector<int> copied = BackupOrder();
    if (!c.lost_from_backup.empty()) {
      f.BackUpAsAnEarlierLaunchDid();
      copied.clear();
      for (int i = 0; i < kGameFileSetSize; ++i) {
        const auto& lost = c.lost_from_backup;
        if (std::find(lost.begin(), lost.end(), CopyName(i)) != lost.end()) copied.push_back(i);
      }
      for (const std::string& name : c.lost_from_backup) fs::remove(f.Backup(name));
      fs::remove(f.Game("Game.exe"));
      fs::copy_file(f.Mod("game.exe"), f.Game("game.exe"));
      SetModified(f.Game("game.exe"), Modified(f.Mod("game.exe")));
    }
    // What the window says, as "line, done of total bytes".
    const auto said = [](const std::string& line, std::uint64_t done, std::uint64_t total) {
      return line + ", " + std::to_string(done) + " of " + std::to_string(total) + " bytes";
    };
    const auto size_of = [&fake](int member) {
      return static_cast<std::uint64_t>(
          fake.real().PathSize("..\\" + std::string(GameFileName(member, MemberForm::kLookUp))));
    };
    std::uint64_t total = 0;
    for (int member : copied) total += size_of(member);
    std::vector<std::string> expected;
    std::uint64_t done = 0;
    for (std::size_t k = 0; k < copied.size(); ++k) {
      const std::string line =
          messages::BackingUpOriginals(static_cast<int>(k + 1), static_cast<int>(copied.size()), CopyName(copied[k]));
      expected.push_back(said(line, done, total));
      done += size_of(copied[k]);
    }
    // What the window said last as each member's copy into the backup began.
    std::vector<std::string> at_copies;
    fake.on_call = [&](const Call& call) {
      if (call.op != "CopyOver") return;
      for (int member : copied) {
        if (call.other != ".\\backup\\" + CopyName(member)) continue;
        if (fake.progress_events.empty() || fake.progress_events.back().kind != Kind::kShow) {
          at_copies.push_back("nothing shown");
          continue;
        }
        const Progress& last = fake.progress_events.back().progress;
        at_copies.push_back(said(last.line, last.done, last.total));
      }
    };
    EXPECT_EQ(Preparation::kGoOn, PrepareGameFolder(fake)) << c.what;
    EXPECT_EQ(expected, at_copies) << c.what;
  }
}

// Beside a scanner that holds every file the launch writes, the launch
// waits on holds again and again, before its boxes and after them, and after
// the game; whatever it waits on, the player is never left with nothing on
// screen for longer than the window's delay while the work goes on.
TEST(WorkingWindowBesideAScanner, ThePlayerNeverSeesNothingForLongerThanTheDelay) {
  struct Case {
    std::uint32_t hold_ms;
    bool repeat;
  };
  for (const Case& c : {Case{300, false}, Case{800, false}, Case{800, true}, Case{2000, true}}) {
    const std::string what = std::to_string(c.hold_ms) + " ms, " + (c.repeat ? "repeat" : "first");
    SandboxInstallation install;
    install.AddPlayerFiles();
    if (c.repeat) {
      FakeSystem first = install.System();
      first.decide = AnswerYes;
      RunLauncher(first);
      ASSERT_EQ(1u, first.starts.size()) << what;
    }
    FakeSystem fake = install.System();
    fake.decide = AnswerYes;
    fake.scanner_hold_ms = c.hold_ms;
    Session retrying(fake, nullptr);
    RunLauncher(retrying);
    ASSERT_EQ(1u, fake.starts.size()) << what;
    EXPECT_GT(fake.PausedMs(), 2u * kProgressDelayMs) << what;
    EXPECT_LE(fake.longest_unseen_ms, kProgressDelayMs) << what << ": after " << fake.longest_unseen_after;
    EXPECT_FALSE(fake.WorkingWindowVisible()) << what;
  }
}

// A box takes the window away; the work under way goes on after it, and its
// line comes back at once, so that a file held after the save backups'
// notice is named while it is waited for.
TEST_F(WorkingWindowTest, TheWorkUnderWaySaysItsLineAgainAfterABox) {
  sys.held.push_back(HeldFile{[](const Call& call) {
                                return call.op == "MovePath" && call.path.find("Hero.d2s.new") != std::string::npos;
                              },
                              12});
  Session retrying(sys, nullptr);
  RunLauncher(retrying);
  ASSERT_EQ(1u, sys.starts.size());
  ASSERT_NE(sys.BoxTexts().end(),
            std::find(sys.BoxTexts().begin(), sys.BoxTexts().end(), messages::kSaveBackupNotice));
  auto box = std::find_if(sys.progress_events.begin(), sys.progress_events.end(),
                          [](const ProgressEvent& event) { return event.kind == Kind::kBox; });
  for (auto it = box; it != sys.progress_events.end(); ++it) {
    if (it->kind != Kind::kBox) continue;
    ASSERT_NE(sys.progress_events.end(), it + 1);
    EXPECT_EQ(Kind::kShow, (it + 1)->kind);
    EXPECT_EQ(it->at_ms, (it + 1)->at_ms);
  }
  const std::vector<std::string> lines = sys.ProgressLines();
  const int held = Place(lines, messages::WaitingForHeldFile("Hero.d2s.new"));
  ASSERT_GE(held, 1);
  EXPECT_EQ(messages::kBackingUpCharacters, lines[static_cast<std::size_t>(held) - 1]);
}

// A copy whose source another program holds (a sync tool reading a save
// just written) names the source while it waits, not the copy's target, the
// waiting copy beside the save backups: ridden over inside the platform's
// copy and retried whole by the retrying layer alike.
TEST(WorkingWindowHeldSource, AHeldSourceIsNamedAsTheSource) {
  for (bool inside : {false, true}) {
    SandboxInstallation install;
    install.AddPlayerFiles();
    FakeSystem& fake = install.sys;
    fake.decide = AnswerYes;
    fake.copy_retries_inside = inside;
    HeldFile hold{[](const Call& call) { return call.op == "CopyOver" && call.path == ".\\save\\Hero.d2s"; }, 6};
    hold.holds_source = true;
    fake.held.push_back(hold);
    Session retrying(fake, nullptr);
    RunLauncher(retrying);
    ASSERT_EQ(1u, fake.starts.size()) << inside;
    ASSERT_EQ(6, fake.held.back().met) << inside;
    const std::vector<std::string> lines = fake.ProgressLines();
    EXPECT_EQ(-1, Place(lines, messages::WaitingForHeldFile("Hero.d2s.new"))) << inside;
    const int held = Place(lines, messages::WaitingForHeldFile("Hero.d2s"));
    EXPECT_GE(held, 1) << inside;
    if (held >= 1) {
      EXPECT_EQ(messages::kBackingUpCharacters, lines[static_cast<std::size_t>(held) - 1]) << inside;
    }
  }
}

// The stash switcher's renames come after its question. A stash the game
// has just saved, held by a scanner for about two seconds, is waited for
// right after the answer Yes: the player must not be left that long with
// nothing on screen, and the file is named while it is waited for.
TEST(WorkingWindowBesideAScanner, TheStashSwitchNamesAStashHeldAfterItsQuestion) {
  SandboxInstallation install;
  WriteFile(install.folder.mod / "save" / "_LOD_SharedStashSave.sss", "stash P");
  FakeSystem fake(install.folder.mod.string());
  fake.answers = {IDYES};
  fake.held.push_back(HeldFile{[](const Call& call) {
                                 return call.op == "MovePath" &&
                                        call.path.find("_LOD_SharedStashSave.sss") != std::string::npos;
                               },
                               12});
  Session retrying(fake, nullptr);
  RunStashSwitch(retrying);
  ASSERT_EQ(std::vector<std::string>{stash::kSecondarySelected}, fake.BoxTexts());
  ASSERT_TRUE(Exists(install.folder.mod / "save" / "_LOD_SharedStashSave_1.sss"));
  EXPECT_GT(fake.PausedMs(), kProgressDelayMs);
  EXPECT_LE(fake.longest_unseen_ms, kProgressDelayMs) << "after " << fake.longest_unseen_after;
  const std::vector<std::string> lines = fake.ProgressLines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   stash::WaitingForHeldFile("_LOD_SharedStashSave.sss")));
  EXPECT_FALSE(fake.WorkingWindowVisible());
}

}  // namespace
}  // namespace test
}  // namespace sv
