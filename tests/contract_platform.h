// What the contract tests need from the platform under test, and the
// implementations of the system services they hold to the contract.
#ifndef SV_TESTS_CONTRACT_PLATFORM_H_
#define SV_TESTS_CONTRACT_PLATFORM_H_

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/system.h"
#include "tests/sandbox.h"

namespace sv {
namespace test {

// The platform's real system services, working in the current folder.
std::unique_ptr<System> MakePlatformSystem();
// The path of the running test program, for tests that start it as a child.
std::string OwnProgramPath();
// Makes a file read-only (true) or writable again (false).
void SetReadOnly(const std::string& path, bool read_only);
// Whether a file is there and read-only.
bool IsReadOnly(const std::string& path);
// False where the platform lets a copy replace a read-only file: Wine run
// as root, whose writes the Linux kernel does not stop.
bool CopyHonoursReadOnly();
// The program's own command line.
std::string OwnCommandLine();

// Starts `program` with `arguments` (already quoted where they need it) the
// plain way, as a game's loader starts the real game: it stays in whatever
// this program is followed by. False when it cannot start.
bool StartPlainly(const std::string& program, const std::vector<std::string>& arguments);

// One test's files, beside the services under test: the test lays them out
// and looks at them with its own hands, not through the services. Paths are
// relative to the working folder, with "/" or "\" between names.
class ContractFiles {
 public:
  virtual ~ContractFiles() = default;
  virtual System& services() = 0;
  // Writes a file, making its folders as needed.
  virtual void Write(const std::string& path, const std::string& bytes) = 0;
  // A file's bytes; "" when there is none.
  virtual std::string Read(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual bool IsFolder(const std::string& path) = 0;
  // Makes a folder and every missing folder above it.
  virtual void MakeFolders(const std::string& path) = 0;
  virtual void SetModified(const std::string& path, std::int64_t seconds) = 0;
  virtual void SetReadOnly(const std::string& path, bool read_only) = 0;
  virtual bool IsReadOnly(const std::string& path) = 0;
  // Relative paths, of the services and of the test, start in `folder` from now on.
  virtual void EnterFolder(const std::string& folder) = 0;
  // The sandbox's path on the host's disk; "" for files that are not on one.
  virtual std::string HostFolder() = 0;
};

// Files on the host's disk, in a temporary folder that is the working folder
// for the test's duration; the services work in the working folder.
class DiskFiles : public ContractFiles {
 public:
  explicit DiskFiles(const std::function<std::unique_ptr<System>()>& make)
      : saved_(fs::current_path()) {
    fs::current_path(temp_.path());
    system_ = make();
  }
  ~DiskFiles() override {
    system_.reset();
    fs::current_path(saved_);
  }
  System& services() override { return *system_; }
  void Write(const std::string& path, const std::string& bytes) override { WriteFile(Host(path), bytes); }
  std::string Read(const std::string& path) override { return ReadFile(Host(path)); }
  bool Exists(const std::string& path) override { return test::Exists(Host(path)); }
  bool IsFolder(const std::string& path) override { return fs::is_directory(Host(path)); }
  void MakeFolders(const std::string& path) override { fs::create_directories(Host(path)); }
  void SetModified(const std::string& path, std::int64_t seconds) override {
    test::SetModified(Host(path), seconds);
  }
  void SetReadOnly(const std::string& path, bool read_only) override {
    test::SetReadOnly(Host(path).string(), read_only);
  }
  bool IsReadOnly(const std::string& path) override { return test::IsReadOnly(Host(path).string()); }
  void EnterFolder(const std::string& folder) override { fs::current_path(Host(folder)); }
  std::string HostFolder() override { return temp_.path().string(); }

 private:
  static fs::path Host(std::string path) {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    return fs::path(path);
  }
  TempFolder temp_;
  fs::path saved_;
  std::unique_ptr<System> system_;
};

// One implementation of the services under the contract. A case that cannot
// apply to an implementation is skipped for it, with the reason given here.
struct ContractSubject {
  std::string name;
  std::function<std::unique_ptr<ContractFiles>()> make;
  std::string without_processes;  // why it starts no real program; "" when it does
  std::string without_small_disk; // why no disk can fill up under it; "" when one can
  std::string without_real_time;  // why its pauses pass no real time; "" when they do
  // The same implementation over a platform whose own delete reports success
  // and leaves the file (Wine's, in a folder the player may not write); empty
  // where the implementation's delete cannot be made to lie.
  std::function<std::unique_ptr<ContractFiles>()> with_lying_delete;
};
inline void PrintTo(const ContractSubject& subject, std::ostream* out) { *out << subject.name; }

// Every implementation this platform has.
std::vector<ContractSubject> ContractSubjects();

}  // namespace test
}  // namespace sv

#endif  // SV_TESTS_CONTRACT_PLATFORM_H_
