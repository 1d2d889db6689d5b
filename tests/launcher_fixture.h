// A sandbox installation with the test double rooted in its mod folder.
#ifndef SV_TESTS_LAUNCHER_FIXTURE_H_
#define SV_TESTS_LAUNCHER_FIXTURE_H_

#include <gtest/gtest.h>

#include "tests/fake_system.h"
#include "tests/game_folder.h"
#include "tests/sandbox.h"

namespace sv {
namespace test {

class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() : folder(temp.path()), sys(folder.mod.string()) {}

  TempFolder temp;
  GameFolder folder;
  FakeSystem sys;
};

}  // namespace test
}  // namespace sv

#endif  // SV_TESTS_LAUNCHER_FIXTURE_H_
