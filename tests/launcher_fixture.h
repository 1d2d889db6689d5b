// The installation every logic test starts from: a sandbox Diablo II
// installation (tests/game_folder.h) in a temporary folder of its own, with
// the test double rooted in its mod folder, the launcher's working folder.
// A fixture derives from it (LauncherTest); a table loop or a fault scenario
// makes one for each case.
#ifndef SV_TESTS_LAUNCHER_FIXTURE_H_
#define SV_TESTS_LAUNCHER_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/forwarding_system.h"
#include "tests/fake_system.h"
#include "tests/game_folder.h"
#include "tests/sandbox.h"

namespace sv {
namespace test {

struct SandboxInstallation {
  SandboxInstallation() : folder(temp.path()), sys(folder.mod.string()) {}
  SandboxInstallation(const SandboxInstallation&) = delete;
  SandboxInstallation& operator=(const SandboxInstallation&) = delete;

  // A test double of its own over the same installation: another run of a
  // program, after or instead of the one on `sys`.
  FakeSystem System() const { return FakeSystem(folder.mod.string()); }

  // Everything a player owns beside LoD's files: both plug-ins in the game
  // folder, two characters (one with its .d2x file) and both shared stashes,
  // all last written on 1 December 2026, and the mod's option file.
  void AddPlayerFiles();

  TempFolder temp;
  GameFolder folder;
  FakeSystem sys;
};

inline void SandboxInstallation::AddPlayerFiles() {
  folder.AddPlugins(true, true);
  const std::pair<const char*, const char*> saves[] = {
      {"Hero.d2s", "hero"}, {"Hero.d2x", "hero items"}, {"Mage.d2s", "mage"},
      {"_LOD_SharedStashSave.sss", "stash P"}, {"_LOD_SharedStashSave_1.sss", "stash S"}};
  for (const auto& [name, bytes] : saves) {
    WriteFile(folder.Mod(std::string("save/") + name), bytes);
    SetModified(folder.Mod(std::string("save/") + name), LocalMoment(2026, 12, 1));
  }
  WriteFile(folder.Mod("SV.ini"), "UseCharacterAuraGraphics=1\r\nAlwaysRegenMapInSP=0\r\n");
}

class LauncherTest : public ::testing::Test, public SandboxInstallation {};

// A player who answers Yes to every question (and OK to every message).
inline int AnswerYes(const std::string&, int buttons) { return buttons == MB_OK ? IDOK : IDYES; }

// The services of one program, with the lines it logs kept.
class LogLines : public ForwardingSystem {
 public:
  explicit LogLines(System& inner) : ForwardingSystem(inner) {}
  void Log(const std::string& line) override { lines.push_back(line); }
  bool Has(const std::string& part) const {
    for (const std::string& line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

}  // namespace test
}  // namespace sv

#endif  // SV_TESTS_LAUNCHER_FIXTURE_H_
