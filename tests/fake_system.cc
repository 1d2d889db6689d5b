#include "tests/fake_system.h"

#include "tests/sandbox.h"

namespace sv {
namespace test {
namespace {

constexpr OsHandle kGameHandle = 4242;

}  // namespace

FakeSystem::FakeSystem(const std::string& root) : real_(root, "") {}

FakeSystem::Outcome FakeSystem::Enter(const std::string& op, const std::string& path,
                                      const std::string& other) {
  calls.push_back(Call{op, path, other});
  int number = static_cast<int>(calls.size());
  if (crashed || (crash_after_call != 0 && number > crash_after_call)) {
    crashed = true;
    return Outcome::kDead;
  }
  if (fail_call != 0 && number == fail_call) return Outcome::kFail;
  if (fail_from_call != 0 && number >= fail_from_call) return Outcome::kFail;
  if (fail_when && fail_when(calls.back())) return Outcome::kFail;
  return Outcome::kRun;
}

std::vector<Call> FakeSystem::CallsOf(const std::string& op) const {
  std::vector<Call> found;
  for (const Call& call : calls) {
    if (call.op == op) found.push_back(call);
  }
  return found;
}

std::int64_t FakeSystem::PathSize(const std::string& path) {
  if (Fails("PathSize", path)) return kPathAbsent;
  return real_.PathSize(path);
}

bool FakeSystem::CopyOver(const std::string& source, const std::string& target) {
  if (Fails("CopyOver", source, target)) return false;
  ++copies;
  if (copies == crash_in_copy) {
    // A copy that could not even begin (no source, no target folder) leaves
    // nothing.
    const fs::path partial = CopyTempPath(real_.HostPath(target));
    if (real_.PathSize(source) >= 0 && fs::is_directory(partial.parent_path())) {
      const std::string bytes = ReadFile(real_.HostPath(source));
      WriteFile(partial, bytes.substr(0, bytes.size() / 2));
    }
    crashed = true;
    return false;
  }
  if (disk_full_from_copy != 0 && copies >= disk_full_from_copy) return false;
  return real_.CopyOver(source, target);
}

bool FakeSystem::MovePath(const std::string& source, const std::string& target) {
  if (Fails("MovePath", source, target)) return false;
  return real_.MovePath(source, target);
}

bool FakeSystem::RemoveFile(const std::string& path) {
  if (Fails("RemoveFile", path)) return false;
  return real_.RemoveFile(path);
}

bool FakeSystem::ClearReadOnly(const std::string& path) {
  if (Fails("ClearReadOnly", path)) return false;
  return real_.ClearReadOnly(path);
}

bool FakeSystem::SetReadOnly(const std::string& path) {
  if (Fails("SetReadOnly", path)) return false;
  return real_.SetReadOnly(path);
}

bool FakeSystem::MakeFolder(const std::string& path) {
  if (Fails("MakeFolder", path)) return false;
  return real_.MakeFolder(path);
}

std::int64_t FakeSystem::ModifiedTime(const std::string& path) {
  if (Fails("ModifiedTime", path)) return 0;
  return real_.ModifiedTime(path);
}

OsHandle FakeSystem::FindFirst(const std::string& search, FolderEntry* entry) {
  if (Fails("FindFirst", search)) return kNoHandle;
  return real_.FindFirst(search, entry);
}

bool FakeSystem::FindNext(OsHandle search, FolderEntry* entry) {
  if (Fails("FindNext")) return false;
  return real_.FindNext(search, entry);
}

void FakeSystem::FindClose(OsHandle search) {
  // A close always gives the handle back, whatever else fails: a dead
  // program's handles go with it too.
  Enter("FindClose");
  real_.FindClose(search);
}

OsHandle FakeSystem::FileOpenForUpdate(const std::string& path) {
  if (Fails("FileOpenForUpdate", path)) return kNoHandle;
  return real_.FileOpenForUpdate(path);
}

std::int64_t FakeSystem::FileRead(OsHandle file, void* buffer, std::size_t size) {
  if (Fails("FileRead")) return -1;
  return real_.FileRead(file, buffer, size);
}

bool FakeSystem::FileWrite(OsHandle file, const void* buffer, std::size_t size) {
  if (Fails("FileWrite")) return false;
  return real_.FileWrite(file, buffer, size);
}

bool FakeSystem::FileSeek(OsHandle file, std::int64_t position) {
  if (Fails("FileSeek")) return false;
  return real_.FileSeek(file, position);
}

void FakeSystem::FileClose(OsHandle file) {
  // A close always gives the handle back, whatever else fails.
  Enter("FileClose");
  real_.FileClose(file);
}

OsHandle FakeSystem::ProcessStart(const std::string& command_line, const std::string& program,
                                  const std::string& arguments, const std::string& folder) {
  starts.push_back(Started{command_line, program, arguments, folder});
  if (Fails("ProcessStart", program) || !game.starts) return kNoHandle;
  game_running_ = true;
  game_handle_open_ = true;
  game_waits_ = 0;
  return kGameHandle;
}

bool FakeSystem::ProcessWait(OsHandle process, std::uint32_t milliseconds) {
  // A dead launcher waits no longer.
  if (Enter("ProcessWait") == Outcome::kDead) return true;
  waits.push_back(milliseconds);
  if (process != kGameHandle || !game_handle_open_) return false;
  if (on_game_wait) on_game_wait(game_waits_);
  if (game_running_ && game_waits_ >= game.runs_for_waits) game_running_ = false;
  ++game_waits_;
  return !game_running_;
}

void FakeSystem::ProcessTerminate(OsHandle process) {
  if (Enter("ProcessTerminate") == Outcome::kDead) return;
  if (process != kGameHandle || !game_handle_open_) return;
  ++terminations;
  terminate_call = static_cast<int>(calls.size()) - 1;
  game_running_ = false;
}

void FakeSystem::ProcessRelease(OsHandle process) {
  if (Enter("ProcessRelease") == Outcome::kDead) return;
  if (process != kGameHandle || !game_handle_open_) return;
  ++releases;
  game_handle_open_ = false;
}

std::string FakeSystem::CommandLine() { return command_line; }

int FakeSystem::AskUser(const std::string& title, const std::string& text, int buttons) {
  if (Enter("AskUser", text) == Outcome::kDead) return IDCANCEL;
  int answer = buttons == MB_YESNOCANCEL ? IDCANCEL : buttons == MB_YESNO ? IDNO : IDOK;
  if (decide) answer = decide(text, buttons);
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  boxes.push_back(Box{title, text, buttons, answer});
  return answer;
}

std::string FakeSystem::NextWindowTitle() {
  // The same walk as the real one: visible, non-tool, titled windows, then
  // "" once; the call after it starts again from the top.
  if (!walking_) {
    if (Enter("WindowWalk") == Outcome::kDead) return "";
    walking_ = true;
    walk_ = 0;
  }
  while (walk_ < windows.size()) {
    const FakeWindow& window = windows[walk_++];
    if (window.visible && !window.tool && !window.title.empty()) return window.title;
  }
  walking_ = false;
  return "";
}

std::string FakeSystem::FileDateStamp(const std::string& path) {
  if (Fails("FileDateStamp", path)) return "01/01/1601";
  return real_.FileDateStamp(path);
}

}  // namespace test
}  // namespace sv
