#include "tests/fake_system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "tests/fuzz/memory_system.h"
#include "tests/sandbox.h"

namespace sv {
namespace test {
namespace {

constexpr OsHandle kGameHandle = 4242;

// The operations another program's hold can refuse on Windows.
bool Holdable(const std::string& op) {
  return op == "CopyOver" || op == "MovePath" || op == "RemoveFile" || op == "ClearReadOnly" ||
         op == "SetReadOnly" ||
         op == "FileOpenForUpdate" || op == "FileDateStamp";
}

bool SameCall(const Call& a, const Call& b) {
  return a.op == b.op && a.path == b.path && a.other == b.other;
}

}  // namespace

// ------------------------------------------------------------- ProgramWorld

void ProgramWorld::RunTwo(const std::function<void()>& first, const std::function<void()>& second) {
  std::thread other([&] {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      WaitTurn(hold, 1);
    }
    second();
    Finish(1);
  });
  first();
  Finish(0);
  other.join();
}

void ProgramWorld::HandOver(int me) {
  std::unique_lock<std::mutex> hold(mutex_);
  const int other = 1 - me;
  if (finished_[other] || parked_[other]) return;
  started_[other] = true;
  turn_ = other;
  turn_changed_.notify_all();
  WaitTurn(hold, me);
}

void ProgramWorld::Park(int me) {
  std::unique_lock<std::mutex> hold(mutex_);
  const int other = 1 - me;
  if (finished_[other]) return;
  parked_[me] = true;
  started_[other] = true;
  turn_ = other;
  turn_changed_.notify_all();
  turn_changed_.wait(hold, [&] { return finished_[other] && turn_ == me; });
  parked_[me] = false;
}

void ProgramWorld::Finish(int me) {
  std::lock_guard<std::mutex> hold(mutex_);
  finished_[me] = true;
  const int other = 1 - me;
  // A program that ends holding the lock leaves it abandoned to the other
  // program if that one has it open (waits on it, or waited in vain);
  // otherwise the lock is gone with its last handle, and made anew, free,
  // by the next taker.
  if (holder_ == me) {
    holder_ = -1;
    abandoned_ = open_[other];
  }
  open_[me] = false;
  game_marked[me] = false;
  question_marked[me] = false;
  if (!finished_[other]) {
    started_[other] = true;
    turn_ = other;
  }
  turn_changed_.notify_all();
}

LockTaken ProgramWorld::Take(int me, bool wait) {
  std::unique_lock<std::mutex> hold(mutex_);
  open_[me] = true;
  for (;;) {
    if (holder_ == me) return LockTaken::kTaken;
    if (holder_ == -1) {
      holder_ = me;
      const bool over = abandoned_;
      abandoned_ = false;
      return over ? LockTaken::kTakenOver : LockTaken::kTaken;
    }
    const int other = holder_;
    if (!wait || !Runnable(other)) return LockTaken::kTimedOut;
    waiting_[me] = true;
    turn_ = other;
    turn_changed_.notify_all();
    WaitTurn(hold, me);
    waiting_[me] = false;
  }
}

void ProgramWorld::Release(int me) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (holder_ != me) return;
  open_[me] = false;
  const int other = 1 - me;
  if (!waiting_[other]) {
    holder_ = -1;
    return;
  }
  // A waiter gets the lock at once and runs before its releaser goes on:
  // a game that has just shown its window runs on for a long while.
  holder_ = other;
  turn_ = other;
  turn_changed_.notify_all();
  WaitTurn(hold, me);
}

// --------------------------------------------------------------- FakeSystem

FakeSystem::FakeSystem(const std::string& root) : files_(std::make_shared<TestHostSystem>(root, "")) {}

FakeSystem::FakeSystem(std::shared_ptr<System> files) : files_(std::move(files)) {}

void FakeSystem::LeaveKilledCopy(const std::string& source, const std::string& target) {
  if (auto* memory = dynamic_cast<fuzz::MemorySystem*>(files_.get())) {
    memory->KillCopyHalfWay(source, target);
    return;
  }
  const fs::path partial = CopyTempPath(files_->FullPath(target));
  if (files_->PathSize(source) >= 0 && fs::is_directory(partial.parent_path())) {
    const std::string bytes = ReadFile(files_->FullPath(source));
    WriteFile(partial, bytes.substr(0, bytes.size() / 2));
  }
}

bool FakeSystem::ReadOnlyInStore(const std::string& path) {
  if (auto* memory = dynamic_cast<fuzz::MemorySystem*>(files_.get())) return memory->IsReadOnly(path);
  return ReadOnlyOnDisk(files_->FullPath(path));
}

LockTaken FakeSystem::TakeInstallationLock(const std::string& game_folder,
                                           std::uint32_t milliseconds) {
  (void)game_folder;
  if (crashed || (crash_after_call != 0 && static_cast<int>(calls.size()) >= crash_after_call)) {
    crashed = true;
    return LockTaken::kFailed;
  }
  if (lock_refused_from != 0 && ++lock_takes_ >= lock_refused_from) {
    lock_log.push_back("take: refused");
    last_ = OsError{kErrorAccessDenied, false};
    return LockTaken::kFailed;
  }
  const LockTaken taken = world->Take(which_program, milliseconds > 0);
  // The whole wait ran out on the double's clock.
  if (taken == LockTaken::kTimedOut) {
    clock_ms += milliseconds;
    NoteUnseen();
  }
  lock_log.push_back(taken == LockTaken::kTaken       ? "take: taken"
                     : taken == LockTaken::kTakenOver ? "take: taken over"
                                                      : "take: timed out");
  return taken;
}

void FakeSystem::ReleaseInstallationLock() {
  // A dead program lets go of nothing; its end does (ProgramWorld).
  if (crashed) return;
  lock_log.push_back("release");
  world->Release(which_program);
}

bool FakeSystem::ProgramRunning(const std::string& program) {
  if (Fails("ProgramRunning", program)) return true;
  const bool game_program =
      LowerCase(files_->FullPath(program)) == LowerCase(files_->FullPath("..\\game.exe")) &&
      files_->PathSize(program) >= 0;
  last_ = OsError{};
  return game_program && (world->stray_game || world->other_account_game ||
                          world->game_program_running[0] || world->game_program_running[1]);
}

void FakeSystem::SetMark(const std::string& game_folder, InstallationMark mark, bool on) {
  (void)game_folder;
  const bool game = mark == InstallationMark::kGame;
  if (Enter(game ? "MarkGame" : "MarkQuestion") == Outcome::kDead) return;
  (game ? world->game_marked : world->question_marked)[which_program] = on;
}

bool FakeSystem::Marked(const std::string& game_folder, InstallationMark mark) {
  (void)game_folder;
  if (mark == InstallationMark::kQuestion) {
    if (Fails("QuestionMarked")) return true;
    last_ = OsError{};
    return world->question_marked[0] || world->question_marked[1];
  }
  if (Fails("GameMarked")) return true;
  last_ = OsError{};
  return world->game_marked[0] || world->game_marked[1] || world->other_account_game;
}

void FakeSystem::ShowGameWindow() {
  world->game_running[which_program] = game_running_;
  world->game_program_running[which_program] =
      game_running_ && (game.loader_ends_at_wait == 0 || game_waits_ < game.loader_ends_at_wait);
  // A closing game's window goes before its last process ends.
  const bool closing = game_waits_ + game.window_goes_before_end > game.runs_for_waits;
  world->game_window[which_program] = game_running_ && game.window_after_waits >= 0 &&
                                      game_waits_ >= game.window_after_waits && !closing;
}

FakeSystem::Outcome FakeSystem::Enter(const std::string& op, const std::string& path,
                                      const std::string& other) {
  calls.push_back(Call{op, path, other});
  int number = static_cast<int>(calls.size());
  if (on_call && !crashed) on_call(calls.back());
  if (crashed || (crash_after_call != 0 && number > crash_after_call)) {
    crashed = true;
    last_ = fail_error;
    return Outcome::kDead;
  }
  if (number == hold_call && hold_attempts > 0 && Holdable(op)) {
    hold_ = calls.back();
    hold_left_ = hold_attempts;
  }
  if (StillHeld(calls.back())) return Outcome::kFail;
  if ((fail_call != 0 && number == fail_call) || (fail_from_call != 0 && number >= fail_from_call) ||
      (fail_when && fail_when(calls.back()))) {
    last_ = fail_error;
    return Outcome::kFail;
  }
  return Outcome::kRun;
}

bool FakeSystem::StillHeld(const Call& call) {
  // A copy's held file is its target unless a hold says otherwise.
  held_path_ = call.op == "CopyOver" ? call.other : call.path;
  if (hold_left_ > 0 && SameCall(call, hold_)) {
    --hold_left_;
    last_ = OsError{kErrorSharingViolation, true};
    return true;
  }
  // The scanner shares reading: it stops what writes, renames or deletes.
  if (!scanned_.empty() &&
      (((call.op == "RemoveFile" || call.op == "FileOpenForUpdate") && Scanned(call.path)) ||
       (call.op == "MovePath" && (Scanned(call.path) || Scanned(call.other))) ||
       (call.op == "CopyOver" && Scanned(call.other)))) {
    last_ = OsError{kErrorSharingViolation, true};
    return true;
  }
  for (HeldFile& hold : held) {
    if (hold.met < hold.attempts && hold.matches && hold.matches(call)) {
      ++hold.met;
      last_ = hold.error;
      if (hold.holds_source && call.op == "CopyOver") {
        held_path_ = call.path;
        last_.held_source = last_.held;
      }
      return true;
    }
  }
  return false;
}

void FakeSystem::Pause(std::uint32_t milliseconds) {
  if (on_pause && !crashed) on_pause(milliseconds);
  pauses.push_back(milliseconds);
  clock_ms += milliseconds;
  NoteUnseen();
}

std::string FakeSystem::LocalTime() {
  // Noon of a fixed day, moved on by the double's clock.
  const std::uint64_t seconds = 12 * 3600 + clock_ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "2026-12-15 %02u:%02u:%02u",
                static_cast<unsigned>(seconds / 3600 % 24), static_cast<unsigned>(seconds / 60 % 60),
                static_cast<unsigned>(seconds % 60));
  return text;
}

bool FakeSystem::AppendToFile(const std::string& path, const std::string& text) {
  if (Fails("AppendToFile", path)) return false;
  return Real(files_->AppendToFile(path, text));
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
  return Real(files_->PathSize(path));
}

bool FakeSystem::CopyOver(const std::string& source, const std::string& target) {
  last_retry_ = RetryReport{};
  // The fresh copy beside the target is held as soon as it is written. A
  // copy that finds an earlier one's still held (a copy given up while the
  // scanner held it, tried again) can write only once that hold is over,
  // and its copy is then held again.
  const bool scanning = scanner_hold_ms > 0 && !crashed && files_->PathSize(source) >= 0;
  bool written = false;
  if (scanning && !Scanned(target)) {
    Scan(target);
    written = true;
  }
  Outcome outcome = Enter("CopyOver", source, target);
  if (outcome == Outcome::kFail && last_.held && copy_retries_inside) {
    // As the Windows copy does: wait where it stands while the file is held.
    const Call call = calls.back();
    HeldRetry retry(patience_);
    bool held_now = true;
    while (held_now && retry.Again(*this, last_, held_path_)) {
      held_now = StillHeld(call);
      if (!held_now && scanning && !written) {
        Scan(target);
        written = true;
        held_now = true;
        last_ = OsError{kErrorSharingViolation, true};
      }
    }
    last_retry_ = retry.report();
    if (!held_now) outcome = Outcome::kRun;
  }
  if (outcome != Outcome::kRun) return false;
  ++copies;
  if (copies == crash_in_copy) {
    LeaveKilledCopy(source, target);
    crashed = true;
    last_ = fail_error;
    return false;
  }
  if (disk_full_from_copy != 0 && copies >= disk_full_from_copy) {
    last_ = OsError{kErrorDiskFull, false};
    return false;
  }
  if (!Real(files_->CopyOver(source, target))) return false;
  Scan(target);
  return true;
}

bool FakeSystem::MovePath(const std::string& source, const std::string& target) {
  if (Fails("MovePath", source, target)) return false;
  if (!Real(files_->MovePath(source, target))) return false;
  Scan(target);
  return true;
}

bool FakeSystem::RemoveFile(const std::string& path) {
  if (Fails("RemoveFile", path)) {
    // As Windows reports a refused delete: a file held by another program
    // is refused for that (32), any other refusal says whether the file is
    // read-only.
    if (!crashed && !last_.held) last_.read_only = ReadOnlyInStore(path);
    return false;
  }
  const bool lies = delete_lies && delete_lies(calls.back()) && files_->PathSize(path) != kPathAbsent;
  if (!lies && !Real(files_->RemoveFile(path))) return false;
  // A delete is done only when the file is gone (see Win32System::RemoveFile).
  if (files_->PathSize(path) == kPathAbsent) {
    last_ = OsError{};
    return true;
  }
  last_ = OsError{kErrorAccessDenied, false};
  last_.read_only = ReadOnlyInStore(path);
  return false;
}

bool FakeSystem::ClearReadOnly(const std::string& path) {
  if (Fails("ClearReadOnly", path)) return false;
  return Real(files_->ClearReadOnly(path));
}

bool FakeSystem::SetReadOnly(const std::string& path) {
  if (Fails("SetReadOnly", path)) return false;
  return Real(files_->SetReadOnly(path));
}

bool FakeSystem::MakeFolder(const std::string& path) {
  if (Fails("MakeFolder", path)) return false;
  return Real(files_->MakeFolder(path));
}

std::int64_t FakeSystem::ModifiedTime(const std::string& path) {
  if (Fails("ModifiedTime", path)) return 0;
  return Real(files_->ModifiedTime(path));
}

OsHandle FakeSystem::FindFirst(const std::string& search, FolderEntry* entry) {
  if (Fails("FindFirst", search)) return kNoHandle;
  return files_->FindFirst(search, entry);
}

bool FakeSystem::FindNext(OsHandle search, FolderEntry* entry) {
  if (Fails("FindNext")) return false;
  return files_->FindNext(search, entry);
}

void FakeSystem::FindClose(OsHandle search) {
  // A close always gives the handle back, whatever else fails: a dead
  // program's handles go with it too.
  Enter("FindClose");
  files_->FindClose(search);
}

OsHandle FakeSystem::FileOpenForUpdate(const std::string& path) {
  if (Fails("FileOpenForUpdate", path)) return kNoHandle;
  return Real(files_->FileOpenForUpdate(path));
}

OsHandle FakeSystem::FileOpenForReading(const std::string& path) {
  if (Fails("FileOpenForReading", path)) return kNoHandle;
  return Real(files_->FileOpenForReading(path));
}

std::int64_t FakeSystem::FileRead(OsHandle file, void* buffer, std::size_t size) {
  if (Fails("FileRead")) return -1;
  return files_->FileRead(file, buffer, size);
}

bool FakeSystem::FileWrite(OsHandle file, const void* buffer, std::size_t size) {
  if (Fails("FileWrite")) return false;
  return files_->FileWrite(file, buffer, size);
}

bool FakeSystem::FileSeek(OsHandle file, std::int64_t position) {
  if (Fails("FileSeek")) return false;
  return files_->FileSeek(file, position);
}

void FakeSystem::FileClose(OsHandle file) {
  // A close always gives the handle back, whatever else fails.
  Enter("FileClose");
  files_->FileClose(file);
}

OsHandle FakeSystem::ProcessStart(const std::string& command_line, const std::string& program,
                                  const std::string& arguments, const std::string& folder) {
  TakeWindowAway(ProgressEvent::Kind::kStart, program);
  starts.push_back(Started{command_line, program, arguments, folder, files_->FileDateStamp(program)});
  last_start_ = StartReport{};
  const bool failed = Fails("ProcessStart", program);
  if (failed || !game.starts) {
    if (!failed) last_ = OsError{kErrorGenFailure, false};
    last_start_ = StartReport{last_.code, true, last_.code};
    starts.back().through_shell = true;
    return kNoHandle;
  }
  // As on Windows, where CreateProcess fails with error 2 and the shell after
  // it: a program file that is not there starts nothing, whatever the script
  // says, so a test starts only a game that it laid out.
  if (files_->PathSize(program) == kPathAbsent) {
    last_ = OsError{kErrorFileNotFound, false};
    last_start_ = StartReport{kErrorFileNotFound, true, kErrorFileNotFound};
    starts.back().through_shell = true;
    return kNoHandle;
  }
  // A program that asks for administrator rights: CreateProcess refuses it
  // with 740, and only the shell starts it, once the player has said Yes to
  // Windows' consent prompt; a No gives 1223.
  if (game.needs_elevation) {
    last_start_.direct = kErrorElevationRequired;
    last_start_.through_shell = true;
    starts.back().through_shell = true;
    if (game.prompt_cancelled) {
      last_start_.shell = kErrorCancelled;
      last_ = OsError{kErrorCancelled, false};
      return kNoHandle;
    }
  }
  last_ = OsError{};
  game_running_ = true;
  game_handle_open_ = true;
  game_waits_ = 0;
  ShowGameWindow();
  return kGameHandle;
}

bool FakeSystem::ProcessWait(OsHandle process, std::uint32_t milliseconds) {
  // A dead launcher waits no longer.
  if (Enter("ProcessWait") == Outcome::kDead) return true;
  waits.push_back(milliseconds);
  scanned_.clear();
  if (process != kGameHandle || !game_handle_open_) {
    last_ = OsError{kErrorInvalidHandle, false};
    return false;
  }
  if (on_game_wait) on_game_wait(game_waits_);
  if (game_running_ && game_waits_ >= game.runs_for_waits) game_running_ = false;
  ++game_waits_;
  ShowGameWindow();
  // A failing wait fails at once, for as long as the game runs on.
  if (game_running_ && game.waits_fail_from != 0 &&
      static_cast<int>(waits.size()) >= game.waits_fail_from) {
    last_ = OsError{kErrorInvalidHandle, false};
    return false;
  }
  last_ = OsError{};
  // A wait that runs out has taken its whole time; the game's end comes
  // at once.
  if (game_running_) game_waited_ms += milliseconds;
  return !game_running_;
}

void FakeSystem::ProcessTerminate(OsHandle process) {
  if (Enter("ProcessTerminate") == Outcome::kDead) return;
  if (process != kGameHandle || !game_handle_open_) {
    last_ = OsError{kErrorInvalidHandle, false};
    return;
  }
  ++terminations;
  terminate_call = static_cast<int>(calls.size()) - 1;
  if (game.terminate_refused != 0) {
    // The game runs on, its window too.
    last_ = OsError{game.terminate_refused, false};
    return;
  }
  last_ = OsError{};
  game_running_ = false;
  ShowGameWindow();
}

bool FakeSystem::WritesVirtualized(const std::string& folder) {
  if (Fails("WritesVirtualized", folder)) return false;
  return virtualized && virtualized(folder);
}

void FakeSystem::ProcessRelease(OsHandle process) {
  if (Enter("ProcessRelease") == Outcome::kDead) return;
  if (process != kGameHandle || !game_handle_open_) return;
  ++releases;
  game_handle_open_ = false;
}

bool FakeSystem::ProcessShowsWindow(OsHandle process, const std::string& title) {
  if (Fails("ProcessShowsWindow")) return false;
  return process == kGameHandle && game_handle_open_ && world->game_window[which_program] &&
         title == "Diablo II";
}

std::string FakeSystem::CommandLine() { return command_line; }

void FakeSystem::ShowProgress(const Progress& progress) {
  if (crashed) return;
  if (!showing_) showing_since_ = clock_ms;
  showing_ = true;
  // The lines the logic says, not the held-file lines said meanwhile.
  shown_ = progress;
  progress_events.push_back({ProgressEvent::Kind::kShow, clock_ms, progress});
}

void FakeSystem::HideProgress() { TakeWindowAway(ProgressEvent::Kind::kHide); }

void FakeSystem::TakeWindowAway(ProgressEvent::Kind kind, const std::string& what) {
  // Every box and start is recorded, so a test sees what came before it.
  if (!showing_ && kind == ProgressEvent::Kind::kHide) return;
  // The player saw the box, the program or the window until now; a window
  // taken away before it was due showed nothing.
  if (kind != ProgressEvent::Kind::kHide || WorkingWindowVisible()) {
    unseen_since_ = clock_ms;
    unseen_after_ = kind == ProgressEvent::Kind::kBox     ? "the box \"" + what + "\""
                    : kind == ProgressEvent::Kind::kStart ? "the start of " + what
                                                          : "the window's \"" + shown_.line + "\"";
  }
  showing_ = false;
  progress_events.push_back({kind, clock_ms, Progress{}});
}

void FakeSystem::NoteUnseen() {
  std::uint64_t seen_at = clock_ms;
  if (showing_ && showing_since_ + kProgressDelayMs < seen_at) seen_at = showing_since_ + kProgressDelayMs;
  if (seen_at < unseen_since_ || seen_at - unseen_since_ <= longest_unseen_ms) return;
  longest_unseen_ms = seen_at - unseen_since_;
  longest_unseen_after = unseen_after_;
}

std::vector<std::string> FakeSystem::ProgressLines() const {
  std::vector<std::string> lines;
  for (const ProgressEvent& event : progress_events) {
    if (event.kind != ProgressEvent::Kind::kShow) continue;
    if (lines.empty() || lines.back() != event.progress.line) lines.push_back(event.progress.line);
  }
  return lines;
}

bool FakeSystem::WorkingWindowVisible() const {
  return showing_ && clock_ms - showing_since_ >= kProgressDelayMs;
}

int FakeSystem::AskUser(const std::string& title, const std::string& text, int buttons) {
  if (Enter("AskUser", text) == Outcome::kDead) return IDCANCEL;
  if (world->holder() == which_program) {
    ADD_FAILURE() << "a box shown under the installation's lock: \"" << text << "\"";
  }
  TakeWindowAway(ProgressEvent::Kind::kBox, text);
  int answer = buttons == MB_YESNOCANCEL ? IDCANCEL : buttons == MB_YESNO ? IDNO : IDOK;
  if (decide) answer = decide(text, buttons);
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  // What Windows would show: the platform's style for these buttons.
  const unsigned style = BoxStyle(buttons);
  if (!BoxSeenInFront(style, may_take_foreground)) {
    ADD_FAILURE() << "a box the player would not see in front: \"" << text << "\"";
  }
  boxes.push_back(Box{title, text, buttons, answer, style});
  return answer;
}

std::string FakeSystem::NextWindowTitle() {
  // The same walk as the real one: visible, non-tool, titled windows, then
  // "" once; the call after it starts again from the top.
  if (!walking_) {
    if (Enter("WindowWalk") == Outcome::kDead) return "";
    walking_ = true;
    walk_ = 0;
    // The windows as they stand now: the scripted ones, then the window of
    // each game of the installation that shows one.
    walk_windows_ = windows;
    for (bool shown : world->game_window) {
      if (shown) walk_windows_.push_back(FakeWindow{"Diablo II"});
    }
  }
  while (walk_ < walk_windows_.size()) {
    const FakeWindow& window = walk_windows_[walk_++];
    if (window.visible && !window.tool && !window.title.empty()) return window.title;
  }
  walking_ = false;
  return "";
}

std::string FakeSystem::FileDateStamp(const std::string& path) {
  if (Fails("FileDateStamp", path)) return "01/01/1601";
  return Real(files_->FileDateStamp(path));
}

}  // namespace test
}  // namespace sv
