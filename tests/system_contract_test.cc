// The contract of the system services: the same cases against every
// implementation: natively the POSIX services, the test double with no fault
// set and the fuzzers' files in memory; under Wine the Win32 services. A
// double that promised more than the platform would hide the faults players
// meet. Each test works in a fresh folder that is also the working folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "common/forwarding_system.h"
#include "common/services.h"
#include "common/system.h"
#include "tests/contract_platform.h"
#include "tests/sandbox.h"

namespace sv {
namespace test {
namespace {

class ContractTest : public ::testing::TestWithParam<ContractSubject> {
 protected:
  void SetUp() override { files_ = GetParam().make(); }
  void TearDown() override { files_.reset(); }

  System& sys() { return files_->services(); }

  // The test's own hands on the files, beside the services under test.
  void WriteFile(const std::string& path, const std::string& bytes) { files_->Write(path, bytes); }
  std::string ReadFile(const std::string& path) { return files_->Read(path); }
  bool Exists(const std::string& path) { return files_->Exists(path); }
  bool IsFolder(const std::string& path) { return files_->IsFolder(path); }
  void MakeFolders(const std::string& path) { files_->MakeFolders(path); }
  void SetModified(const std::string& path, std::int64_t seconds) { files_->SetModified(path, seconds); }
  void SetReadOnly(const std::string& path, bool read_only) { files_->SetReadOnly(path, read_only); }
  bool IsReadOnly(const std::string& path) { return files_->IsReadOnly(path); }

  std::unique_ptr<ContractFiles> files_;
};

// Cases that need what an implementation does not have.
#define SKIP_WITHOUT_PROCESSES() \
  if (!GetParam().without_processes.empty()) GTEST_SKIP() << GetParam().without_processes
#define SKIP_WITHOUT_SMALL_DISK() \
  if (!GetParam().without_small_disk.empty()) GTEST_SKIP() << GetParam().without_small_disk

// The mark a child mode names: "game" or "question".
inline InstallationMark MarkNamed(const std::string& name) {
  return name == "question" ? InstallationMark::kQuestion : InstallationMark::kGame;
}

// ------------------------------------------------------------------ PathSize

TEST_P(ContractTest, PathSizeTellsAbsentFolderAndFileSize) {
  WriteFile("data.bin", std::string(1234, 'x'));
  WriteFile("empty.txt", "");
  MakeFolders("Folder");
  EXPECT_EQ(-1, sys().PathSize(""));
  EXPECT_EQ(-1, sys().PathSize("absent.txt"));
  EXPECT_EQ(-1, sys().PathSize("absent\\data.bin"));
  EXPECT_EQ(1234, sys().PathSize("data.bin"));
  EXPECT_EQ(1234, sys().PathSize("DATA.BIN"));
  EXPECT_EQ(1234, sys().PathSize("data.bin\\"));
  EXPECT_EQ(1234, sys().PathSize(".\\data.bin"));
  EXPECT_EQ(0, sys().PathSize("empty.txt"));
  EXPECT_EQ(-2, sys().PathSize("Folder"));
  EXPECT_EQ(-2, sys().PathSize("folder\\"));
  EXPECT_EQ(1234, sys().PathSize("d*.bin"));
}

TEST_P(ContractTest, PathSizeLooksUpTheParentFolder) {
  MakeFolders("mod");
  WriteFile("Diablo II.exe", "lod");
  files_->EnterFolder("mod");
  EXPECT_EQ(3, sys().PathSize("..\\Diablo II.exe"));
  EXPECT_EQ(-1, sys().PathSize("..\\Diablo II.ex"));
}

// ---------------------------------------------------------------- MakeFolder

TEST_P(ContractTest, MakeFolderCreatesOneLevelOnly) {
  EXPECT_TRUE(sys().MakeFolder("backup"));
  EXPECT_TRUE(IsFolder("backup"));
  EXPECT_FALSE(sys().MakeFolder("backup"));
  EXPECT_FALSE(sys().MakeFolder("missing\\child"));
  EXPECT_FALSE(Exists("missing"));
  EXPECT_TRUE(sys().MakeFolder("save \\/"));
  EXPECT_TRUE(IsFolder("save"));
  EXPECT_TRUE(sys().MakeFolder(".\\save\\backup\\"));
  EXPECT_TRUE(IsFolder("save/backup"));
  EXPECT_FALSE(sys().MakeFolder(""));
}

// ------------------------------------------------------------------ CopyOver

TEST_P(ContractTest, CopyOverReplacesTheTargetAndKeepsTheSourceTime) {
  WriteFile("source.dll", "new bytes");
  SetModified("source.dll", LocalMoment(2004, 1, 10));
  WriteFile("target.dll", "old bytes that are longer");
  ASSERT_TRUE(sys().CopyOver("source.dll", "target.dll"));
  EXPECT_EQ("new bytes", ReadFile("target.dll"));
  EXPECT_EQ(sys().ModifiedTime("source.dll"), sys().ModifiedTime("target.dll"));
  EXPECT_EQ(LocalMoment(2004, 1, 10), sys().ModifiedTime("target.dll"));
  EXPECT_EQ("01/10/2004", sys().FileDateStamp("target.dll"));

  MakeFolders("backup");
  ASSERT_TRUE(sys().CopyOver("source.dll", ".\\backup\\created.dll"));
  EXPECT_EQ("new bytes", ReadFile("backup/created.dll"));
}

TEST_P(ContractTest, CopyOverFailsWithoutSourceFolderOrWritableTarget) {
  WriteFile("source.dll", "new");
  WriteFile("locked.dll", "old");
  SetReadOnly("locked.dll", true);
  EXPECT_FALSE(sys().CopyOver("absent.dll", "copy.dll"));
  EXPECT_FALSE(Exists("copy.dll"));
  EXPECT_FALSE(sys().CopyOver("source.dll", "nofolder\\copy.dll"));
  if (CopyHonoursReadOnly()) {
    EXPECT_FALSE(sys().CopyOver("source.dll", "locked.dll"));
    EXPECT_EQ("old", ReadFile("locked.dll"));
  }
  SetReadOnly("locked.dll", false);
}

// A copy is whole or absent: whatever stops it, the target is the old file or
// the whole new one, never a part.

TEST_P(ContractTest, ACopyKilledHalfWayLeavesTheOldTarget) {
  SKIP_WITHOUT_PROCESSES();
  const std::string big = Pattern(std::size_t{48} << 20);
  WriteFile("Patch_D2.mpq", big);
  const std::string temp = CopyTempPath("backup.mpq");
  int killed_inside = 0;
  // Killed as soon as the copy has begun, and a little later each time.
  for (int delay_ms : {0, 0, 2, 5, 10, 20, 40}) {
    WriteFile("backup.mpq", "the old backup");
    ChildProcess child(sys());
    ASSERT_TRUE(child.Start(OwnProgramPath(), "--child-copy Patch_D2.mpq backup.mpq", ""));
    bool begun = false;
    for (int i = 0; i < 20000 && !begun && !child.WaitFor(0); ++i) {
      begun = Exists(temp);
      if (!begun) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    child.Terminate();
    ASSERT_TRUE(child.WaitFor(20000));
    child.Release();
    const std::string now = ReadFile("backup.mpq");
    if (now == "the old backup") {
      ++killed_inside;
    } else {
      EXPECT_TRUE(now == big) << "a copy killed after " << delay_ms << " ms left " << now.size()
                              << " bytes at the target";
    }
  }
  // Most kills land inside the copy; every one of them left the old target.
  EXPECT_GE(killed_inside, 2);
  // The next copy replaces what a killed one left beside the target.
  ASSERT_TRUE(sys().CopyOver("Patch_D2.mpq", "backup.mpq"));
  EXPECT_TRUE(ReadFile("backup.mpq") == big);
  EXPECT_FALSE(Exists(temp));
}

// What a killed copy left beside its target (part of the source under the
// temporary name) is taken away by the next copy to that target, and no
// other copy's leftover is touched.
TEST_P(ContractTest, TheNextCopyReplacesWhatAKilledCopyLeft) {
  WriteFile("Patch_D2.mpq", "the whole new file");
  WriteFile("backup.mpq", "the old backup");
  WriteFile(CopyTempPath("backup.mpq"), "the whole");
  WriteFile(CopyTempPath("other.mpq"), "another");
  ASSERT_TRUE(sys().CopyOver("Patch_D2.mpq", "backup.mpq"));
  EXPECT_EQ("the whole new file", ReadFile("backup.mpq"));
  EXPECT_FALSE(Exists(CopyTempPath("backup.mpq")));
  EXPECT_EQ("another", ReadFile(CopyTempPath("other.mpq")));
}

// The Windows copy writes under a spare name (".sv-partial1", "2") while
// the first one is held; what such copies left goes with the next copy to
// that target that succeeds, as the first name's leftover does, read-only
// or not (a copy of a read-only file killed half way), with or without the
// first name's.
TEST_P(ContractTest, TheNextCopyTakesAwayWhatCopiesUnderTheSpareNamesLeft) {
  WriteFile("Patch_D2.mpq", "the whole new file");
  WriteFile(CopyTempName("other.mpq", 1), "another");
  for (int first_too = 0; first_too <= 1; ++first_too) {
    WriteFile("backup.mpq", "the old backup");
    for (int spare = 1 - first_too; spare <= kSpareCopyNames; ++spare) {
      WriteFile(CopyTempName("backup.mpq", spare), "a part");
    }
    SetReadOnly(CopyTempName("backup.mpq", kSpareCopyNames), true);
    ASSERT_TRUE(sys().CopyOver("Patch_D2.mpq", "backup.mpq")) << first_too;
    EXPECT_EQ("the whole new file", ReadFile("backup.mpq")) << first_too;
    for (int spare = 0; spare <= kSpareCopyNames; ++spare) {
      EXPECT_FALSE(Exists(CopyTempName("backup.mpq", spare))) << first_too << " " << spare;
    }
  }
  EXPECT_EQ("another", ReadFile(CopyTempName("other.mpq", 1)));
}

TEST_P(ContractTest, ACopyThatRunsOutOfSpaceLeavesTheOldTarget) {
  SKIP_WITHOUT_SMALL_DISK();
  const fs::path disk = SmallDisk();
  if (disk.empty()) GTEST_SKIP() << "no small disk in this run (scripts/with-small-disk)";
  const std::string source = (fs::path(files_->HostFolder()) / "Patch_D2.mpq").string();
  const std::string target = (disk / "Patch_D2.mpq").string();
  const std::string filler = (disk / "filler").string();
  WriteFile(source, Pattern(std::size_t{3} << 20));
  WriteFile(target, "the original");
  WriteFile(filler, std::string(std::size_t{3} << 20, 'f'));  // leaves about 1 MiB free
  EXPECT_FALSE(sys().CopyOver(source, target));
  EXPECT_EQ("the original", ReadFile(target));
  EXPECT_FALSE(Exists(CopyTempPath(target)));
  // With room again, the same copy goes through.
  fs::remove(filler);  // the test's own hands, on the small disk
  EXPECT_TRUE(sys().CopyOver(source, target));
  EXPECT_TRUE(ReadFile(target) == ReadFile(source));
  fs::remove(target);
}

// A copy keeps its source's attributes, read-only included, as Windows'
// CopyFile does: a read-only original comes back read-only. A read-only copy
// refuses to be replaced or deleted, and says so, until its attribute is
// cleared; the copy over it then carries its own source's attributes.
TEST_P(ContractTest, ACopyKeepsTheSourcesReadOnlyAttribute) {
  WriteFile("PlugY.dll", "read-only original");
  SetReadOnly("PlugY.dll", true);
  WriteFile("backup.dll", "an older backup");
  ASSERT_TRUE(sys().CopyOver("PlugY.dll", "backup.dll"));
  EXPECT_EQ("read-only original", ReadFile("backup.dll"));
  EXPECT_TRUE(IsReadOnly("backup.dll"));
  EXPECT_TRUE(IsReadOnly("PlugY.dll"));
  ASSERT_TRUE(sys().CopyOver("PlugY.dll", "created.dll"));
  EXPECT_TRUE(IsReadOnly("created.dll"));
  WriteFile("newer.dll", "newer");
  ASSERT_TRUE(sys().CopyOver("newer.dll", "writable.dll"));
  EXPECT_FALSE(IsReadOnly("writable.dll"));
  if (CopyHonoursReadOnly()) {
    EXPECT_FALSE(sys().CopyOver("newer.dll", "backup.dll"));
    EXPECT_EQ(kErrorAccessDenied, sys().LastError().code);
    EXPECT_TRUE(sys().LastError().read_only);
    EXPECT_EQ("read-only original", ReadFile("backup.dll"));
  }
  EXPECT_FALSE(sys().RemoveFile("backup.dll"));
  EXPECT_TRUE(sys().LastError().read_only);
  ASSERT_TRUE(sys().ClearReadOnly("backup.dll"));
  EXPECT_TRUE(sys().CopyOver("newer.dll", "backup.dll"));
  EXPECT_EQ("newer", ReadFile("backup.dll"));
  EXPECT_FALSE(IsReadOnly("backup.dll"));
  EXPECT_TRUE(sys().RemoveFile("backup.dll"));
  ASSERT_TRUE(sys().ClearReadOnly("created.dll"));
  SetReadOnly("PlugY.dll", false);
}

// ------------------------------------------------------------------ MovePath

TEST_P(ContractTest, MovePathNeverReplacesATarget) {
  WriteFile("a.sss", "stash a");
  WriteFile("b.sss", "stash b");
  SetModified("a.sss", LocalMoment(2010, 5, 6));
  EXPECT_FALSE(sys().MovePath("a.sss", "b.sss"));
  EXPECT_FALSE(sys().MovePath("a.sss", "B.SSS"));
  EXPECT_EQ("stash a", ReadFile("a.sss"));
  EXPECT_EQ("stash b", ReadFile("b.sss"));
  EXPECT_FALSE(sys().MovePath("absent.sss", "c.sss"));
  EXPECT_FALSE(Exists("c.sss"));

  ASSERT_TRUE(sys().MovePath("a.sss", "c.sss"));
  EXPECT_FALSE(Exists("a.sss"));
  EXPECT_EQ("stash a", ReadFile("c.sss"));
  EXPECT_EQ(LocalMoment(2010, 5, 6), sys().ModifiedTime("c.sss"));

  MakeFolders("data/local/USE");
  EXPECT_TRUE(sys().MovePath(".\\data\\local\\USE", ".\\data\\local\\USE.xxx"));
  EXPECT_TRUE(IsFolder("data/local/USE.xxx"));
}

// ---------------------------------------------------------------- RemoveFile

TEST_P(ContractTest, RemoveFileDeletesOneWritableFile) {
  WriteFile("gone.dll", "x");
  WriteFile("locked.dll", "x");
  SetReadOnly("locked.dll", true);
  MakeFolders("folder.dll");
  EXPECT_TRUE(sys().RemoveFile("GONE.dll"));
  EXPECT_FALSE(Exists("gone.dll"));
  EXPECT_FALSE(sys().RemoveFile("gone.dll"));
  EXPECT_FALSE(sys().RemoveFile("locked.dll"));
  EXPECT_TRUE(Exists("locked.dll"));
  EXPECT_FALSE(sys().RemoveFile("folder.dll"));
  EXPECT_TRUE(Exists("folder.dll"));
  SetReadOnly("locked.dll", false);
}

// A delete is done only when the file is gone. Where the platform's own
// delete reports success and leaves the file (Wine's, in a folder the player
// may not write), RemoveFile refuses as for such a folder on Windows: access
// denied, which no wait cures, with the file as it was.
TEST_P(ContractTest, ADeleteThatLeavesTheFileIsARefusalThatLasts) {
  if (!GetParam().with_lying_delete) GTEST_SKIP() << "its delete cannot be made to lie";
  files_.reset();  // its working folder first, then the other's
  files_ = GetParam().with_lying_delete();
  WriteFile("Storm.dll", "original");
  SetModified("Storm.dll", LocalMoment(2010, 5, 6));
  WriteFile("locked.dll", "x");
  SetReadOnly("locked.dll", true);
  EXPECT_FALSE(sys().RemoveFile("STORM.DLL"));
  EXPECT_EQ(kErrorAccessDenied, sys().LastError().code);
  EXPECT_FALSE(sys().LastError().held);
  EXPECT_FALSE(sys().LastError().read_only);
  EXPECT_EQ("original", ReadFile("Storm.dll"));
  EXPECT_EQ(LocalMoment(2010, 5, 6), sys().ModifiedTime("Storm.dll"));
  // A read-only file says so, so that clearing the attribute may be tried.
  EXPECT_FALSE(sys().RemoveFile("locked.dll"));
  EXPECT_EQ(kErrorAccessDenied, sys().LastError().code);
  EXPECT_TRUE(sys().LastError().read_only);
  EXPECT_TRUE(Exists("locked.dll"));
  // Nothing there is still nothing there.
  EXPECT_FALSE(sys().RemoveFile("absent.dll"));
  EXPECT_EQ(kErrorFileNotFound, sys().LastError().code);
  SetReadOnly("locked.dll", false);
}

// ------------------------------------------------------- times and the scan

TEST_P(ContractTest, ModifiedTimeMatchesTheScanAndIsZeroWhenAbsent) {
  WriteFile("save/Hero.d2s", "hero");
  WriteFile("save/Mage.D2S", "mage");
  WriteFile("save/Hero.d2x", "x");
  WriteFile("save/notes.txt", "n");
  SetModified("save/Hero.d2s", LocalMoment(2020, 2, 3));
  EXPECT_EQ(0, sys().ModifiedTime("absent.d2s"));

  FolderScan scan(sys());
  ASSERT_TRUE(scan.Open(".\\save\\", "*.d2s"));
  std::map<std::string, std::int64_t> seen;
  while (scan.Next()) seen[scan.EntryName()] = scan.EntryTime();
  EXPECT_FALSE(scan.Next());
  EXPECT_EQ("", scan.EntryName());
  EXPECT_EQ(0, scan.EntryTime());
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(sys().ModifiedTime(".\\save\\Hero.d2s"), seen["Hero.d2s"]);
  EXPECT_EQ(LocalMoment(2020, 2, 3), seen["Hero.d2s"]);
  EXPECT_EQ(sys().ModifiedTime("save\\Mage.D2S"), seen["Mage.D2S"]);
}

TEST_P(ContractTest, ScanWithoutMatchesHasNoEntry) {
  MakeFolders("save");
  FolderScan scan(sys());
  EXPECT_FALSE(scan.Open(".\\save\\", "*.sss"));
  EXPECT_FALSE(scan.Next());
  EXPECT_EQ("", scan.EntryName());
  EXPECT_EQ(0, scan.EntryTime());
  EXPECT_FALSE(scan.Open(".\\nofolder\\", "*.sss"));
  EXPECT_FALSE(scan.Next());
}

// ------------------------------------------------------------------ DataFile

TEST_P(ContractTest, ReadLineEndsAtEveryKindOfLineEnd) {
  WriteFile("SV.ini", std::string("a\r\nb\rc\n\nd", 10));
  WriteFile("zero.ini", std::string("x\0y\r", 4));
  DataFile file(sys());
  ASSERT_TRUE(file.OpenForUpdate("SV.ini"));
  for (const char* expected : {"a", "b", "c", "", "d", "", ""}) EXPECT_EQ(expected, file.ReadLine());
  file.Close();
  ASSERT_TRUE(file.OpenForUpdate("zero.ini"));
  EXPECT_EQ("x", file.ReadLine());
  EXPECT_EQ("y", file.ReadLine());
  EXPECT_EQ("", file.ReadLine());
}

TEST_P(ContractTest, ReadLineHasNoLengthLimit) {
  std::string huge(3 * DataFile::kBufferSize + 17, 'q');
  WriteFile("SV.ini", huge + "\r\nnext");
  DataFile file(sys());
  ASSERT_TRUE(file.OpenForUpdate("SV.ini"));
  EXPECT_EQ(huge, file.ReadLine());
  EXPECT_EQ("next", file.ReadLine());
}

TEST_P(ContractTest, CarriageReturnAtBufferEdgeStillPairsWithLineFeed) {
  std::string first(DataFile::kBufferSize - 1, 'a');
  WriteFile("SV.ini", first + "\r\nsecond");
  DataFile file(sys());
  ASSERT_TRUE(file.OpenForUpdate("SV.ini"));
  EXPECT_EQ(first, file.ReadLine());
  EXPECT_EQ("second", file.ReadLine());
}

TEST_P(ContractTest, CarriageReturnAtBufferEdgeLeavesAnyOtherByteToTheNextLine) {
  // The byte after the carriage return is in the next block: another line's
  // first byte, or nothing at all at the end of the file.
  const std::string first(DataFile::kBufferSize - 1, 'a');
  WriteFile("SV.ini", first + "\rsecond");
  WriteFile("end.ini", first + "\r");
  DataFile file(sys());
  ASSERT_TRUE(file.OpenForUpdate("SV.ini"));
  EXPECT_EQ(first, file.ReadLine());
  EXPECT_EQ("second", file.ReadLine());
  ASSERT_TRUE(file.OpenForUpdate("end.ini"));
  EXPECT_EQ(first, file.ReadLine());
  EXPECT_EQ("", file.ReadLine());
  EXPECT_EQ("", file.ReadLine());
}

TEST_P(ContractTest, ReadInt32CountsMissingBytesAsZero) {
  WriteFile("two.bin", std::string("\x34\x12", 2));
  DataFile file(sys());
  ASSERT_TRUE(file.OpenForUpdate("two.bin"));
  EXPECT_EQ(0x1234, file.ReadInt32());
  file.Close();
  ASSERT_TRUE(file.OpenForUpdate("none.bin"));
  EXPECT_EQ(0, file.ReadInt32());
}

TEST_P(ContractTest, OpenForUpdateCreatesButNeverTruncates) {
  DataFile file(sys());
  ASSERT_TRUE(file.OpenForUpdate("new.bin"));
  file.Close();
  ASSERT_TRUE(Exists("new.bin"));
  EXPECT_EQ("", ReadFile("new.bin"));

  std::string hundred(100, 'z');
  WriteFile("hundred.bin", hundred);
  ASSERT_TRUE(file.OpenForUpdate("hundred.bin"));
  file.WriteInt8(0x41);
  file.Close();
  EXPECT_EQ("A" + hundred.substr(1), ReadFile("hundred.bin"));

  EXPECT_FALSE(file.OpenForUpdate("nofolder\\x.bin"));
  file.WriteInt32(5);
  EXPECT_EQ("", file.ReadLine());
  EXPECT_EQ(0, file.ReadInt32());
  file.Close();
  EXPECT_FALSE(Exists("nofolder"));
}

TEST_P(ContractTest, WritesGoThroughTheBufferInOrder) {
  WriteFile("monpic.bin", std::string(40, '\x07'));
  DataFile file(sys());
  ASSERT_TRUE(file.OpenForUpdate("monpic.bin"));
  EXPECT_EQ(0x07070707, file.ReadInt32());
  file.Seek(0);
  file.WriteInt32(120000);
  file.WriteInt64(0x40ED4C0000000000LL);
  file.Close();
  std::string bytes = ReadFile("monpic.bin");
  ASSERT_EQ(40u, bytes.size());
  EXPECT_EQ(std::string("\xC0\xD4\x01\x00\x00\x00\x00\x00\x00\x4C\xED\x40", 12), bytes.substr(0, 12));
  EXPECT_EQ(std::string(28, '\x07'), bytes.substr(12));

  // More than one buffer's worth, byte by byte.
  ASSERT_TRUE(file.OpenForUpdate("big.bin"));
  for (int i = 0; i < 10000; ++i) file.WriteInt8(static_cast<std::uint8_t>(i % 251));
  file.Close();
  std::string big = ReadFile("big.bin");
  ASSERT_EQ(10000u, big.size());
  for (int i = 0; i < 10000; i += 997) EXPECT_EQ(static_cast<char>(i % 251), big[static_cast<std::size_t>(i)]);
}

TEST_P(ContractTest, AWriteAfterAReadLandsWhereTheReadStopped) {
  WriteFile("mixed.bin", "abcdefgh");
  DataFile file(sys());
  ASSERT_TRUE(file.OpenForUpdate("mixed.bin"));
  EXPECT_EQ(0x64636261, file.ReadInt32());
  file.WriteInt8('X');
  file.Close();
  EXPECT_EQ("abcdXfgh", ReadFile("mixed.bin"));
}

TEST_P(ContractTest, AReadAfterAWriteGoesOnAfterTheWrittenBytes) {
  WriteFile("mixed.bin", "abcdefgh");
  DataFile file(sys());
  ASSERT_TRUE(file.OpenForUpdate("mixed.bin"));
  file.WriteInt8('X');
  EXPECT_EQ(0x65646362, file.ReadInt32()) << "the four bytes after the written one";
  file.Close();
  EXPECT_EQ("Xbcdefgh", ReadFile("mixed.bin"));
}

TEST_P(ContractTest, TheLastByteOfAFileIsReadWhateverBlockItEndsIn) {
  // One byte past a whole buffer, and a file of one byte.
  WriteFile("long.txt", std::string(DataFile::kBufferSize, 'a') + "z");
  WriteFile("one.txt", "z");
  DataFile file(sys());
  ASSERT_TRUE(file.OpenForUpdate("long.txt"));
  EXPECT_EQ(std::string(DataFile::kBufferSize, 'a') + "z", file.ReadLine());
  ASSERT_TRUE(file.OpenForUpdate("one.txt"));
  EXPECT_EQ("z", file.ReadLine());
}

// ------------------------------------------------------------- FileDateStamp

TEST_P(ContractTest, DateStampIsMonthDayYear) {
  WriteFile("game.exe", "mod");
  SetModified("game.exe", LocalMoment(2004, 1, 10));
  WriteFile("late.exe", "x");
  SetModified("late.exe", LocalMoment(2031, 12, 9));
  EXPECT_EQ("01/10/2004", sys().FileDateStamp("game.exe"));
  EXPECT_EQ("01/10/2004", sys().FileDateStamp("GAME.EXE"));
  EXPECT_EQ("12/09/2031", sys().FileDateStamp("late.exe"));
  std::string absent = sys().FileDateStamp("absent.exe");
  EXPECT_TRUE(absent == "01/01/1601" || absent == "00/00/0") << absent;
}

// -------------------------------------------------------------- ChildProcess

TEST_P(ContractTest, StartRunsTheProgramWithItsArgumentsInTheFolder) {
  SKIP_WITHOUT_PROCESSES();
  MakeFolders("mod");
  const fs::path folder = files_->HostFolder();
  std::string record = (folder / "record.txt").string();
  ChildProcess child(sys());
  ASSERT_TRUE(child.Start(OwnProgramPath(), "--child-record " + record + " -direct -txt x", "mod\\"));
  ASSERT_TRUE(child.WaitFor(20000));
  child.Release();
  std::string expected_folder = fs::canonical(folder / "mod").string();
  std::string lines = test::ReadFile(record);
  EXPECT_EQ(expected_folder + "\n--child-record\n" + record + "\n-direct\n-txt\nx\n", lines);
}

TEST_P(ContractTest, WaitForTimesOutUntilTheProgramEnds) {
  SKIP_WITHOUT_PROCESSES();
  ChildProcess child(sys());
  ASSERT_TRUE(child.Start(OwnProgramPath(), "--child-sleep", ""));
  EXPECT_FALSE(child.WaitFor(0));
  EXPECT_FALSE(child.WaitFor(50));
  child.Terminate();
  EXPECT_TRUE(child.WaitFor(20000));
  child.Release();
  EXPECT_FALSE(child.Started());
}

TEST_P(ContractTest, AProgramThatCannotStartGivesNoProcess) {
  ChildProcess child(sys());
  EXPECT_FALSE(child.Start("absent\\game.exe", "-direct -txt", ".\\"));
  auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.WaitFor(10000));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  child.Terminate();
  child.Release();
}

// A program's own windows: one that shows none shows none, however long it
// runs, and no process shows any.
TEST_P(ContractTest, AProgramWithoutAWindowShowsNone) {
  ChildProcess none(sys());
  EXPECT_FALSE(none.ShowsWindow("Diablo II"));
  SKIP_WITHOUT_PROCESSES();
  ChildProcess child(sys());
  ASSERT_TRUE(child.Start(OwnProgramPath(), "--child-sleep", ""));
  EXPECT_FALSE(child.WaitFor(100));
  EXPECT_FALSE(child.ShowsWindow("Diablo II"));
  child.Terminate();
  EXPECT_TRUE(child.WaitFor(20000));
  EXPECT_FALSE(child.ShowsWindow("Diablo II"));
  child.Release();
}

// ------------------------------------------------------------- ClearReadOnly

TEST_P(ContractTest, ClearReadOnlyLetsARefusedDeleteThrough) {
  WriteFile("locked.dll", "original");
  SetReadOnly("locked.dll", true);
  ASSERT_FALSE(sys().RemoveFile("locked.dll"));
  EXPECT_TRUE(sys().ClearReadOnly("LOCKED.DLL"));
  EXPECT_EQ("original", ReadFile("locked.dll"));
  EXPECT_TRUE(sys().RemoveFile("locked.dll"));
  EXPECT_FALSE(Exists("locked.dll"));
}

TEST_P(ContractTest, ClearReadOnlyLeavesAWritableFileAndFailsWithoutAFile) {
  WriteFile("open.dll", "bytes");
  SetModified("open.dll", LocalMoment(2004, 1, 10));
  MakeFolders("folder.dll");
  EXPECT_TRUE(sys().ClearReadOnly("open.dll"));
  EXPECT_EQ("bytes", ReadFile("open.dll"));
  EXPECT_EQ(LocalMoment(2004, 1, 10), sys().ModifiedTime("open.dll"));
  EXPECT_FALSE(sys().ClearReadOnly("absent.dll"));
  EXPECT_FALSE(Exists("absent.dll"));
  EXPECT_FALSE(sys().ClearReadOnly("folder.dll"));
  EXPECT_FALSE(sys().ClearReadOnly(""));
  EXPECT_TRUE(sys().RemoveFile("open.dll"));
}

// ------------------------------------------------------------- SetReadOnly

TEST_P(ContractTest, SetReadOnlyRefusesDeletesUntilClearedAndKeepsTheFile) {
  WriteFile("kept.dll", "original");
  SetModified("kept.dll", LocalMoment(2004, 1, 10));
  EXPECT_TRUE(sys().SetReadOnly("KEPT.DLL"));
  EXPECT_FALSE(sys().RemoveFile("kept.dll"));
  EXPECT_TRUE(Exists("kept.dll"));
  // Twice is the same as once.
  EXPECT_TRUE(sys().SetReadOnly("kept.dll"));
  EXPECT_EQ("original", ReadFile("kept.dll"));
  EXPECT_EQ(LocalMoment(2004, 1, 10), sys().ModifiedTime("kept.dll"));
  if (CopyHonoursReadOnly()) {
    WriteFile("other.dll", "other");
    EXPECT_FALSE(sys().CopyOver("other.dll", "kept.dll"));
    EXPECT_EQ("original", ReadFile("kept.dll"));
  }
  EXPECT_TRUE(sys().ClearReadOnly("kept.dll"));
  EXPECT_TRUE(sys().RemoveFile("kept.dll"));
  EXPECT_FALSE(Exists("kept.dll"));
}

TEST_P(ContractTest, SetReadOnlyFailsWithoutAFile) {
  MakeFolders("folder.dll");
  EXPECT_FALSE(sys().SetReadOnly("absent.dll"));
  EXPECT_FALSE(Exists("absent.dll"));
  EXPECT_FALSE(sys().SetReadOnly("folder.dll"));
  EXPECT_FALSE(sys().SetReadOnly(""));
  EXPECT_TRUE(IsFolder("folder.dll"));
}

// ------------------------------------------------------ what an operation met

// Each refusal in Windows' numbers, on both platforms, and never taken for a
// file held for a moment: these refusals last.
TEST_P(ContractTest, EveryRefusalGivesWindowsErrorNumber) {
  WriteFile("source.dll", "new");
  WriteFile("other.dll", "other");
  WriteFile("locked.dll", "old");
  SetReadOnly("locked.dll", true);
  MakeFolders("folder.dll");
  struct Case {
    const char* what;
    std::function<bool(System&)> refused;  // true when the operation failed
    std::uint32_t code;
    bool only_where_read_only_holds;
  };
  const Case cases[] = {
      {"copy of a missing source", [](System& s) { return !s.CopyOver("absent.dll", "copy.dll"); }, 2, false},
      {"copy into a missing folder",
       [](System& s) { return !s.CopyOver("source.dll", "nofolder\\copy.dll"); }, 3, false},
      {"copy onto a read-only file", [](System& s) { return !s.CopyOver("source.dll", "locked.dll"); }, 5, true},
      {"copy onto a folder", [](System& s) { return !s.CopyOver("source.dll", "folder.dll"); }, 5, false},
      {"move onto an existing file", [](System& s) { return !s.MovePath("source.dll", "other.dll"); }, 183, false},
      {"move of a missing source", [](System& s) { return !s.MovePath("absent.dll", "c.dll"); }, 2, false},
      {"move into a missing folder",
       [](System& s) { return !s.MovePath("source.dll", "nofolder\\c.dll"); }, 3, false},
      {"delete of a missing file", [](System& s) { return !s.RemoveFile("absent.dll"); }, 2, false},
      {"delete of a read-only file", [](System& s) { return !s.RemoveFile("locked.dll"); }, 5, false},
      {"delete of a folder", [](System& s) { return !s.RemoveFile("folder.dll"); }, 5, false},
      {"attribute of a missing file", [](System& s) { return !s.ClearReadOnly("absent.dll"); }, 2, false},
      {"attribute of a folder", [](System& s) { return !s.ClearReadOnly("folder.dll"); }, 5, false},
      {"an existing folder made", [](System& s) { return !s.MakeFolder("folder.dll"); }, 183, false},
      {"a folder in a missing one made", [](System& s) { return !s.MakeFolder("nofolder\\x"); }, 3, false},
      {"open of a read-only file", [](System& s) { return s.FileOpenForUpdate("locked.dll") == kNoHandle; }, 5, true},
      {"open in a missing folder",
       [](System& s) { return s.FileOpenForUpdate("nofolder\\x.bin") == kNoHandle; }, 3, false},
      {"stamp of a missing file", [](System& s) { s.FileDateStamp("absent.dll"); return true; }, 2, false},
      {"stamp of a folder", [](System& s) { s.FileDateStamp("folder.dll"); return true; }, 5, false},
  };
  for (const Case& c : cases) {
    if (c.only_where_read_only_holds && !CopyHonoursReadOnly()) continue;
    EXPECT_TRUE(c.refused(sys())) << c.what;
    EXPECT_EQ(c.code, sys().LastError().code) << c.what;
    EXPECT_FALSE(sys().LastError().held) << c.what;
  }
  EXPECT_TRUE(sys().CopyOver("source.dll", "copy.dll"));
  EXPECT_EQ(0u, sys().LastError().code);
  EXPECT_EQ(0, sys().LastRetry().waits);
  EXPECT_EQ("other", ReadFile("other.dll"));
  SetReadOnly("locked.dll", false);
}

TEST_P(ContractTest, AWaitOnNoProcessFailsWithItsNumber) {
  EXPECT_FALSE(sys().ProcessWait(OsHandle{0x3FFFFC}, 0));
  EXPECT_EQ(6u, sys().LastError().code);
}

TEST_P(ContractTest, ErrorTextIsOneLineWithoutItsFullStop) {
  for (std::uint32_t code : {2u, 3u, 5u, 32u, 183u}) {
    const std::string text = sys().ErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << code << ": " << text;
    EXPECT_NE('.', text.back()) << text;
    EXPECT_NE(' ', text.back()) << text;
  }
  // Windows says "The system cannot find the file specified", Wine "File not found".
  EXPECT_NE(sys().ErrorText(2), sys().ErrorText(5));
}

TEST_P(ContractTest, AppendToFileCreatesThenAppendsTheWholeText) {
  EXPECT_TRUE(sys().AppendToFile("log.txt", "first\r\n"));
  EXPECT_EQ(0u, sys().LastError().code);
  EXPECT_TRUE(sys().AppendToFile("LOG.TXT", std::string(10000, 'x') + "\r\n"));
  EXPECT_EQ("first\r\n" + std::string(10000, 'x') + "\r\n", ReadFile("log.txt"));
  EXPECT_FALSE(sys().AppendToFile("nofolder\\log.txt", "x"));
  EXPECT_EQ(3u, sys().LastError().code);
}

TEST_P(ContractTest, TimePathAndProcessFactsHaveTheirForms) {
  const std::string now = sys().LocalTime();
  ASSERT_EQ(19u, now.size()) << now;
  for (std::size_t i : {4u, 7u}) EXPECT_EQ('-', now[i]) << now;
  EXPECT_EQ(' ', now[10]) << now;
  for (std::size_t i : {13u, 16u}) EXPECT_EQ(':', now[i]) << now;
  EXPECT_EQ(now.substr(0, 2), "20");
  const std::string full = sys().FullPath("launcher.log");
  EXPECT_GT(full.size(), std::string("launcher.log").size());
  EXPECT_EQ("launcher.log", full.substr(full.size() - 12));
  const std::string facts = sys().ProcessFacts();
  EXPECT_EQ(0u, facts.find("elevated: ")) << facts;
  EXPECT_NE(std::string::npos, facts.find("; file virtualization: ")) << facts;
  if (GetParam().without_real_time.empty()) {
    const auto before = std::chrono::steady_clock::now();
    sys().Pause(30);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(25));
  }
}

// The clock the watch keeps its interval by: it never goes back and moves
// on with every pause (a real one may read a tick short: Windows counts in
// steps of up to 16 ms; a double's counts its pauses exactly).
TEST_P(ContractTest, TheSteadyClockMovesOnWithEveryPause) {
  const std::uint64_t before = sys().SteadyMilliseconds();
  sys().Pause(100);
  const std::uint64_t after = sys().SteadyMilliseconds();
  ASSERT_GE(after, before);
  EXPECT_GE(after - before, GetParam().without_real_time.empty() ? 84u : 100u);
  EXPECT_GE(sys().SteadyMilliseconds(), after);
}

// ------------------------------------------------------- handles given back

TEST_P(ContractTest, OpenForReadingReadsWhatIsThereAndCreatesNothing) {
  const std::string bytes = std::string(70000, 'k') + "end";
  WriteFile("kept.bin", bytes);
  WriteFile("locked.bin", "read-only bytes");
  SetReadOnly("locked.bin", true);
  MakeFolders("Folder");
  struct Case {
    const char* path;
    bool opens;
    std::string expected;
  } cases[] = {{"kept.bin", true, bytes},         {"KEPT.BIN", true, bytes},
               {"locked.bin", true, "read-only bytes"}, {"absent.bin", false, ""},
               {"nofolder\\x.bin", false, ""},     {"Folder", false, ""}};
  for (const Case& c : cases) {
    const OsHandle file = sys().FileOpenForReading(c.path);
    if (!c.opens) {
      EXPECT_EQ(kNoHandle, file) << c.path;
      continue;
    }
    ASSERT_NE(kNoHandle, file) << c.path;
    std::string read;
    char buffer[4096];
    for (std::int64_t got; (got = sys().FileRead(file, buffer, sizeof buffer)) > 0;) {
      read.append(buffer, static_cast<std::size_t>(got));
    }
    sys().FileClose(file);
    EXPECT_EQ(c.expected, read) << c.path;
  }
  EXPECT_FALSE(Exists("absent.bin"));
  EXPECT_FALSE(Exists("nofolder"));
  SetReadOnly("locked.bin", false);
}

TEST_P(ContractTest, EveryFileCallReachesALongNameInAFolderAsDeepAsAWorkingFolderMayBe) {
  // A Diablo II folder deep among the player's folders makes a deep working
  // folder (the mod folder), and the kept folder's long names then take
  // paths past the 260 characters of Windows' ANSI calls. Each call is made
  // from above the deep folder, with a relative path that is itself that
  // long, and from inside it, as the launcher makes them, with a short
  // relative path whose full form is that long.
  std::string deep;
  const std::size_t host = files_->HostFolder().size();
  // Deep enough that the relative path from above passes 260 characters on
  // its own, and shallow enough to be a working folder on Windows (258).
  for (int level = 0; deep.size() < 192; ++level) {
    deep += "level " + std::to_string(level) + " " + std::string(24, 'd') + "\\";
  }
  const std::string bytes = std::string(5000, 'p') + "end";
  MakeFolders(deep + "backup\\kept");
  WriteFile(deep + "Patch_D2.mpq", bytes);
  SetModified(deep + "Patch_D2.mpq", 1300788900);
  for (const std::string& from : {deep, std::string()}) {
    SCOPED_TRACE(from.empty() ? "inside" : "from above");
    if (from.empty()) files_->EnterFolder(deep);
    const std::string source = from + "Patch_D2.mpq";
    const std::string kept = from + ".\\backup\\kept\\Patch_D2 2011-03-22 10.15.00 UTC 34406400 bytes (2).mpq";
    const std::string moved = from + ".\\backup\\kept\\Patch_D2 2011-03-22 10.15.00 UTC 34406400 bytes (3).mpq";
    ASSERT_GT(host + deep.size() + kept.size() - from.size(), 262u);
    ASSERT_GT(kept.size(), from.empty() ? 0u : 262u);

    EXPECT_FALSE(sys().MakeFolder(from + ".\\backup\\kept\\")) << "there already";
    const std::string folder = from + ".\\backup\\kept\\" + (from.empty() ? "inside" : "above") + "\\";
    EXPECT_TRUE(sys().MakeFolder(folder));
    EXPECT_EQ(-2, sys().PathSize(folder));
    ASSERT_TRUE(sys().CopyOver(source, kept));
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), sys().PathSize(kept));
    EXPECT_EQ(1300788900, sys().ModifiedTime(kept));
    EXPECT_EQ(sys().FileDateStamp(source), sys().FileDateStamp(kept));
    FolderScan scan(sys());
    ASSERT_TRUE(scan.Open(from + ".\\backup\\kept\\", "*.mpq"));
    ASSERT_TRUE(scan.Next());
    EXPECT_EQ(kept.substr(from.size() + 14), scan.EntryName());
    EXPECT_FALSE(scan.Next());
    scan.Close();
    const OsHandle file = sys().FileOpenForReading(kept);
    ASSERT_NE(kNoHandle, file);
    std::string read;
    char buffer[4096];
    for (std::int64_t got; (got = sys().FileRead(file, buffer, sizeof buffer)) > 0;) {
      read.append(buffer, static_cast<std::size_t>(got));
    }
    sys().FileClose(file);
    EXPECT_EQ(bytes, read);

    // The launch log's append, in a log as deep.
    const std::string log = from + ".\\backup\\kept\\launcher " + std::string(40, 'l') + ".log";
    EXPECT_TRUE(sys().AppendToFile(log, "one line\r\n"));
    EXPECT_TRUE(sys().AppendToFile(log, "two"));
    EXPECT_EQ(13, sys().PathSize(log));
    EXPECT_TRUE(sys().RemoveFile(log));

    EXPECT_TRUE(sys().SetReadOnly(kept));
    EXPECT_FALSE(sys().RemoveFile(kept));
    EXPECT_TRUE(sys().ClearReadOnly(kept));
    EXPECT_TRUE(sys().CopyOver(source, kept)) << "a copy over it";
    EXPECT_TRUE(sys().MovePath(kept, moved));
    EXPECT_EQ(-1, sys().PathSize(kept));
    EXPECT_TRUE(sys().RemoveFile(moved));
    EXPECT_EQ(-1, sys().PathSize(moved));
    EXPECT_FALSE(scan.Open(from + ".\\backup\\kept\\", "*.mpq*")) << "nothing left, no partial copy either";
  }
}

// The services as they are, with a ledger of the search and file handles
// they hand out and take back: a handle never given back is a leak that
// Windows keeps until the program ends.
class HandleLedger : public ForwardingSystem {
 public:
  explicit HandleLedger(System& inner) : ForwardingSystem(inner) {}

  std::set<OsHandle> searches;  // open now
  std::set<OsHandle> files;     // open now
  int stray_closes = 0;         // closes of a handle that was not open

  OsHandle FindFirst(const std::string& search, FolderEntry* entry) override {
    const OsHandle handle = inner_.FindFirst(search, entry);
    if (handle != kNoHandle) searches.insert(handle);
    return handle;
  }
  void FindClose(OsHandle search) override {
    if (searches.erase(search) == 0) ++stray_closes;
    inner_.FindClose(search);
  }
  OsHandle FileOpenForUpdate(const std::string& path) override {
    const OsHandle handle = inner_.FileOpenForUpdate(path);
    if (handle != kNoHandle) files.insert(handle);
    return handle;
  }
  void FileClose(OsHandle file) override {
    if (files.erase(file) == 0) ++stray_closes;
    inner_.FileClose(file);
  }
};

TEST_P(ContractTest, EveryScanGivesItsSearchHandleBackOnce) {
  WriteFile("save/Hero.d2s", "h");
  WriteFile("save/Mage.d2s", "m");
  WriteFile("save/Rogue.d2s", "r");
  HandleLedger ledger(sys());
  {
    FolderScan scan(ledger);
    ASSERT_TRUE(scan.Open(".\\save\\", "*.d2s"));
    int seen = 0;
    while (scan.Next()) ++seen;
    EXPECT_EQ(3, seen);
    EXPECT_TRUE(ledger.searches.empty()) << "a scan run to its end";
    // Opened again while half way: the first search goes back.
    ASSERT_TRUE(scan.Open(".\\save\\", "*.d2s"));
    ASSERT_TRUE(scan.Next());
    ASSERT_TRUE(scan.Open(".\\save\\", "H*.d2s"));
    EXPECT_EQ(1u, ledger.searches.size()) << "a scan opened again";
    scan.Close();
    EXPECT_TRUE(ledger.searches.empty()) << "a scan closed half way";
    EXPECT_FALSE(scan.Open(".\\save\\", "*.sss"));
    scan.Close();
    ASSERT_TRUE(scan.Open(".\\save\\", "*.d2s"));
  }
  EXPECT_TRUE(ledger.searches.empty()) << "a scan left open when it goes";
  EXPECT_EQ(0, ledger.stray_closes);
}

TEST_P(ContractTest, EveryDataFileGivesItsHandleBackOnce) {
  HandleLedger ledger(sys());
  {
    DataFile file(ledger);
    ASSERT_TRUE(file.OpenForUpdate("a.bin"));
    file.WriteInt8(1);
    ASSERT_TRUE(file.OpenForUpdate("b.bin"));
    EXPECT_EQ(1u, ledger.files.size()) << "a file opened again";
    file.Close();
    EXPECT_TRUE(ledger.files.empty()) << "a file closed";
    file.Close();
    EXPECT_FALSE(file.OpenForUpdate("nofolder\\c.bin"));
    ASSERT_TRUE(file.OpenForUpdate("c.bin"));
  }
  EXPECT_TRUE(ledger.files.empty()) << "a file left open when it goes";
  EXPECT_EQ(0, ledger.stray_closes);
  EXPECT_EQ(std::string(1, '\x01'), ReadFile("a.bin"));
}

// ------------------------------------------------------ installation lock

// Waits (a bounded while) for a child to write `path`, which it does once it
// holds the lock.
bool ChildHolds(ChildProcess& child, ContractFiles& files, const std::string& path) {
  for (int i = 0; i < 2000; ++i) {
    if (files.Exists(path)) return true;
    if (child.WaitFor(10)) return false;
  }
  return false;
}

TEST_P(ContractTest, TheInstallationLockKeepsOutOnlyTheSameInstallationAndIsTakenOverFromAKilledHolder) {
  SKIP_WITHOUT_PROCESSES();
  MakeFolders("game/mod");
  MakeFolders("other");
  ChildProcess child(sys());
  ASSERT_TRUE(child.Start(OwnProgramPath(), "--child-lock game held.txt 60000", ""));
  ASSERT_TRUE(ChildHolds(child, *files_, "held.txt"));
  // The same installation, however its folder is written: the wait runs out,
  // after the time given and not for ever.
  for (const char* name : {"game", "GAME\\", "game\\mod\\..\\"}) {
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(LockTaken::kTimedOut, sys().TakeInstallationLock(name, 200)) << name;
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(150)) << name;
    EXPECT_LT(waited, std::chrono::seconds(15)) << name;
  }
  // Another installation is not kept out.
  EXPECT_EQ(LockTaken::kTaken, sys().TakeInstallationLock("other", 0));
  sys().ReleaseInstallationLock();
  // A holder killed with the lock: the next taker takes it over, and after
  // it the lock is an ordinary one again.
  child.Terminate();
  ASSERT_TRUE(child.WaitFor(20000));
  child.Release();
  // Windows says abandoned (taken over); Wine on the qemu route gives the
  // lock of a killed holder as free. Either way the next taker has it.
  const LockTaken after_kill = sys().TakeInstallationLock("game", 20000);
  EXPECT_TRUE(after_kill == LockTaken::kTakenOver || after_kill == LockTaken::kTaken)
      << static_cast<int>(after_kill);
  sys().ReleaseInstallationLock();
  EXPECT_EQ(LockTaken::kTaken, sys().TakeInstallationLock("game", 0));
  sys().ReleaseInstallationLock();
}

TEST_P(ContractTest, TheInstallationLockPassesToAWaiterWhenItsHolderLetsGo) {
  SKIP_WITHOUT_PROCESSES();
  MakeFolders("game");
  ChildProcess child(sys());
  ASSERT_TRUE(child.Start(OwnProgramPath(), "--child-lock game held.txt 300", ""));
  ASSERT_TRUE(ChildHolds(child, *files_, "held.txt"));
  EXPECT_EQ(LockTaken::kTaken, sys().TakeInstallationLock("game", 20000));
  // Held now: a child's take runs out, and says so in its exit code.
  ChildProcess second(sys());
  ASSERT_TRUE(second.Start(OwnProgramPath(), "--child-lock game second.txt 0", ""));
  ASSERT_TRUE(second.WaitFor(20000));
  second.Release();
  EXPECT_FALSE(Exists("second.txt"));
  sys().ReleaseInstallationLock();
  ASSERT_TRUE(child.WaitFor(20000));
}

// A game whose launcher was killed runs on from the game folder: it is
// found by the file it was started from, whatever path names that file.
TEST_P(ContractTest, AProgramRunsFromTheFileItWasStartedFrom) {
  MakeFolders("game");
  WriteFile("game/other.exe", "a program nobody runs");
  EXPECT_FALSE(sys().ProgramRunning("game\\absent.exe"));
  EXPECT_FALSE(sys().ProgramRunning("absent\\game.exe"));
  EXPECT_FALSE(sys().ProgramRunning("game\\other.exe"));
  SKIP_WITHOUT_PROCESSES();
  // This very program, copied as the game's, started and left running.
  const fs::path game = fs::path(files_->HostFolder()) / "game" / "game.exe";
  fs::copy_file(OwnProgramPath(), game);
  fs::copy_file(OwnProgramPath(), fs::path(files_->HostFolder()) / "game" / "copy.exe");
  EXPECT_FALSE(sys().ProgramRunning("game\\game.exe")) << "not started yet";
  ChildProcess child(sys());
  ASSERT_TRUE(child.Start("game\\game.exe", "--child-sleep", ""));
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = sys().ProgramRunning("game\\game.exe");
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(sys().ProgramRunning("GAME\\Game.EXE"));
  EXPECT_TRUE(sys().ProgramRunning("game\\..\\game\\game.exe"));
  EXPECT_TRUE(sys().ProgramRunning(sys().FullPath("game\\game.exe")));
  EXPECT_FALSE(sys().ProgramRunning("game\\copy.exe")) << "the same bytes, another file";
  child.Terminate();
  ASSERT_TRUE(child.WaitFor(20000));
  child.Release();
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !sys().ProgramRunning("game\\game.exe");
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
}

// A game started through a loader: the loader ends at once and the real
// game runs on. The wait on what was started lasts until the real game has
// ended too, and ending it ends the real game.
TEST_P(ContractTest, AStartedProgramIsFollowedIntoWhatItStarts) {
  SKIP_WITHOUT_PROCESSES();
  ChildProcess loader(sys());
  ASSERT_TRUE(loader.Start(OwnProgramPath(), "--child-loader --child-until stop.txt ended.txt", ""));
  // The loader's own end is no end of the game.
  EXPECT_FALSE(loader.WaitFor(1500));
  EXPECT_FALSE(loader.WaitFailed());
  EXPECT_FALSE(Exists("ended.txt"));
  WriteFile("stop.txt", "");
  EXPECT_TRUE(loader.WaitFor(30000));
  EXPECT_TRUE(Exists("ended.txt")) << "the wait ended before the real game";
  loader.Release();

  fs::remove("stop.txt");
  fs::remove("ended.txt");
  ChildProcess ended(sys());
  ASSERT_TRUE(ended.Start(OwnProgramPath(), "--child-loader --child-until stop.txt ended.txt", ""));
  EXPECT_FALSE(ended.WaitFor(1500));
  ended.Terminate();
  EXPECT_TRUE(ended.WaitFor(30000));
  ended.Release();
  // A real game that had run on would say so once told to stop.
  WriteFile("stop.txt", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(Exists("ended.txt")) << "the real game ran on after the end";
}

// Each mark (a game's, a question's): seen by every program of the
// installation while one holds it, gone when its holder lets go or is
// killed, and never taken for the other mark.
TEST_P(ContractTest, AMarkIsSeenUntilItsHolderLetsGoOrEndsAndIsNoOtherMark) {
  MakeFolders("game");
  const bool processes = GetParam().without_processes.empty();
  struct Case {
    InstallationMark mark, other;
    const char* name;
  };
  for (const Case& c : {Case{InstallationMark::kGame, InstallationMark::kQuestion, "game"},
                        Case{InstallationMark::kQuestion, InstallationMark::kGame, "question"}}) {
    SCOPED_TRACE(c.name);
    fs::remove("marked.txt");
    fs::remove("holding.txt");
    EXPECT_FALSE(sys().Marked("game", c.mark));
    sys().SetMark("game", c.mark, true);
    sys().SetMark("game", c.mark, true);  // marked already: nothing
    EXPECT_TRUE(sys().Marked("game", c.mark));
    EXPECT_FALSE(sys().Marked("game", c.other));
    if (processes) {
      ChildProcess looks(sys());
      ASSERT_TRUE(looks.Start(OwnProgramPath(), std::string("--child-marked game ") + c.name, ""));
      ASSERT_TRUE(looks.WaitFor(30000));
      looks.Release();
      EXPECT_TRUE(Exists("marked.txt")) << "another program sees the mark";
    }
    sys().SetMark("game", c.mark, false);
    EXPECT_FALSE(sys().Marked("game", c.mark));
    if (!processes) continue;

    ChildProcess holder(sys());
    ASSERT_TRUE(holder.Start(OwnProgramPath(), std::string("--child-mark game ") + c.name + " holding.txt", ""));
    bool holding = false;
    for (int i = 0; i < 600 && !holding; ++i) {
      holding = Exists("holding.txt");
      if (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(holding);
    EXPECT_TRUE(sys().Marked("game", c.mark));
    EXPECT_FALSE(sys().Marked("game", c.other));
    holder.Terminate();
    ASSERT_TRUE(holder.WaitFor(30000));
    holder.Release();
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = !sys().Marked("game", c.mark);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "a killed holder's mark goes with it";
  }
}

TEST_P(ContractTest, TheInstallationLockIsTakenOnceAndLetGo) {
  MakeFolders("game");
  EXPECT_EQ(LockTaken::kTaken, sys().TakeInstallationLock("game", 0));
  EXPECT_EQ(LockTaken::kTaken, sys().TakeInstallationLock("game", 0)) << "held already";
  sys().ReleaseInstallationLock();
  sys().ReleaseInstallationLock();  // not held: nothing
  EXPECT_EQ(LockTaken::kTaken, sys().TakeInstallationLock("game", 0));
  sys().ReleaseInstallationLock();
}

TEST(InstallationLockName, OneNamePerFolderIdentityAndNoTwoAlike) {
  const std::string name = InstallationLockName(0x5a1e0c33u, 0x0007000000a72157ull);
  EXPECT_EQ(name, InstallationLockName(0x5a1e0c33u, 0x0007000000a72157ull));
  // Another folder of the volume, the same index on another volume, and
  // two pairs whose digits run together alike.
  EXPECT_NE(name, InstallationLockName(0x5a1e0c33u, 0x0007000000a72158ull));
  EXPECT_NE(name, InstallationLockName(0x5a1e0c34u, 0x0007000000a72157ull));
  EXPECT_NE(InstallationLockName(0x12, 0x345), InstallationLockName(0x123, 0x45));
  EXPECT_NE(InstallationLockName(0, 0xffffffffffffffffull), InstallationLockName(0xffffffffffffffffull, 0));
  for (char c : name) {
    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Every, ContractTest, ::testing::ValuesIn(ContractSubjects()),
                         [](const ::testing::TestParamInfo<ContractSubject>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace test
}  // namespace sv

// The child modes let the process tests start this very program.
int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child-record") {
    sv::CommandLineParameters parameters(sv::test::OwnCommandLine());
    std::ofstream out(argv[2], std::ios::binary);
    out << sv::test::fs::current_path().string() << "\n";
    for (std::string p = parameters.Next(); !p.empty(); p = parameters.Next()) out << p << "\n";
    return 0;
  }
  if (argc >= 4 && std::string(argv[1]) == "--child-copy") {
    return sv::test::MakePlatformSystem()->CopyOver(argv[2], argv[3]) ? 0 : 1;
  }
  if (argc >= 5 && std::string(argv[1]) == "--child-lock") {
    // Takes the lock of a game folder, says so in a file, holds it for a
    // while (0: not at all when it has to wait) and lets go.
    std::unique_ptr<sv::System> system = sv::test::MakePlatformSystem();
    const std::uint32_t hold = static_cast<std::uint32_t>(std::stoul(argv[4]));
    const sv::LockTaken taken = system->TakeInstallationLock(argv[2], hold == 0 ? 0 : 20000);
    if (taken != sv::LockTaken::kTaken && taken != sv::LockTaken::kTakenOver) return 2;
    std::ofstream(argv[3]) << "held";
    std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    system->ReleaseInstallationLock();
    return 0;
  }
  if (argc >= 4 && std::string(argv[1]) == "--child-marked") {
    // Says whether it sees the mark ("game", "question") on the game folder.
    if (sv::test::MakePlatformSystem()->Marked(argv[2], sv::test::MarkNamed(argv[3]))) {
      std::ofstream("marked.txt") << "marked";
    }
    return 0;
  }
  if (argc >= 5 && std::string(argv[1]) == "--child-mark") {
    // Holds the mark on the game folder, says so, and holds it until killed.
    std::unique_ptr<sv::System> system = sv::test::MakePlatformSystem();
    system->SetMark(argv[2], sv::test::MarkNamed(argv[3]), true);
    std::ofstream(argv[4]) << "holding";
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (argc >= 3 && std::string(argv[1]) == "--child-loader") {
    // A game's loader: starts the rest of its command line (this very
    // program when the first word is a mode of it) and ends at once.
    std::vector<std::string> rest(argv + 2, argv + argc);
    std::string program = sv::test::OwnProgramPath();
    if (rest[0].rfind("--", 0) != 0) {
      program = rest[0];
      rest.erase(rest.begin());
    }
    for (std::string& word : rest) {
      if (word.find(' ') != std::string::npos) word = "\"" + word + "\"";
    }
    return sv::test::StartPlainly(program, rest) ? 0 : 1;
  }
  if (argc >= 4 && std::string(argv[1]) == "--child-until") {
    // The real game: runs until a stop file appears, then says it ended.
    for (int i = 0; i < 1200 && !sv::test::fs::exists(argv[2]); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ofstream(argv[3]) << "ended";
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "--child-sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
