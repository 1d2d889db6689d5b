#include "common/retrying_system.h"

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

// Names the held file in the working window while an operation waits for
// it, and puts the line before back once the operation is over.
class HeldFileNotice {
 public:
  HeldFileNotice(System& window, const Progress* shown) : window_(window), shown_(shown) {}
  ~HeldFileNotice() {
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
  System& window_;
  const Progress* shown_;
  bool said_ = false;
};

}  // namespace

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

void RetryingSystem::LogRetry(const char* op, const std::string& files, const RetryReport& report,
                              int tries, bool succeeded) {
  if (log_ == nullptr) return;
  log_->Line(std::string(op) + " " + files + ": held (error " + std::to_string(report.met.code) +
             ": " + inner_.ErrorText(report.met.code) + "), " + std::to_string(tries) +
             " tries, waited " + std::to_string(report.waited_ms) + " ms, " +
             (succeeded ? "succeeded" : "still failing"));
}

void RetryingSystem::LogFailure(const char* op, const std::string& files, const OsError& error) {
  if (log_ == nullptr || Expected(op, error)) return;
  log_->Line(std::string(op) + " " + files + " failed: error " + std::to_string(error.code) + ": " +
             inner_.ErrorText(error.code));
}

void RetryingSystem::NoteFailure(const char* op, const std::string& files,
                                 const RetryReport& report) {
  // Waits are futile only when the file was still held at the end: one
  // whose hold ended and that was then refused for another reason (a
  // read-only file, which the caller clears) waited for a hold that passed.
  if (last_.held) allowance_.Futile(report.waited_ms);
  if (told_spent_ || !last_.held || !allowance_.spent() || log_ == nullptr) return;
  told_spent_ = true;
  log_->Line(std::string(op) + " " + files +
             ": held, and this run has waited for held files all it may: no more waits before the put-back");
}

template <class Attempt>
bool RetryingSystem::Retried(const char* op, const std::string& files, const std::string& held,
                             Attempt attempt) {
  HeldRetry retry;
  HeldFileNotice notice(inner_, showing_ ? &shown_ : nullptr);
  last_retry_ = RetryReport{};
  for (;;) {
    if (attempt()) {
      last_ = OsError{};
      last_retry_ = retry.report();
      if (retry.report().waits > 0) LogRetry(op, files, retry.report(), retry.tries(), true);
      return true;
    }
    last_ = inner_.LastError();
    if (last_.held) notice.Waiting(held);
    if (!retry.Again(inner_, last_)) break;
  }
  last_retry_ = retry.report();
  if (retry.report().waits > 0) LogRetry(op, files, retry.report(), retry.tries(), false);
  NoteFailure(op, files, retry.report());
  LogFailure(op, files, last_);
  return false;
}

bool RetryingSystem::CopyOver(const std::string& source, const std::string& target) {
  const std::string files = Quoted(source) + " -> " + Quoted(target);
  HeldRetry retry;
  HeldFileNotice notice(inner_, showing_ ? &shown_ : nullptr);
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
    if (last_.held) notice.Waiting(last_.held_source ? source : target);
    if (!retry.Again(inner_, last_)) break;
  }
  last_retry_ = retry.report();
  if (retry.report().waits > 0) LogRetry("CopyOver", files, retry.report(), retry.tries(), false);
  NoteFailure("CopyOver", files, retry.report());
  LogFailure("CopyOver", files, last_);
  return false;
}

bool RetryingSystem::MovePath(const std::string& source, const std::string& target) {
  return Retried("MovePath", Quoted(source) + " -> " + Quoted(target), source,
                 [&] { return inner_.MovePath(source, target); });
}

bool RetryingSystem::RemoveFile(const std::string& path) {
  return Retried("RemoveFile", Quoted(path), path, [&] { return inner_.RemoveFile(path); });
}

bool RetryingSystem::ClearReadOnly(const std::string& path) {
  return Retried("ClearReadOnly", Quoted(path), path, [&] { return inner_.ClearReadOnly(path); });
}

bool RetryingSystem::SetReadOnly(const std::string& path) {
  return Retried("SetReadOnly", Quoted(path), path, [&] { return inner_.SetReadOnly(path); });
}

bool RetryingSystem::MakeFolder(const std::string& path) {
  const bool ok = inner_.MakeFolder(path);
  last_ = ok ? OsError{} : inner_.LastError();
  last_retry_ = RetryReport{};
  if (!ok) LogFailure("MakeFolder", Quoted(path), last_);
  return ok;
}

OsHandle RetryingSystem::FileOpenForUpdate(const std::string& path) {
  OsHandle file = kNoHandle;
  Retried("FileOpenForUpdate", Quoted(path), path, [&] {
    file = inner_.FileOpenForUpdate(path);
    return file != kNoHandle;
  });
  return file;
}

std::string RetryingSystem::FileDateStamp(const std::string& path) {
  std::string stamp;
  Retried("FileDateStamp", Quoted(path), path, [&] {
    stamp = inner_.FileDateStamp(path);
    return inner_.LastError().code == 0;
  });
  return stamp;
}

bool RetryingSystem::ProcessWait(OsHandle process, std::uint32_t milliseconds) {
  const bool ended = inner_.ProcessWait(process, milliseconds);
  last_ = inner_.LastError();
  return ended;
}

int RetryingSystem::AskUser(const std::string& title, const std::string& text, int buttons) {
  const bool working = showing_;
  showing_ = false;
  const int answer = inner_.AskUser(title, text, buttons);
  if (log_ != nullptr) {
    log_->Line("box " + Quoted(Readable(text)) + " (" + ButtonsName(buttons) + "): " +
               AnswerName(answer));
  }
  // The box took the window away, but the work it came in goes on: its line
  // is said again at once, so the window's delay counts from the answer and
  // a wait right after the box is named, not left silent until the next step
  // says something.
  if (working) ShowProgress(Progress(shown_));
  return answer;
}

bool RetryingSystem::AppendToFile(const std::string& path, const std::string& text) {
  const bool ok = inner_.AppendToFile(path, text);
  last_ = ok ? OsError{} : inner_.LastError();
  return ok;
}

void RetryingSystem::ShowProgress(const Progress& progress) {
  shown_ = progress;
  showing_ = true;
  inner_.ShowProgress(progress);
}

void RetryingSystem::HideProgress() {
  showing_ = false;
  inner_.HideProgress();
}

// The way the start went, in the log: a direct start that Windows refused
// (740 above all: the program asks for administrator rights) and what the
// shell met then (1223: the player said No to Windows' prompt), each with
// Windows' words. A start that went straight through logs nothing.
OsHandle RetryingSystem::ProcessStart(const std::string& command_line, const std::string& program,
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
void RetryingSystem::ProcessTerminate(OsHandle process) {
  inner_.ProcessTerminate(process);
  last_ = inner_.LastError();
  if (last_.code != 0 && log_ != nullptr) {
    log_->Line("ProcessTerminate failed: error " + std::to_string(last_.code) + ": " +
               inner_.ErrorText(last_.code));
  }
}

void RetryingSystem::LogStep(const std::string& step) {
  allowance_.SetPutBack(step == "restore" || step == "put-back");
  if (log_ != nullptr) log_->Step(step);
}

void RetryingSystem::Log(const std::string& line) {
  if (log_ != nullptr) log_->Line(line);
}

void RetryingSystem::OpenLog() {
  if (log_ != nullptr) log_->Open();
}

}  // namespace sv
