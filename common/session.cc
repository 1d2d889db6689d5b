#include "common/session.h"

#include "common/program.h"

namespace sv {
namespace {

const char* AnswerName(int answer) {
  switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDYES: return "Yes";
    case IDNO: return "No";
  }
  return "?";
}

const char* ButtonsName(int buttons) {
  switch (buttons) {
    case MB_OK: return "OK";
    case MB_YESNOCANCEL: return "Yes/No/Cancel";
    case MB_YESNO: return "Yes/No";
  }
  return "?";
}

// A message's line breaks as the two characters "\r", so that a box stays
// on one line of the log.
std::string Readable(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Failures that are the state the caller wants, or that it asks about on
// purpose: nothing there to remove, to rename or to stamp, a folder that is
// there already.
bool Expected(const char* op, const OsError& error) {
  const std::string name = op;
  const bool absent = error.code == kErrorFileNotFound || error.code == kErrorPathNotFound;
  return ((name == "RemoveFile" || name == "MovePath" || name == "FileDateStamp") && absent) ||
         (name == "MakeFolder" && error.code == kErrorAlreadyExists);
}

}  // namespace

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Names the held file in the working window while an operation waits for
// it, and puts the line before back once the operation is over.
class Session::HeldFileNotice {
 public:
  // Over the operation of `session`, which names its held file here.
  HeldFileNotice(Session& session, System& window, const Progress* shown)
      : session_(session), window_(window), shown_(shown), outer_(session.notice_) {
    session_.notice_ = this;
  }
  ~HeldFileNotice() {
    session_.notice_ = outer_;
    if (said_) window_.ShowProgress(*shown_);
  }
  HeldFileNotice(const HeldFileNotice&) = delete;
  HeldFileNotice& operator=(const HeldFileNotice&) = delete;
  // Before a wait for `path`, once.
  void Waiting(const std::string& path) {
    if (said_ || shown_ == nullptr || shown_->held_line == nullptr) return;
    window_.ShowProgress(HeldProgress(*shown_, path));
    said_ = true;
  }

 private:
  Session& session_;
  System& window_;
  const Progress* shown_;
  HeldFileNotice* outer_;
  bool said_ = false;
};

void Session::LogBox(const std::string& text, int buttons, const std::string& what) {
  if (log_ == nullptr) return;
  log_->Line("box " + Quoted(Readable(text)) + " (" + ButtonsName(buttons) + "): " + what);
}

void Session::LogRetry(const char* op, const std::string& files, const RetryReport& report, int tries,
                       bool succeeded) {
  if (log_ == nullptr) return;
  log_->Line(std::string(op) + " " + files + ": held (error " + std::to_string(report.met.code) +
             ": " + inner_.ErrorText(report.met.code) + "), " + std::to_string(tries) +
             " tries, waited " + std::to_string(report.waited_ms) + " ms, " +
             (succeeded ? "succeeded" : "still failing"));
}

void Session::LogFailure(const char* op, const std::string& files, const OsError& error) {
  if (log_ == nullptr || Expected(op, error)) return;
  log_->Line(std::string(op) + " " + files + " failed: error " + std::to_string(error.code) + ": " +
             inner_.ErrorText(error.code));
}

void Session::NoteFailure(const char* op, const std::string& files, const RetryReport& report) {
  // Waits are futile only when the file was still held at the end: one
  // whose hold ended and that was then refused for another reason (a
  // read-only file, which the caller clears) waited for a hold that passed.
  if (last_.held && patience_ == Patience::kRun) allowance_.Futile(report.waited_ms);
  if (told_spent_ || !last_.held || !allowance_.spent() || patience_ != Patience::kRun || log_ == nullptr) {
    return;
  }
  told_spent_ = true;
  log_->Line(std::string(op) + " " + files +
             ": held, and this run has waited for held files all it may: no more waits before the put-back");
}

template <class Attempt>
bool Session::Retried(const char* op, const std::string& files, const std::string& held, Attempt attempt) {
  HeldRetry retry(this);
  HeldFileNotice notice(*this, inner_, showing_ ? &shown_ : nullptr);
  last_retry_ = RetryReport{};
  for (;;) {
    if (attempt()) {
      last_ = OsError{};
      last_retry_ = retry.report();
      if (retry.report().waits > 0) LogRetry(op, files, retry.report(), retry.tries(), true);
      return true;
    }
    last_ = inner_.LastError();
    if (!retry.Again(inner_, last_, held)) break;
  }
  last_retry_ = retry.report();
  if (retry.report().waits > 0) LogRetry(op, files, retry.report(), retry.tries(), false);
  NoteFailure(op, files, retry.report());
  LogFailure(op, files, last_);
  return false;
}

bool Session::CopyOver(const std::string& source, const std::string& target) {
  const std::string files = Quoted(source) + " -> " + Quoted(target);
  HeldRetry retry(this);
  HeldFileNotice notice(*this, inner_, showing_ ? &shown_ : nullptr);
  for (;;) {
    const bool ok = inner_.CopyOver(source, target);
    last_ = ok ? OsError{} : inner_.LastError();
    const RetryReport inside = inner_.LastRetry();
    if (inside.waits > 0) {
      // The services rode over the held file inside the copy, under the same
      // bound: report it, and do not retry again.
      last_retry_ = inside;
      LogRetry("CopyOver", files, inside, inside.waits + 1, ok);
      if (!ok) {
        NoteFailure("CopyOver", files, inside);
        LogFailure("CopyOver", files, last_);
      }
      return ok;
    }
    if (ok) {
      last_retry_ = retry.report();
      if (retry.report().waits > 0) LogRetry("CopyOver", files, retry.report(), retry.tries(), true);
      return true;
    }
    if (!retry.Again(inner_, last_, last_.held_source ? source : target)) break;
  }
  last_retry_ = retry.report();
  if (retry.report().waits > 0) LogRetry("CopyOver", files, retry.report(), retry.tries(), false);
  NoteFailure("CopyOver", files, retry.report());
  LogFailure("CopyOver", files, last_);
  return false;
}

bool Session::MovePath(const std::string& source, const std::string& target) {
  return Retried("MovePath", Quoted(source) + " -> " + Quoted(target), source,
                 [&] { return inner_.MovePath(source, target); });
}

bool Session::RemoveFile(const std::string& path) {
  return Retried("RemoveFile", Quoted(path), path, [&] { return inner_.RemoveFile(path); });
}

bool Session::ClearReadOnly(const std::string& path) {
  return Retried("ClearReadOnly", Quoted(path), path, [&] { return inner_.ClearReadOnly(path); });
}

bool Session::SetReadOnly(const std::string& path) {
  return Retried("SetReadOnly", Quoted(path), path, [&] { return inner_.SetReadOnly(path); });
}

bool Session::MakeFolder(const std::string& path) {
  const bool ok = inner_.MakeFolder(path);
  last_ = ok ? OsError{} : inner_.LastError();
  last_retry_ = RetryReport{};
  if (!ok) LogFailure("MakeFolder", Quoted(path), last_);
  return ok;
}

OsHandle Session::FileOpenForUpdate(const std::string& path) {
  OsHandle file = kNoHandle;
  Retried("FileOpenForUpdate", Quoted(path), path, [&] {
    file = inner_.FileOpenForUpdate(path);
    return file != kNoHandle;
  });
  return file;
}

std::string Session::FileDateStamp(const std::string& path) {
  std::string stamp;
  Retried("FileDateStamp", Quoted(path), path, [&] {
    stamp = inner_.FileDateStamp(path);
    return inner_.LastError().code == 0;
  });
  return stamp;
}

bool Session::ProcessWait(OsHandle process, std::uint32_t milliseconds) {
  const bool ended = inner_.ProcessWait(process, milliseconds);
  last_ = inner_.LastError();
  return ended;
}

int Session::AskUser(const std::string& title, const std::string& text, int buttons) {
  // A message with OK alone ends the run: unmarked, since the run does
  // nothing after it.
  if (!lock_.Held()) return Show(title, text, buttons, buttons != MB_OK);
  if (buttons == MB_OK) {
    // The run ends at this message: nothing of ours stays on screen
    // meanwhile, as if the box showed now.
    HideProgress();
    held_back_.push_back({title, text});
    Remember(text, buttons, IDOK);
    return IDOK;
  }
  const auto given = answers_.find(text);
  if (given != answers_.end()) {
    LogBox(text, buttons, std::string(AnswerName(given->second)) + ", as answered with the lock let go");
    Remember(text, buttons, given->second);
    return given->second;
  }
  if (!pending_) {
    pending_ = true;
    pending_title_ = title;
    pending_text_ = text;
    pending_buttons_ = buttons;
    LogBox(text, buttons, "to be asked with the lock let go");
  }
  // The safe choice ends the step before it changes anything.
  return buttons == MB_YESNOCANCEL ? IDCANCEL : IDNO;
}

int Session::Show(const std::string& title, const std::string& text, int buttons, bool marked) {
  const bool working = showing_;
  showing_ = false;
  if (marked) MarkQuestion();
  const int answer = inner_.AskUser(title, text, buttons);
  LogBox(text, buttons, AnswerName(answer));
  Remember(text, buttons, answer);
  // The box took the window away, but the work it came in goes on: its line
  // is said again at once, so the window's delay counts from the answer and
  // a wait right after the box is named, not left silent until the next step
  // says something.
  if (working) ShowProgress(Progress(shown_));
  return answer;
}

void Session::Remember(const std::string& text, int buttons, int answer) {
  last_text_ = text;
  last_buttons_ = buttons;
  last_answer_ = answer;
}

void Session::AskPending() {
  if (!pending_) return;
  pending_ = false;
  // Marked before the lock goes: a launch that takes it meanwhile sees the
  // question open and waits.
  MarkQuestion();
  lock_.Release();
  answers_[pending_text_] = Show(pending_title_, pending_text_, pending_buttons_, true);
}

void Session::Notice(const std::string& title, const std::string& text) {
  if (!lock_.Held()) {
    Show(title, text, MB_OK, true);
    return;
  }
  const bool working = showing_;
  const Progress line = shown_;
  MarkQuestion();
  lock_.Release();
  Show(title, text, MB_OK, true);
  lock_.TakeAgain();
  if (working) {
    ShowProgress(line);
  } else {
    HideProgress();
  }
}

void Session::MarkQuestion() {
  if (!mark_questions_ || question_marked_) return;
  question_marked_ = true;
  inner_.SetMark(kGameFolder, InstallationMark::kQuestion, true);
}

void Session::UnmarkQuestion() {
  if (!question_marked_) return;
  question_marked_ = false;
  inner_.SetMark(kGameFolder, InstallationMark::kQuestion, false);
}

LockTaken Session::TakeInstallationLock(const std::string& game_folder, std::uint32_t milliseconds) {
  const LockTaken taken = inner_.TakeInstallationLock(game_folder, milliseconds);
  // The question is answered and the lock held again: what the answer rests
  // on can no longer change under this run.
  if (taken == LockTaken::kTaken || taken == LockTaken::kTakenOver) UnmarkQuestion();
  return taken;
}

void Session::ReleaseInstallationLock() {
  inner_.ReleaseInstallationLock();
  ShowHeldBack();
}

void Session::ShowHeldBack() {
  std::vector<std::pair<std::string, std::string>> boxes;
  boxes.swap(held_back_);
  for (const auto& [title, text] : boxes) Show(title, text, MB_OK, false);
}

std::string Session::EndedBy() const {
  if (last_text_.empty()) return "ended without a message";
  if (last_buttons_ == MB_OK) return "ended by the message \"" + Readable(last_text_) + "\"";
  return std::string("ended by the answer ") + AnswerName(last_answer_) + " to the message \"" +
         Readable(last_text_) + "\"";
}

bool Session::Grant(const std::string& path, std::uint32_t op_waited_ms, std::uint32_t wait_ms) {
  if (notice_ != nullptr) notice_->Waiting(path);
  switch (patience_) {
    case Patience::kRun:
      return allowance_.Take(op_waited_ms, wait_ms);
    case Patience::kPutBack:
      return op_waited_ms + wait_ms <= HeldAllowance::kPutBackOperationMs;
    case Patience::kNone:
      break;
  }
  return false;
}

Session::PatienceScope::PatienceScope(System& system, Patience patience) : session_(Session::Of(system)) {
  if (session_ == nullptr) return;
  before_ = session_->patience_;
  session_->patience_ = patience;
}

Session::PatienceScope::~PatienceScope() {
  if (session_ != nullptr) session_->patience_ = before_;
}

void ShowNotice(System& system, const std::string& title, const std::string& text) {
  if (Session* session = Session::Of(system)) {
    session->Notice(title, text);
  } else {
    system.AskUser(title, text, MB_OK);
  }
}

Session::Session(System& platform, LaunchLog* log, std::uint32_t futile_ms, std::uint32_t run_ms)
    : ForwardingSystem(platform), log_(log), allowance_(futile_ms, run_ms), lock_(*this, kGameFolder) {
  inner_.SetHeldPatience(this);
}

Session::~Session() {
  lock_.Release();
  UnmarkQuestion();
  inner_.SetHeldPatience(nullptr);
}

bool Session::AppendToFile(const std::string& path, const std::string& text) {
  const bool ok = inner_.AppendToFile(path, text);
  last_ = ok ? OsError{} : inner_.LastError();
  return ok;
}

void Session::ShowProgress(const Progress& progress) {
  shown_ = progress;
  showing_ = true;
  inner_.ShowProgress(progress);
}

void Session::HideProgress() {
  showing_ = false;
  inner_.HideProgress();
}

// The way the start went, in the log: a direct start that Windows refused
// (740 above all: the program asks for administrator rights) and what the
// shell met then (1223: the player said No to Windows' prompt), each with
// Windows' words. A start that went straight through logs nothing.
OsHandle Session::ProcessStart(const std::string& command_line, const std::string& program,
                                      const std::string& arguments, const std::string& folder) {
  showing_ = false;
  const OsHandle process = inner_.ProcessStart(command_line, program, arguments, folder);
  last_ = process != kNoHandle ? OsError{} : inner_.LastError();
  last_retry_ = RetryReport{};
  const StartReport start = inner_.LastStart();
  if (log_ == nullptr) return process;
  if (start.direct != 0) {
    log_->Line("CreateProcess " + Quoted(program) + " failed: error " + std::to_string(start.direct) +
               ": " + inner_.ErrorText(start.direct));
  }
  if (start.through_shell) {
    log_->Line(process != kNoHandle
                   ? "ShellExecuteEx " + Quoted(program) + " started it" +
                         (start.direct == kErrorElevationRequired
                              ? std::string(", with administrator rights the player granted")
                              : std::string())
                   : "ShellExecuteEx " + Quoted(program) + " failed: error " + std::to_string(start.shell) +
                         ": " + inner_.ErrorText(start.shell));
  } else if (process == kNoHandle) {
    log_->Line("ProcessStart " + Quoted(program) + " failed: error " + std::to_string(last_.code) + ": " +
               inner_.ErrorText(last_.code));
  }
  return process;
}

// A program Windows would not end runs on: said in the log, with Windows'
// words, and through LastError to the caller.
void Session::ProcessTerminate(OsHandle process) {
  inner_.ProcessTerminate(process);
  last_ = inner_.LastError();
  if (last_.code != 0 && log_ != nullptr) {
    log_->Line("ProcessTerminate failed: error " + std::to_string(last_.code) + ": " +
               inner_.ErrorText(last_.code));
  }
}

// Without a log of its own, the lines go on to the services beneath.
void Session::LogStep(const std::string& step) {
  if (log_ == nullptr) return inner_.LogStep(step);
  log_->Step(step);
}

void Session::Log(const std::string& line) {
  if (log_ == nullptr) return inner_.Log(line);
  log_->Line(line);
}

void Session::OpenLog() {
  if (log_ == nullptr) return inner_.OpenLog();
  log_->Open();
}

}  // namespace sv
