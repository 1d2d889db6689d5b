// The entry of a control launcher for the end-to-end test of when the
// working window shows: the programs' own entry, with a record of every
// piece of work the launcher says it does and of every moment it takes the
// window away (a hide, a box, a program started), each on the GetTickCount
// clock that the box answerer reads too:
//   TICK<TAB>show<TAB>LINE   and   TICK<TAB>hide<TAB>WHY
// into the file that SV_PROGRESS_RECORD names. Each tick is read before the
// call goes on, so a piece of work began no sooner than its line says.
// Nothing else differs from the shipped program.
#include "common/forwarding_system.h"
#include "common/launch_log.h"
#include "common/program.h"
#include "platform/win32_system.h"
#include "platform/windows_support.h"
#include "tests/wine/helper_common.h"

namespace {

class ProgressRecord : public sv::ForwardingSystem {
 public:
  ProgressRecord(sv::System& inner, std::string path) : ForwardingSystem(inner), path_(std::move(path)) {}
  void ShowProgress(const sv::Progress& progress) override {
    Note("show", progress.line);
    inner_.ShowProgress(progress);
  }
  void HideProgress() override {
    Note("hide", "hide");
    inner_.HideProgress();
  }
  int AskUser(const std::string& title, const std::string& text, int buttons) override {
    Note("hide", "box");
    return inner_.AskUser(title, text, buttons);
  }
  sv::OsHandle ProcessStart(const std::string& command_line, const std::string& program,
                            const std::string& arguments, const std::string& folder) override {
    Note("hide", "program started");
    return inner_.ProcessStart(command_line, program, arguments, folder);
  }

 private:
  void Note(const char* what, const std::string& detail) {
    sv::helper::AppendLine(path_, std::to_string(GetTickCount()) + "\t" + what + "\t" + detail);
  }
  std::string path_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  sv::Win32System platform;
  ProgressRecord record(platform, sv::helper::Env("SV_PROGRESS_RECORD"));
  sv::LaunchLog log(record, sv::kLaunchLogName, sv::LaunchLog::Start::kOnceOpened);
  sv::ProgramMain(record, log);
  return 0;
}
