// The system services passed straight through to another implementation:
// the base of a layer that changes or watches a few operations (the
// session, a test's ledger) and forwards the rest, those with a default in
// System too, so that no layer drops an operation it does not know.
#ifndef SV_COMMON_FORWARDING_SYSTEM_H_
#define SV_COMMON_FORWARDING_SYSTEM_H_

#include <string>

#include "common/system.h"

namespace sv {

// Hands every call to the wrapped services with its arguments unchanged and returns their answer
// as it is, keeping no state but the reference to them. A derived layer overrides the operations
// it changes and reaches the wrapped ones through that reference. Control goes one way, inward: a
// call the wrapped services make on themselves does not come back through the layer. Handles
// belong to the wrapped services, and the reports on the last error, retry and start are separate
// calls that must follow the operation they describe.
class ForwardingSystem : public System {
 public:
  // Keeps a reference and owns nothing, so the wrapped services must outlive this layer.
  explicit ForwardingSystem(System& inner) : inner_(inner) {}

  std::int64_t PathSize(const std::string& path) override { return inner_.PathSize(path); }
  bool CopyOver(const std::string& source, const std::string& target) override {
    return inner_.CopyOver(source, target);
  }
  bool MovePath(const std::string& source, const std::string& target) override {
    return inner_.MovePath(source, target);
  }
  bool RemoveFile(const std::string& path) override { return inner_.RemoveFile(path); }
  bool ClearReadOnly(const std::string& path) override { return inner_.ClearReadOnly(path); }
  bool SetReadOnly(const std::string& path) override { return inner_.SetReadOnly(path); }
  bool MakeFolder(const std::string& path) override { return inner_.MakeFolder(path); }
  std::int64_t ModifiedTime(const std::string& path) override { return inner_.ModifiedTime(path); }
  // The search handle means something only to the services that gave it. A layer that returns a
  // handle of its own here must override FindNext and FindClose as well.
  OsHandle FindFirst(const std::string& search, FolderEntry* entry) override {
    return inner_.FindFirst(search, entry);
  }
  bool FindNext(OsHandle search, FolderEntry* entry) override { return inner_.FindNext(search, entry); }
  void FindClose(OsHandle search) override { inner_.FindClose(search); }
  OsHandle FileOpenForUpdate(const std::string& path) override { return inner_.FileOpenForUpdate(path); }
  OsHandle FileOpenForReading(const std::string& path) override { return inner_.FileOpenForReading(path); }
  // The count must come back unaltered: LaunchLog::End reads on while it is above zero and appends
  // exactly that many bytes.
  std::int64_t FileRead(OsHandle file, void* buffer, std::size_t size) override {
    return inner_.FileRead(file, buffer, size);
  }
  bool FileWrite(OsHandle file, const void* buffer, std::size_t size) override {
    return inner_.FileWrite(file, buffer, size);
  }
  bool FileSeek(OsHandle file, std::int64_t position) override { return inner_.FileSeek(file, position); }
  void FileClose(OsHandle file) override { inner_.FileClose(file); }
  OsHandle ProcessStart(const std::string& command_line, const std::string& program,
                        const std::string& arguments, const std::string& folder) override {
    return inner_.ProcessStart(command_line, program, arguments, folder);
  }
  StartReport LastStart() override { return inner_.LastStart(); }
  bool ProcessWait(OsHandle process, std::uint32_t milliseconds) override {
    return inner_.ProcessWait(process, milliseconds);
  }
  void ProcessTerminate(OsHandle process) override { inner_.ProcessTerminate(process); }
  void ProcessRelease(OsHandle process) override { inner_.ProcessRelease(process); }
  bool ProcessShowsWindow(OsHandle process, const std::string& title) override {
    return inner_.ProcessShowsWindow(process, title);
  }
  std::string CommandLine() override { return inner_.CommandLine(); }
  int AskUser(const std::string& title, const std::string& text, int buttons) override {
    return inner_.AskUser(title, text, buttons);
  }
  std::string NextWindowTitle() override { return inner_.NextWindowTitle(); }
  std::string FileDateStamp(const std::string& path) override { return inner_.FileDateStamp(path); }
  LockTaken TakeInstallationLock(const std::string& game_folder,
                                 std::uint32_t milliseconds) override {
    return inner_.TakeInstallationLock(game_folder, milliseconds);
  }
  void ReleaseInstallationLock() override { inner_.ReleaseInstallationLock(); }
  bool ProgramRunning(const std::string& program) override { return inner_.ProgramRunning(program); }
  void SetMark(const std::string& game_folder, InstallationMark mark, bool on) override {
    inner_.SetMark(game_folder, mark, on);
  }
  bool Marked(const std::string& game_folder, InstallationMark mark) override {
    return inner_.Marked(game_folder, mark);
  }
  // Describes the wrapped services' last operation, not the layer's. A layer that makes further
  // calls after a failure must save the error first, as RetryingSystem does in last_ before it
  // shows a notice or pauses.
  OsError LastError() override { return inner_.LastError(); }
  std::string ErrorText(std::uint32_t code) override { return inner_.ErrorText(code); }
  void Pause(std::uint32_t milliseconds) override { inner_.Pause(milliseconds); }
  std::uint64_t SteadyMilliseconds() override { return inner_.SteadyMilliseconds(); }
  std::string LocalTime() override { return inner_.LocalTime(); }
  std::string FullPath(const std::string& path) override { return inner_.FullPath(path); }
  std::string ProcessFacts() override { return inner_.ProcessFacts(); }
  bool WritesVirtualized(const std::string& folder) override { return inner_.WritesVirtualized(folder); }
  bool AppendToFile(const std::string& path, const std::string& text) override {
    return inner_.AppendToFile(path, text);
  }
  // A layer that retries by itself must answer this from its own report, or its caller sees no
  // waits and may retry again. Two granted waits, for example, are reported as waits 2 and
  // waited_ms 75 (25 + 50).
  RetryReport LastRetry() override { return inner_.LastRetry(); }
  // The pointer stays the caller's: HeldPatience has a protected destructor, so nothing here could
  // delete through it.
  void SetHeldPatience(HeldPatience* patience) override { inner_.SetHeldPatience(patience); }
  // More than a label: RetryingSystem::LogStep switches its allowance on the names "restore" and
  // "put-back", so a layer above must pass them on unchanged.
  void LogStep(const std::string& step) override { inner_.LogStep(step); }
  void Log(const std::string& line) override { inner_.Log(line); }
  void OpenLog() override { inner_.OpenLog(); }
  void ShowProgress(const Progress& progress) override { inner_.ShowProgress(progress); }
  void HideProgress() override { inner_.HideProgress(); }


 protected:
  // Calls through this reference skip the layer's own overrides. RetryingSystem's held-file notice
  // relies on that: shown through the layer itself, the notice would overwrite the saved progress
  // it has to put back.
  System& inner_;
};

}  // namespace sv

#endif  // SV_COMMON_FORWARDING_SYSTEM_H_
