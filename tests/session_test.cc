// The retrying layer and the launch log, over the test double: what is
// retried and how long, that an operation done at once costs no extra call,
// and what the log holds.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/held_retry.h"
#include "common/launch_log.h"
#include "common/session.h"
#include "tests/fake_system.h"
#include "tests/sandbox.h"

namespace sv {
namespace test {
namespace {

class RetryingTest : public ::testing::Test {
 protected:
  RetryingTest() : sys(temp.path().string()) {
    WriteFile(temp.path() / "a.txt", "a");
    WriteFile(temp.path() / "b.txt", "b");
  }
  std::string Log() {
    return Exists(temp.path() / "launcher.log") ? ReadFile(temp.path() / "launcher.log") : "";
  }
  TempFolder temp;
  FakeSystem sys;
};

// Each retried operation, made through a system, answering its success.
struct Operation {
  const char* op;
  std::function<bool(System&)> run;
};

const Operation kOperations[] = {
    {"CopyOver", [](System& s) { return s.CopyOver("a.txt", "c.txt"); }},
    {"MovePath", [](System& s) { return s.MovePath("b.txt", "d.txt"); }},
    {"RemoveFile", [](System& s) { return s.RemoveFile("a.txt"); }},
    {"ClearReadOnly", [](System& s) { return s.ClearReadOnly("a.txt"); }},
    {"FileOpenForUpdate",
     [](System& s) {
       OsHandle file = s.FileOpenForUpdate("a.txt");
       if (file == kNoHandle) return false;
       s.FileClose(file);
       return true;
     }},
    {"FileDateStamp", [](System& s) { return s.FileDateStamp("a.txt") != "01/01/1601"; }},
};

TEST_F(RetryingTest, AnOperationDoneAtOnceMakesTheSameCallsAndLogsNothing) {
  for (const Operation& operation : kOperations) {
    TempFolder other;
    WriteFile(other.path() / "a.txt", "a");
    WriteFile(other.path() / "b.txt", "b");
    FakeSystem plain(other.path().string());
    ASSERT_TRUE(operation.run(plain)) << operation.op;

    sys.calls.clear();
    WriteFile(temp.path() / "a.txt", "a");
    WriteFile(temp.path() / "b.txt", "b");
    fs::remove(temp.path() / "d.txt");
    LaunchLog log(sys, "launcher.log");
    sys.calls.clear();
    Session retrying(sys, &log);
    ASSERT_TRUE(operation.run(retrying)) << operation.op;
    ASSERT_EQ(plain.calls.size(), sys.calls.size()) << operation.op;
    for (std::size_t i = 0; i < plain.calls.size(); ++i) EXPECT_EQ(plain.calls[i].op, sys.calls[i].op);
    EXPECT_EQ(0u, retrying.LastError().code);
    EXPECT_TRUE(sys.pauses.empty());
    EXPECT_EQ("", Log()) << operation.op;
  }
}

// Waits of 25, 50, ... 275 ms, then 275 ms each, as long as a launch's
// futile allowance (5 s) lets one operation wait: 4,950 ms in 23 waits.
TEST_F(RetryingTest, OnlyAHeldFileIsTriedAgainWithGrowingWaitsUpToTheBound) {
  struct Case {
    const char* what;
    OsError error;
    int attempts;
    bool succeeds;
    int calls;
    std::uint32_t waited;
  };
  const Case cases[] = {
      {"not held", {kErrorAccessDenied, false}, 1, false, 1, 0},
      {"held once", {kErrorSharingViolation, true}, 1, true, 2, 25},
      {"lock held thrice", {kErrorLockViolation, true}, 3, true, 4, 25 + 50 + 75},
      {"held past the growing waits", {kErrorSharingViolation, true}, 13, true, 14, 1650 + 275 + 275},
      {"held to the last try", {kErrorSharingViolation, true}, 23, true, 24, 4950},
      {"held past the bound", {kErrorSharingViolation, true}, 24, false, 24, 4950},
  };
  for (const Operation& operation : kOperations) {
    for (const Case& c : cases) {
      TempFolder other;
      WriteFile(other.path() / "a.txt", "a");
      WriteFile(other.path() / "b.txt", "b");
      FakeSystem fake(other.path().string());
      fake.copy_retries_inside = false;
      fake.held.push_back(HeldFile{[&](const Call& call) { return call.op == operation.op; },
                                   c.attempts, c.error});
      Session retrying(fake, nullptr);
      const std::string where = std::string(operation.op) + ", " + c.what;
      EXPECT_EQ(c.succeeds, operation.run(retrying)) << where;
      EXPECT_EQ(static_cast<std::size_t>(c.calls), fake.CallsOf(operation.op).size()) << where;
      EXPECT_EQ(c.waited, fake.PausedMs()) << where;
      EXPECT_EQ(c.succeeds ? 0u : c.error.code, retrying.LastError().code) << where;
    }
  }
}

TEST_F(RetryingTest, ACopyRiddenOverInsideIsNotRetriedAgain) {
  sys.copy_retries_inside = true;
  sys.held.push_back(HeldFile{[](const Call& call) { return call.op == "CopyOver"; }, 1000});
  LaunchLog log(sys, "launcher.log");
  Session retrying(sys, &log);
  EXPECT_FALSE(retrying.CopyOver("a.txt", "c.txt"));
  EXPECT_EQ(1u, sys.CallsOf("CopyOver").size());
  EXPECT_EQ(4950u, sys.PausedMs());
  EXPECT_EQ(23, retrying.LastRetry().waits);
  EXPECT_EQ(kErrorSharingViolation, retrying.LastError().code);
  EXPECT_NE(std::string::npos, Log().find("CopyOver \"a.txt\" -> \"c.txt\": held (error 32: ")) << Log();
  EXPECT_NE(std::string::npos, Log().find("24 tries, waited 4950 ms, still failing")) << Log();
}

TEST_F(RetryingTest, TheLogHoldsRetriesFailuresAndBoxesUnderTheirStep) {
  sys.copy_retries_inside = false;
  sys.held.push_back(HeldFile{[](const Call& call) { return call.op == "MovePath"; }, 2});
  sys.fail_when = [](const Call& call) { return call.op == "CopyOver"; };
  sys.fail_error = OsError{kErrorAccessDenied, false};
  sys.answers = {IDNO};
  LaunchLog log(sys, "launcher.log");
  Session retrying(sys, &log);
  retrying.LogStep("switch-over");
  EXPECT_TRUE(retrying.MovePath("b.txt", "d.txt"));
  EXPECT_FALSE(retrying.CopyOver("a.txt", "..\\c.txt"));
  // Nothing there to remove is what the caller wanted: not a failure.
  EXPECT_FALSE(retrying.RemoveFile("absent.txt"));
  retrying.LogStep("restore");
  EXPECT_EQ(IDNO, retrying.AskUser("SV 3.00 R", "First line.\rSecond line.", MB_YESNO));
  retrying.Log("facts: " + retrying.ProcessFacts());
  const std::string held_text = sys.ErrorText(kErrorSharingViolation);
  const std::string denied_text = sys.ErrorText(kErrorAccessDenied);
  EXPECT_EQ("2026-12-15 12:00:00 [switch-over] MovePath \"b.txt\" -> \"d.txt\": held (error 32: " +
                held_text + "), 3 tries, waited 75 ms, succeeded\r\n"
                "2026-12-15 12:00:00 [switch-over] CopyOver \"a.txt\" -> \"..\\c.txt\" failed: error 5: " +
                denied_text + "\r\n"
                "2026-12-15 12:00:00 [restore] box \"First line.\\rSecond line.\" (Yes/No): No\r\n"
                "2026-12-15 12:00:00 [restore] facts: elevated: no; file virtualization: on\r\n",
            Log());
  EXPECT_EQ("Access is denied", denied_text);
}

TEST_F(RetryingTest, ALogLineWrittenAfterAFailureLeavesItsErrorAlone) {
  sys.fail_when = [](const Call& call) { return call.op == "RemoveFile"; };
  sys.fail_error = OsError{kErrorAccessDenied, false};
  LaunchLog log(sys, "launcher.log");
  Session retrying(sys, &log);
  EXPECT_FALSE(retrying.RemoveFile("a.txt"));
  ASSERT_FALSE(sys.CallsOf("AppendToFile").empty());
  EXPECT_EQ(0u, sys.LastError().code);  // the log's own write succeeded
  EXPECT_EQ(kErrorAccessDenied, retrying.LastError().code);
}

TEST_F(RetryingTest, ALogThatCannotBeWrittenChangesNothing) {
  sys.fail_when = [](const Call& call) { return call.op == "AppendToFile" || call.op == "CopyOver"; };
  LaunchLog log(sys, "launcher.log");
  Session retrying(sys, &log);
  retrying.LogStep("backup");
  retrying.Log("a line");
  EXPECT_FALSE(retrying.CopyOver("a.txt", "c.txt"));
  EXPECT_EQ(IDOK, retrying.AskUser("SV 3.00 R", "File copy error.", MB_OK));
  EXPECT_EQ(kErrorGenFailure, retrying.LastError().code);
  EXPECT_EQ(3u, sys.CallsOf("AppendToFile").size());
  EXPECT_EQ("", Log());
  EXPECT_EQ(1u, sys.boxes.size());
}

// A scanner or an indexer holds the log for a moment after each line: the
// lines it refused come with the next one, and the last ones at the end.
TEST_F(RetryingTest, ALogHeldForAMomentLosesNoLine) {
  struct Case {
    int refusals;      // appends refused before the log is free again
    int lines;         // lines written while the program runs
  };
  for (const Case& c : {Case{2, 3}, Case{2, 1}, Case{LaunchLog::kFinalTries, 1}}) {
    fs::remove(temp.path() / "launcher.log");
    int refused = 0;
    sys.fail_when = [&](const Call& call) { return call.op == "AppendToFile" && refused++ < c.refusals; };
    sys.pauses.clear();
    {
      LaunchLog log(sys, "launcher.log");
      for (int i = 1; i <= c.lines; ++i) log.Line("line " + std::to_string(i));
    }
    std::string expected;
    for (int i = 1; i <= c.lines; ++i) expected += "line " + std::to_string(i) + "\r\n";
    std::string written = Log();
    std::string texts;
    for (std::size_t at = written.find("] "); at != std::string::npos; at = written.find("] ", at + 1)) {
      texts += written.substr(at + 2, written.find("\r\n", at) + 2 - (at + 2));
    }
    EXPECT_EQ(expected, texts) << c.refusals << " refusals, " << c.lines << " lines";
    // Waits only at the end, and only for what was still waiting.
    EXPECT_EQ(c.lines == 1 ? static_cast<std::size_t>(std::min(c.refusals, LaunchLog::kFinalTries)) : 0u,
              sys.pauses.size());
  }
  sys.fail_when = nullptr;
}

TEST_F(RetryingTest, ALogPastItsBoundIsMovedAsideOnceAtTheStart) {
  struct Case {
    std::int64_t size;
    bool moved;
  };
  for (const Case& c : {Case{LaunchLog::kRotateBytes, false}, Case{LaunchLog::kRotateBytes + 1, true}}) {
    WriteFile(temp.path() / "launcher.log", std::string(static_cast<std::size_t>(c.size), 'x'));
    WriteFile(temp.path() / "launcher.log.old", "older");
    LaunchLog log(sys, "launcher.log");
    log.Line("new");
    const std::string now = ReadFile(temp.path() / "launcher.log");
    EXPECT_EQ(c.moved, now.size() < 100) << c.size;
    EXPECT_EQ(c.moved ? c.size : 5, static_cast<std::int64_t>(ReadFile(temp.path() / "launcher.log.old").size()));
  }
}

TEST_F(RetryingTest, OnlyWhatTheCallerAsksAboutOnPurposeStaysOutOfTheLog) {
  // A folder that is there already and nothing there to rename are answers
  // the caller wants; a rename onto a file that is there is a failure.
  fs::create_directories(temp.path() / "backup");
  LaunchLog log(sys, "launcher.log");
  Session retrying(sys, &log);
  EXPECT_FALSE(retrying.MakeFolder("backup"));
  EXPECT_FALSE(retrying.MovePath("absent.txt", "e.txt"));
  EXPECT_EQ("", Log());
  EXPECT_FALSE(retrying.MovePath("a.txt", "b.txt"));
  EXPECT_NE(std::string::npos, Log().find("MovePath \"a.txt\" -> \"b.txt\" failed: error 183: " +
                                          sys.ErrorText(kErrorAlreadyExists) + "\r\n"))
      << Log();
}

TEST_F(RetryingTest, AFileHeldOnceThenRefusedForGoodLogsTheWaitAndTheFailure) {
  // Every retried operation, the copy retried whole included.
  for (const Operation& operation : kOperations) {
    TempFolder other;
    WriteFile(other.path() / "a.txt", "a");
    WriteFile(other.path() / "b.txt", "b");
    FakeSystem fake(other.path().string());
    fake.copy_retries_inside = false;
    fake.held.push_back(HeldFile{[&](const Call& call) { return call.op == operation.op; }, 1});
    fake.fail_when = [&](const Call& call) { return call.op == operation.op; };
    fake.fail_error = OsError{kErrorAccessDenied, false};
    LaunchLog log(fake, "launcher.log");
    Session retrying(fake, &log);
    EXPECT_FALSE(operation.run(retrying)) << operation.op;
    EXPECT_EQ(2u, fake.CallsOf(operation.op).size()) << operation.op;
    EXPECT_EQ(kErrorAccessDenied, retrying.LastError().code) << operation.op;
    const std::string logged = ReadFile(other.path() / "launcher.log");
    EXPECT_NE(std::string::npos, logged.find(": held (error 32: " + fake.ErrorText(kErrorSharingViolation) +
                                             "), 2 tries, waited 25 ms, still failing\r\n"))
        << operation.op << ": " << logged;
    EXPECT_NE(std::string::npos, logged.find(" failed: error 5: ")) << operation.op << ": " << logged;
    EXPECT_NE(std::string::npos, logged.find(std::string("] ") + operation.op + " ")) << logged;
  }
}

// A run waits at most its allowance on operations that fail all the same: a
// file held for good costs what the allowance lets one operation wait, a
// part of it when little is left, and nothing once it is spent, then fails
// at once as a file held for good does. Copies ridden over inside draw on the same
// allowance.
TEST_F(RetryingTest, ARunWaitsForHeldFilesNoLongerThanItsAllowanceInAll) {
  for (const Operation& operation : kOperations) {
    for (bool inside : {true, false}) {
      TempFolder other;
      WriteFile(other.path() / "a.txt", "a");
      WriteFile(other.path() / "b.txt", "b");
      FakeSystem fake(other.path().string());
      fake.copy_retries_inside = inside;
      fake.held.push_back(HeldFile{[&](const Call& call) { return call.op == operation.op; }, 1000000});
      LaunchLog log(fake, "launcher.log");
      Session retrying(fake, &log, 2000);
      const std::string where = std::string(operation.op) + (inside ? "" : ", copies retried whole");
      // 1650 + 275 ms, then 25 + 50: 2000 ms.
      const std::uint32_t expected_after[] = {1925, 2000, 2000, 2000, 2000, 2000};
      for (std::uint32_t expected : expected_after) {
        EXPECT_FALSE(operation.run(retrying)) << where;
        EXPECT_EQ(expected, fake.PausedMs()) << where;
        EXPECT_EQ(kErrorSharingViolation, retrying.LastError().code) << where;
      }
      EXPECT_EQ(2000u, retrying.held_allowance().waited_ms()) << where;
      EXPECT_TRUE(retrying.held_allowance().spent()) << where;
      // Spent: one try each, no wait.
      const std::size_t calls_before = fake.CallsOf(operation.op).size();
      EXPECT_FALSE(operation.run(retrying)) << where;
      EXPECT_EQ(calls_before + 1, fake.CallsOf(operation.op).size()) << where;
      EXPECT_EQ(2000u, fake.PausedMs()) << where;
      // Said once in the log.
      const std::string logged = ReadFile(other.path() / "launcher.log");
      const std::string note = "this run has waited for held files all it may";
      EXPECT_NE(std::string::npos, logged.find(note)) << where << ": " << logged;
      EXPECT_EQ(logged.find(note), logged.rfind(note)) << where << ": " << logged;
    }
  }
}

// Waits that cure count only against the run's allowance for all waits:
// files held for a moment each are ridden over however many there are, up
// to that allowance; a file held for good meanwhile spends the futile
// allowance, and the next held file is then waited for no more.
TEST_F(RetryingTest, WaitsThatCureCountOnlyAgainstTheRunsWholeAllowance) {
  for (bool inside : {true, false}) {
    TempFolder other;
    WriteFile(other.path() / "a.txt", "a");
    FakeSystem fake(other.path().string());
    fake.copy_retries_inside = inside;
    Session retrying(fake, nullptr, 1000, 3000);
    // Each copy held for 5 tries: 375 ms, and done.
    for (int copy = 1; copy <= 8; ++copy) {
      fake.held.push_back(HeldFile{[](const Call& call) { return call.op == "CopyOver"; }, 5});
      EXPECT_TRUE(retrying.CopyOver("a.txt", "c.txt")) << copy << (inside ? "" : ", whole");
      EXPECT_EQ(375u * copy, fake.PausedMs()) << copy;
    }
    EXPECT_EQ(3000u, retrying.held_allowance().waited_ms());
    EXPECT_EQ(0u, retrying.held_allowance().futile_ms());
    // All of the run's allowance spent: the next held copy fails at once.
    fake.held.push_back(HeldFile{[](const Call& call) { return call.op == "CopyOver"; }, 1});
    EXPECT_FALSE(retrying.CopyOver("a.txt", "c.txt"));
    EXPECT_EQ(3000u, fake.PausedMs());
    EXPECT_TRUE(retrying.held_allowance().spent());

    Session fresh(fake, nullptr, 1000, 3000);
    const std::uint64_t before = fake.PausedMs();
    fake.held.push_back(HeldFile{[](const Call& call) { return call.op == "MovePath"; }, 1000000});
    WriteFile(other.path() / "b.txt", "b");
    EXPECT_FALSE(fresh.MovePath("b.txt", "d.txt"));
    EXPECT_EQ(900u, fresh.held_allowance().futile_ms());
    // Held for a moment, after the futile waits: only what is left of them.
    fake.held.push_back(HeldFile{[](const Call& call) { return call.op == "CopyOver"; }, 5});
    EXPECT_FALSE(fresh.CopyOver("a.txt", "c.txt"));
    EXPECT_EQ(before + 900 + 75, fake.PausedMs());
  }
}

// The put-back of the original files keeps each operation's own bound
// (10 s: 1650 ms, then 30 waits of 275 ms) whatever the run has spent; the
// steps after it are bounded again.
TEST_F(RetryingTest, ThePutBackKeepsItsRetriesAfterTheAllowanceIsSpent) {
  // Its steps' names open no patience: the scope does.
  for (const bool scope : {true, false}) {
    const char* put_back = scope ? "put-back patience" : "only the step's name";
    TempFolder other;
    WriteFile(other.path() / "a.txt", "a");
    FakeSystem fake(other.path().string());
    fake.held.push_back(HeldFile{[](const Call& call) { return call.op == "CopyOver"; }, 1000000});
    Session retrying(fake, nullptr, 1000);
    retrying.LogStep("switch-over");
    // 900 ms, then 75, then 25: spent, and the next copy waits no more.
    for (std::uint32_t expected : {900u, 975u, 1000u, 1000u}) {
      EXPECT_FALSE(retrying.CopyOver("a.txt", "c.txt"));
      EXPECT_EQ(expected, fake.PausedMs()) << put_back;
    }
    const std::uint64_t spent = fake.PausedMs();
    EXPECT_TRUE(retrying.held_allowance().spent()) << put_back;
    retrying.LogStep("restore");
    {
      std::unique_ptr<Session::PatienceScope> patience;
      if (scope) patience = std::make_unique<Session::PatienceScope>(retrying, Session::Patience::kPutBack);
      for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(retrying.CopyOver("a.txt", "c.txt")) << put_back;
        EXPECT_EQ(scope ? 41 : 0, retrying.LastRetry().waits) << put_back;
        EXPECT_EQ(spent + (scope ? i * 9900u : 0u), fake.PausedMs()) << put_back;
      }
      if (scope) {
        // A put-back member tried once the patience has run out waits for
        // nothing.
        Session::PatienceScope late(retrying, Session::Patience::kNone);
        EXPECT_FALSE(retrying.CopyOver("a.txt", "c.txt")) << put_back;
        EXPECT_EQ(0, retrying.LastRetry().waits) << put_back;
      }
    }
    // Once the originals are back, the run is bounded again.
    EXPECT_FALSE(retrying.CopyOver("a.txt", "c.txt"));
    EXPECT_EQ(spent + (scope ? 3 * 9900u : 0u), fake.PausedMs()) << put_back;
    EXPECT_EQ(0, retrying.LastRetry().waits) << put_back;
  }
}

// The platform's retries inside a copy ask the session's patience while it
// lasts: with an allowance of nothing they wait for nothing. Without a
// session each operation is bounded as the only one of a run.
TEST_F(RetryingTest, ThePlatformAsksTheSessionsPatienceWhileItLasts) {
  sys.held.push_back(HeldFile{[](const Call& call) { return call.op == "CopyOver"; }, 1000000});
  {
    Session retrying(sys, nullptr, 0);
    EXPECT_FALSE(sys.CopyOver("a.txt", "c.txt"));
    EXPECT_EQ(0u, sys.PausedMs());
  }
  sys.held.clear();
  sys.held.push_back(HeldFile{[](const Call& call) { return call.op == "CopyOver"; }, 1000000});
  for (int i = 1; i <= 3; ++i) {
    EXPECT_FALSE(sys.CopyOver("a.txt", "c.txt"));
    EXPECT_EQ(i * 4950u, sys.PausedMs());
  }
}

}  // namespace
}  // namespace test
}  // namespace sv
