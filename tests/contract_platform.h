// What the contract tests need from the platform under test.
#ifndef SV_TESTS_CONTRACT_PLATFORM_H_
#define SV_TESTS_CONTRACT_PLATFORM_H_

#include <memory>
#include <string>

#include "common/system.h"

namespace sv {
namespace test {

// The platform's real system services, working in the current folder.
std::unique_ptr<System> MakePlatformSystem();
// The path of the running test program, for tests that start it as a child.
std::string OwnProgramPath();
// Makes a file read-only (true) or writable again (false).
void SetReadOnly(const std::string& path, bool read_only);
// False where the platform lets a copy replace a read-only file: Wine run
// as root, whose writes the Linux kernel does not stop.
bool CopyHonoursReadOnly();
// The program's own command line.
std::string OwnCommandLine();

}  // namespace test
}  // namespace sv

#endif  // SV_TESTS_CONTRACT_PLATFORM_H_
