#include "stashswitch/stash_switch.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "stashswitch/messages.h"
#include "tests/launcher_fixture.h"

namespace sv {
namespace test {
namespace {

// The stash files of a mod folder by role: "S" the active stash, "1" and "2"
// the kept-aside ones. A value of "/" stands for a folder of that name.
using Stashes = std::map<std::string, std::string>;

const std::map<std::string, std::string> kFileOf = {{"S", "_LOD_SharedStashSave.sss"},
                                                    {"1", "_LOD_SharedStashSave_1.sss"},
                                                    {"2", "_LOD_SharedStashSave_2.sss"}};

// The stashes in the save folder of a sandbox installation's mod folder.
class StashFolder : public SandboxInstallation {
 public:
  explicit StashFolder(const Stashes& stashes, bool save_folder = true) {
    if (!save_folder) fs::remove_all(save());
    for (const auto& [role, bytes] : stashes) {
      if (bytes == "/") {
        fs::create_directories(save() / kFileOf.at(role));
      } else {
        WriteFile(save() / kFileOf.at(role), bytes);
      }
    }
  }
  fs::path save() const { return folder.mod / "save"; }
  std::string root() const { return folder.mod.string(); }
  Stashes Now() const {
    Stashes now;
    for (const auto& [role, name] : kFileOf) {
      fs::path path = save() / name;
      if (fs::is_directory(path)) now[role] = "/";
      else if (Exists(path)) now[role] = ReadFile(path);
    }
    return now;
  }
  // Every stash's bytes, wherever it lies now; names other than the three
  // roles would show a stash gone astray.
  std::vector<std::string> AllStashBytes() const {
    std::vector<std::string> all;
    if (!Exists(save())) return all;
    for (const auto& entry : fs::directory_iterator(save())) {
      if (entry.is_regular_file()) all.push_back(ReadFile(entry.path()));
    }
    std::sort(all.begin(), all.end());
    return all;
  }
};

std::vector<std::string> Sorted(const Stashes& stashes) {
  std::vector<std::string> all;
  for (const auto& [role, bytes] : stashes) {
    if (bytes != "/") all.push_back(bytes);
  }
  std::sort(all.begin(), all.end());
  return all;
}

TEST(StashSwitch, EachStartingStateAsksItsQuestionAndSwitchesOnYes) {
  using namespace stash;
  struct Case {
    const char* what;
    Stashes start;
    const char* question;  // nullptr: nothing shown
    Stashes after_yes;
    bool yes_fails;        // the rename-failed message follows the Yes
    bool save_folder = true;
  } cases[] = {
      {"no stash at all", {}, kSecondarySelected, {}, true},
      {"no save folder", {}, kSecondarySelected, {}, true, false},
      {"active only", {{"S", "stash P"}}, kSecondarySelected, {{"1", "stash P"}}, false},
      {"active only, empty", {{"S", ""}}, kSecondarySelected, {{"1", ""}}, false},
      {"_1 only", {{"1", "stash S"}}, kPrimarySelected, {{"S", "stash S"}}, false},
      {"_1 and the active stash", {{"S", "stash P"}, {"1", "stash S"}}, kPrimarySelected,
       {{"S", "stash S"}, {"2", "stash P"}}, false},
      {"_1 and an empty active file", {{"S", ""}, {"1", "stash S"}}, kPrimarySelected,
       {{"S", ""}, {"1", "stash S"}}, true},
      {"_1 and an active folder", {{"S", "/"}, {"1", "stash S"}}, kPrimarySelected,
       {{"S", "/"}, {"1", "stash S"}}, true},
      {"_2 only", {{"2", "stash P"}}, kSecondarySelected, {{"2", "stash P"}}, true},
      {"_2 and the active stash", {{"S", "stash S"}, {"2", "stash P"}}, kSecondarySelected,
       {{"S", "stash P"}, {"1", "stash S"}}, false},
      {"_2 and an empty _1 in the way", {{"S", "stash S"}, {"1", ""}, {"2", "stash P"}},
       kSecondarySelected, {{"S", "stash S"}, {"1", ""}, {"2", "stash P"}}, true},
      {"empty _1 only", {{"S", "stash"}, {"1", ""}}, nullptr, {{"S", "stash"}, {"1", ""}}, false},
      {"both kept empty", {{"1", ""}, {"2", ""}}, nullptr, {{"1", ""}, {"2", ""}}, false},
      {"a folder named like _1", {{"S", "stash"}, {"1", "/"}}, kSecondarySelected,
       {{"S", "stash"}, {"1", "/"}}, true},
      {"both kept", {{"S", "x"}, {"1", "stash S"}, {"2", "stash P"}}, kBothKept,
       {{"S", "x"}, {"1", "stash S"}, {"2", "stash P"}}, false},
      // A stash of one byte is a stash: no size above 0 is too small to count.
      {"one-byte _1 only", {{"1", "s"}}, kPrimarySelected, {{"S", "s"}}, false},
      {"one-byte _1 and a one-byte active stash", {{"S", "p"}, {"1", "s"}}, kPrimarySelected,
       {{"S", "s"}, {"2", "p"}}, false},
      {"one-byte _2 and a one-byte active stash", {{"S", "s"}, {"2", "p"}}, kSecondarySelected,
       {{"S", "p"}, {"1", "s"}}, false},
      {"both kept, one byte each", {{"S", "x"}, {"1", "s"}, {"2", "p"}}, kBothKept,
       {{"S", "x"}, {"1", "s"}, {"2", "p"}}, false},
  };
  for (const Case& c : cases) {
    for (int answer : {IDYES, IDNO}) {
      StashFolder folder(c.start, c.save_folder);
      FakeSystem sys(folder.root());
      sys.answers = {answer};
      RunStashSwitch(sys);
      std::string what = std::string(c.what) + (answer == IDYES ? ", Yes" : ", No");
      std::vector<std::string> expected;
      if (c.question) expected.push_back(c.question);
      const bool asked = c.question && std::string(c.question) != kBothKept;
      if (asked && answer == IDYES && c.yes_fails) expected.push_back(kRenameFailed);
      EXPECT_EQ(expected, sys.BoxTexts()) << what;
      for (const Box& box : sys.boxes) {
        EXPECT_EQ(kTitle, box.title) << what;
        EXPECT_EQ(box.text == kPrimarySelected || box.text == kSecondarySelected ? MB_YESNO : MB_OK,
                  box.buttons)
            << what;
      }
      EXPECT_EQ(asked && answer == IDYES ? c.after_yes : c.start, folder.Now()) << what;
      // No stash is ever lost, copied or changed.
      EXPECT_EQ(Sorted(c.start), folder.AllStashBytes()) << what;
    }
  }
}

TEST(StashSwitch, SwitchingBackAndForthKeepsBothStashes) {
  StashFolder folder(Stashes{{"S", "stash P"}});
  const char* expected_questions[] = {stash::kSecondarySelected, stash::kPrimarySelected,
                                      stash::kSecondarySelected, stash::kPrimarySelected};
  // The first switch parks the stash in use as the secondary one; the primary
  // has no file until the game writes one.
  for (const char* question : expected_questions) {
    FakeSystem sys(folder.root());
    sys.answers = {IDYES};
    RunStashSwitch(sys);
    EXPECT_EQ(std::vector<std::string>{question}, sys.BoxTexts());
    if (!Exists(folder.save() / kFileOf.at("S"))) WriteFile(folder.save() / kFileOf.at("S"), "stash new");
  }
  EXPECT_EQ((Stashes{{"S", "stash P"}, {"2", "stash new"}}), folder.Now());
}

TEST(StashSwitch, AnEmptyStashParkedAsideSelectsNothingNextTime) {
  StashFolder folder(Stashes{{"S", ""}});
  FakeSystem first(folder.root());
  first.answers = {IDYES};
  RunStashSwitch(first);
  FakeSystem second(folder.root());
  RunStashSwitch(second);
  EXPECT_TRUE(second.boxes.empty());
  EXPECT_EQ((Stashes{{"1", ""}}), folder.Now());
}

TEST(StashSwitch, ASecondMoveThatFailsLeavesBothStashesKept) {
  StashFolder folder(Stashes{{"S", "stash S"}, {"2", "stash P"}});
  FakeSystem sys(folder.root());
  sys.answers = {IDYES};
  sys.fail_when = [](const Call& call) {
    return call.op == "MovePath" && call.path == stash::kPrimary;
  };
  RunStashSwitch(sys);
  EXPECT_EQ((std::vector<std::string>{stash::kSecondarySelected, stash::kRenameFailed}), sys.BoxTexts());
  EXPECT_EQ((Stashes{{"1", "stash S"}, {"2", "stash P"}}), folder.Now());
  FakeSystem next(folder.root());
  RunStashSwitch(next);
  EXPECT_EQ(std::vector<std::string>{stash::kBothKept}, next.BoxTexts());
}

TEST(StashSwitch, OnlyAVisibleWindowTitledExactlyDiabloIIRefuses) {
  struct Case {
    FakeWindow window;
    bool refuses;
  } cases[] = {
      {{"Diablo II"}, true},
      {{"Diablo II - Lord of Destruction"}, false},
      {{"diablo ii"}, false},
      {{"Diablo II ", true, false}, false},
      {{"Diablo II", false, false}, false},
      {{"Diablo II", true, true}, false},
  };
  for (const Case& c : cases) {
    StashFolder folder(Stashes{{"S", "stash P"}});
    FakeSystem sys(folder.root());
    sys.windows = {{"Explorer"}, c.window};
    sys.answers = {IDYES};
    RunStashSwitch(sys);
    if (c.refuses) {
      EXPECT_EQ(std::vector<std::string>{stash::kGameRunning}, sys.BoxTexts()) << c.window.title;
      EXPECT_EQ(MB_OK, sys.boxes[0].buttons);
      EXPECT_EQ((Stashes{{"S", "stash P"}}), folder.Now());
      EXPECT_TRUE(sys.CallsOf("PathSize").empty());
    } else {
      EXPECT_EQ(std::vector<std::string>{stash::kSecondarySelected}, sys.BoxTexts()) << c.window.title;
    }
  }
}

// A game of the installation without a window refuses as a window does: one
// still loading, one closing while it writes the saves, the real game of a
// loader, and another account's game on this PC. Under the lock the look is
// made again: a game seen only once the question was answered refuses too.
TEST(StashSwitch, AGameKnownOnlyByItsProcessRefuses) {
  struct Case {
    const char* what;
    bool before_question;  // runs already at the first look, or only after the answer
    std::function<void(ProgramWorld&)> runs;
  } cases[] = {
      {"a game loading or closing", true, [](ProgramWorld& w) { w.stray_game = true; }},
      {"another account's game", true, [](ProgramWorld& w) { w.other_account_game = true; }},
      {"a game started while the question was open", false,
       [](ProgramWorld& w) { w.game_running[1] = w.game_program_running[1] = true; }},
  };
  for (const Case& c : cases) {
    StashFolder folder(Stashes{{"S", "stash P"}});
    FakeSystem sys(folder.root());
    ASSERT_GE(sys.PathSize("..\\game.exe"), 0) << "the game folder's game program";
    if (c.before_question) c.runs(*sys.world);
    sys.decide = [&](const std::string&, int) {
      c.runs(*sys.world);
      return IDYES;
    };
    RunStashSwitch(sys);
    const std::vector<std::string> expected =
        c.before_question ? std::vector<std::string>{stash::kGameRunning}
                          : std::vector<std::string>{stash::kSecondarySelected, stash::kGameRunning};
    EXPECT_EQ(expected, sys.BoxTexts()) << c.what;
    EXPECT_EQ((Stashes{{"S", "stash P"}}), folder.Now()) << c.what;
    EXPECT_TRUE(sys.CallsOf("MovePath").empty()) << c.what;
  }
}

// The question waits for the player without the installation's lock; under
// the lock the check is made again before any rename: a game started while
// the question was open refuses, and stash files switched meanwhile (by
// another switcher) are asked about again. The renames are the only work
// under the lock.
TEST(StashSwitch, WhatChangedWhileTheQuestionWasOpenIsCheckedAgainUnderTheLock) {
  struct Case {
    const char* what;
    bool game_starts;
    std::vector<std::string> boxes;
    Stashes after;
  } cases[] = {
      {"a game started", true, {stash::kPrimarySelected, stash::kGameRunning},
       {{"S", "stash P"}, {"1", "stash S"}}},
      {"switched meanwhile", false, {stash::kPrimarySelected, stash::kSecondarySelected},
       {{"S", "stash P"}, {"1", "stash S"}}},
  };
  for (const Case& c : cases) {
    StashFolder folder(Stashes{{"S", "stash P"}, {"1", "stash S"}});
    FakeSystem sys(folder.root());
    int asked = 0;
    sys.decide = [&](const std::string&, int) {
      if (asked++ == 0) {
        if (c.game_starts) {
          sys.windows = {{"Diablo II"}};
        } else {
          fs::rename(folder.save() / kFileOf.at("S"), folder.save() / kFileOf.at("2"));
          fs::rename(folder.save() / kFileOf.at("1"), folder.save() / kFileOf.at("S"));
        }
      }
      return IDYES;
    };
    RunStashSwitch(sys);
    EXPECT_EQ(c.boxes, sys.BoxTexts()) << c.what;
    EXPECT_EQ(c.after, folder.Now()) << c.what;
    EXPECT_EQ(-1, sys.world->holder()) << c.what;
    for (const Call& call : sys.CallsOf("MovePath")) {
      EXPECT_FALSE(c.game_starts) << call.path;
    }
  }
}

// A lock the platform refuses is neither a running game nor a switch: after
// the question, the player is told so, and nothing is moved.
TEST(StashSwitch, ALockThePlatformRefusesSaysSoAndSwitchesNothing) {
  StashFolder folder(Stashes{{"S", "stash P"}});
  FakeSystem sys(folder.root());
  sys.lock_refused_from = 1;
  sys.answers = {IDYES};
  RunStashSwitch(sys);
  ASSERT_EQ((std::vector<std::string>{stash::kSecondarySelected, stash::kLockRefused}), sys.BoxTexts());
  EXPECT_EQ(MB_OK, sys.boxes[1].buttons);
  EXPECT_TRUE(sys.CallsOf("MovePath").empty());
  EXPECT_EQ((Stashes{{"S", "stash P"}}), folder.Now());
}

// The one place the switcher's texts are written out beside its table.
TEST(StashMessageTable, EveryTextOfTheSwitcherByteForByte) {
  using namespace stash;
  EXPECT_STREQ("SV 3.00 R", kTitle);
  EXPECT_STREQ("SV or LoD is running.\rPlease quit it before switching the stash.", kGameRunning);
  EXPECT_STREQ("Secondary Shared Stash is selected.\rSwitch to Primary Shared Stash?", kSecondarySelected);
  EXPECT_STREQ("Primary Shared Stash is selected.\rSwitch to Secondary Shared Stash?", kPrimarySelected);
  EXPECT_STREQ("Backup files of both shared stashes exist.\rPlease rename them manually.", kBothKept);
  EXPECT_STREQ("File copy error.", kRenameFailed);
  EXPECT_STREQ("SV 3.00 R stash switcher", kWorkingTitle);
  EXPECT_STREQ("Waiting for a launch of SV 3.00 R to finish", kWaitingForLaunch);
  EXPECT_STREQ("Switching the shared stash", kSwitching);
  EXPECT_EQ("Waiting for _LOD_SharedStashSave.sss: another program is using it",
            WaitingForHeldFile("_LOD_SharedStashSave.sss"));
  EXPECT_STREQ("Windows refused the lock that lets only one SV program\r"
               "at a time change the Diablo II folder.\r\r"
               "The stash was not switched. Please try again,\r"
               "or restart Windows if this keeps happening.",
               kLockRefused);
  EXPECT_STREQ("Another SV 3.00 R program was still busy\r"
               "with this Diablo II folder after a minute.\r"
               "The stash was not switched.\r\r"
               "If a box of SV 3.00 R is open, answer it;\r"
               "else wait until it is done. Then try again.",
               kOtherProgramBusy);
}

}  // namespace
}  // namespace test
}  // namespace sv
