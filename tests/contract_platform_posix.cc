// The contract tests' platform on Linux, and the contract cases that only
// Linux has: the answers given where Linux has no windows or message boxes,
// and local time in another zone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <spawn.h>
#include <unistd.h>

#include <fstream>

#include "platform/test_host_arguments.h"
#include "platform/test_host_system.h"
#include "tests/contract_platform.h"
#include "tests/fake_system.h"
#include "tests/fuzz/memory_system.h"
#include "tests/sandbox.h"

namespace sv {
namespace test {

std::unique_ptr<System> MakePlatformSystem() { return std::make_unique<TestHostSystem>(); }

namespace {

// The fuzzers' files in memory, laid out and read through the memory
// system's own accessors; the services are the memory system itself, or the
// test double over it (with no fault set), as the fault-injection tests run.
class MemoryFiles : public ContractFiles {
 public:
  explicit MemoryFiles(bool through_double, bool lying_delete = false)
      : system_(std::make_shared<fuzz::MemorySystem>()),
        double_(through_double ? std::make_unique<FakeSystem>(system_) : nullptr) {
    if (lying_delete) double_->delete_lies = [](const Call&) { return true; };
  }
  System& services() override { return double_ ? static_cast<System&>(*double_) : *system_; }
  void Write(const std::string& path, const std::string& bytes) override { system_->Put(path, bytes); }
  std::string Read(const std::string& path) override { return system_->Get(path); }
  bool Exists(const std::string& path) override { return system_->Has(path); }
  bool IsFolder(const std::string& path) override { return system_->IsFolder(path); }
  void MakeFolders(const std::string& path) override { system_->MakeFolders(path); }
  void SetModified(const std::string& path, std::int64_t seconds) override {
    system_->SetTime(path, seconds);
  }
  void SetReadOnly(const std::string& path, bool read_only) override {
    system_->SetReadOnly(path, read_only);
  }
  bool IsReadOnly(const std::string& path) override { return system_->IsReadOnly(path); }
  void EnterFolder(const std::string& folder) override { system_->EnterFolder(folder); }
  std::string HostFolder() override { return ""; }

 private:
  std::shared_ptr<fuzz::MemorySystem> system_;
  std::unique_ptr<FakeSystem> double_;
};

}  // namespace

std::vector<ContractSubject> ContractSubjects() {
  return {
      {"posix", [] { return std::make_unique<DiskFiles>([] { return MakePlatformSystem(); }); }, "", "", "",
       nullptr},
      // The test double with no fault set: what the logic tests stand on.
      {"fake",
       [] { return std::make_unique<DiskFiles>([] { return std::make_unique<FakeSystem>(""); }); },
       "the test double scripts the game's process instead of running the program", "",
       "the test double's pauses move its own clock, so that no test sleeps",
       [] {
         return std::make_unique<DiskFiles>([] {
           auto lying = std::make_unique<FakeSystem>("");
           lying->delete_lies = [](const Call&) { return true; };
           return lying;
         });
       }},
      {"memory", [] { return std::make_unique<MemoryFiles>(false); },
       "no program starts in memory", "files in memory have no disk to fill",
       "the fuzz targets never wait", nullptr},
      // The test double over files in memory: what the fault-injection tests stand on.
      {"fake_memory", [] { return std::make_unique<MemoryFiles>(true); },
       "the test double scripts the game's process instead of running the program",
       "files in memory have no disk to fill",
       "the test double's pauses move its own clock, so that no test sleeps",
       [] { return std::make_unique<MemoryFiles>(true, true); }},
  };
}

std::string OwnProgramPath() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
}

void SetReadOnly(const std::string& path, bool read_only) {
  chmod(path.c_str(), read_only ? 0444 : 0644);
}

bool IsReadOnly(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

bool CopyHonoursReadOnly() { return true; }

bool StartPlainly(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

std::string OwnCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::string word;
  for (char c : raw) {
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(&w[0]);
  return JoinArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(PosixOnlyContract, BoxesWithoutTerminalTakeTheAnswerThatChangesNothing) {
  TestHostSystem system;
  if (isatty(0)) GTEST_SKIP() << "standard input is a terminal";
  EXPECT_EQ(IDOK, system.AskUser("SV 3.00 R", "notice", MB_OK));
  EXPECT_EQ(IDNO, system.AskUser("SV 3.00 R", "question", MB_YESNO));
  EXPECT_EQ(IDCANCEL, system.AskUser("SV 3.00 R", "question", MB_YESNOCANCEL));
}

TEST(PosixOnlyContract, WindowWalkEndsAtOnce) {
  TestHostSystem system;
  EXPECT_EQ("", system.NextWindowTitle());
  EXPECT_EQ("", system.NextWindowTitle());
}

TEST(PosixOnlyContract, DateStampIsLocalTime) {
  TempFolder folder;
  std::string file = (folder.path() / "game.exe").string();
  WriteFile(file, "x");
  // 10 January 2004, 02:00 UTC is still 9 January five hours west of UTC.
  SetModified(file, 1073700000);
  const char* saved = getenv("TZ");
  std::string restore = saved ? saved : "";
  setenv("TZ", "EST5", 1);
  tzset();
  TestHostSystem system;
  std::string west = system.FileDateStamp(file);
  std::string missing_west = system.FileDateStamp(file + ".absent");
  setenv("TZ", "UTC0", 1);
  tzset();
  std::string utc = system.FileDateStamp(file);
  if (saved) setenv("TZ", restore.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ("01/09/2004", west);
  EXPECT_EQ("01/10/2004", utc);
  EXPECT_EQ("00/00/0", missing_west);
}

TEST(PosixOnlyContract, BackslashAndSlashBothSeparateFolders) {
  TempFolder folder;
  WriteFile(folder.path() / "Sub" / "File.txt", "abc");
  TestHostSystem system(folder.path().string());
  EXPECT_EQ(3, system.PathSize("sub\\file.TXT"));
  EXPECT_EQ(3, system.PathSize("sub/file.TXT"));
  EXPECT_EQ(3, system.PathSize(".\\SUB/./FILE.txt"));
}

// Names are found in another letter case from a listing of the folder kept
// while the folder is unchanged: a name another program adds afterwards is
// found all the same, as Windows finds it. (The folder's own time is set back
// first, so that the addition cannot land in the tick of the first look.)
TEST(PosixOnlyContract, ANameAnotherProgramAddsToAListedFolderIsFound) {
  TempFolder folder;
  WriteFile(folder.path() / "Save" / "Amazon.d2s", "a");
  SetModified(folder.path() / "Save", 1073700000);
  TestHostSystem system(folder.path().string());
  EXPECT_EQ(1, system.PathSize("save\\AMAZON.D2S"));
  EXPECT_EQ(kPathAbsent, system.PathSize("save\\SORCERESS.D2S"));
  WriteFile(folder.path() / "Save" / "Sorceress.d2s", "bb");
  EXPECT_EQ(2, system.PathSize("save\\SORCERESS.D2S"));
  EXPECT_EQ(1, system.PathSize("save\\AMAZON.D2S"));
}

// The installation lock follows the folder, not the path that names it: a
// symbolic link to the game folder, the name in other letters and a way
// through a folder inside it meet the program that holds it through its own
// name; another folder does not, nor does one that is not there.
TEST(PosixOnlyContract, EveryPathToAFolderMeetsOnOneLockAndTwoFoldersOnTwo) {
  TempFolder folder;
  fs::create_directories(folder.path() / "Diablo II" / "ra300z");
  fs::create_directories(folder.path() / "Diablo II copy");
  fs::create_symlink(folder.path() / "Diablo II", folder.path() / "link to it");
  TestHostSystem holder(folder.path().string());
  ASSERT_EQ(LockTaken::kTaken, holder.TakeInstallationLock("Diablo II", 0));
  for (const std::string& path : {std::string("DIABLO II\\"), std::string("link to it"),
                                  std::string("LINK TO IT\\ra300z\\.."), (folder.path() / "Diablo II").string()}) {
    TestHostSystem other(folder.path().string());
    EXPECT_EQ(LockTaken::kTimedOut, other.TakeInstallationLock(path, 0)) << path;
  }
  TestHostSystem other(folder.path().string());
  EXPECT_EQ(LockTaken::kTaken, other.TakeInstallationLock("Diablo II copy", 0));
  other.ReleaseInstallationLock();
  EXPECT_EQ(LockTaken::kFailed, other.TakeInstallationLock("Diablo III", 0));
  holder.ReleaseInstallationLock();
  EXPECT_EQ(LockTaken::kTaken, other.TakeInstallationLock("link to it", 0));
  other.ReleaseInstallationLock();
}

}  // namespace test
}  // namespace sv

