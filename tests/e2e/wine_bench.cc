/*
 * Runs Windows programs under Wine for the end-to-end tests and turns what they showed and did
 * into data a test can check. A run starts a box-answering helper first, then the program under
 * test, waits for the program with a time limit, ends the helper and parses its tab-separated logs
 * into a WineResult. The helpers are steered through files: the test creates a stop file to end
 * one and reads its log only after that, and a longer-lived helper creates a ready file once its
 * work stands. Other functions map Linux paths to Windows ones and find or kill Wine processes
 * from the Linux side.
 */
#include "tests/e2e/wine_bench.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace sv {
namespace test {
namespace {

// Starts the program under Wine in `folder`; returns the pid.
pid_t Spawn(const std::vector<std::string>& words, const fs::path& folder,
            const std::map<std::string, std::string>& env) {
  // After the fork only the child changes its folder, output and environment, so the test runner's
  // own stay as they were. A failed fork returns -1 to the caller.
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves through _exit, since a plain exit would run the test runner's exit handlers
    // and flush its copied output buffers a second time.
    if (chdir(folder.c_str()) != 0) _exit(126);
    // Wine's own service processes outlive the program; they must not keep
    // the test runner's output open.
    int quiet = open("/dev/null", O_RDWR);
    if (quiet >= 0) {
      dup2(quiet, 1);
      dup2(quiet, 2);
    }
    // These are added to the inherited environment, replacing variables of the same name, so
    // WINEPREFIX still reaches Wine unless env overrides it.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> all{SV_WINE_RUN};
    all.insert(all.end(), words.begin(), words.end());
    // The pointers lead into the strings of `all`, which must not change from here until execv.
    // The closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& w : all) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the pid up to `seconds`; kills it when it overstays.
int Reap(pid_t pid, int seconds) {
  // Twenty polls of 50 ms make a second, so a limit of 180 means 3600 polls. The result is the
  // exit code, -1 for a program ended by a signal, or -2 for one killed here; a plain blocking
  // wait could hang the whole test run.
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  // SIGKILL can't be ignored, so this wait without a limit ends, and it keeps the killed child
  // from staying behind as a zombie.
  waitpid(pid, nullptr, 0);
  return -2;
}


// Turns each backslash followed by r back into a carriage return. Other backslashes, one at the
// very end included, are copied unchanged.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
      out += '\r';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Empty fields are kept, so callers can tell kinds of line apart by their field count: "a", tab,
// tab, "b" gives three fields, and an empty line gives one empty field.
std::vector<std::vector<std::string>> TabLines(const std::string& text) {
  std::vector<std::vector<std::string>> all;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    all.push_back(fields);
  }
  return all;
}

void InstallStandInGame(const GameFolder& folder) {
  folder.InstallGameProgram(WindowsProgram("tests/fakegame.exe"));
}

void InstallPrograms(const GameFolder& folder) {
  InstallStandInGame(folder);
  fs::copy_file(WindowsProgram("launcher.exe"), folder.Mod("launcher.exe"));
}

InstallationOptions WithPrograms() {
  InstallationOptions options;
  options.game_program = WindowsProgram("tests/fakegame.exe");
  options.programs = {WindowsProgram("launcher.exe")};
  return options;
}

WineInstallation::WineInstallation(int game_ms) : folder(temp.path(), WithPrograms()) {
  env["SV_FAKEGAME_LOG"] = WinPath(temp.path() / "game.log");
  env["SV_FAKEGAME_MS"] = std::to_string(game_ms);
}

WineResult WineInstallation::Launch(const std::vector<std::string>& answers,
                                    const std::vector<std::string>& arguments) const {
  return RunUnderWine(folder.Mod("launcher.exe"), folder.mod, arguments, answers, env);
}

std::string WineInstallation::GameLog() const { return ReadFile(temp.path() / "game.log"); }

// What the game folder should hold after a launch: the same files, with Game.exe under its
// lower-case name. The entry is copied before the old key goes, and at() throws if there was no
// Game.exe.
std::map<std::string, FileState> Restored(std::map<std::string, FileState> original) {
  original["game.exe"] = original.at("Game.exe");
  original.erase("Game.exe");
  return original;
}

// Wine maps drive Z: to the Linux root by default, so /tmp/a/game.log becomes Z:\tmp\a\game.log.
std::string WinPath(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

fs::path WindowsProgram(const std::string& name) { return fs::path(SV_WINDOWS_BUILD_DIR) / name; }

WineResult RunUnderWine(const fs::path& program, const fs::path& folder,
                        const std::vector<std::string>& arguments,
                        const std::vector<std::string>& answers,
                        const std::map<std::string, std::string>& env,
                        const std::string& windows_folder) {
  TempFolder work;
  fs::path log = work.path() / "boxes.log";
  fs::path stop = work.path() / "stop";
  std::vector<std::string> answerer{WindowsProgram("tests/boxanswer.exe").string(), WinPath(log),
                                    WinPath(stop)};
  answerer.insert(answerer.end(), answers.begin(), answers.end());
  // The answerer starts before the program, as a box that nobody answers would hold the program
  // until its time limit.
  pid_t answer_pid = Spawn(answerer, work.path(), {});
  std::vector<std::string> run{program.string()};
  // With windows_folder given, the program is started by its Windows path in that folder, and
  // `folder` is only where Wine's start command itself runs.
  if (!windows_folder.empty()) {
    // Wine's start waits for the program and passes its exit code on.
    run = {"start", "/wait", "/d", windows_folder, windows_folder + "\\" + program.filename().string()};
  }
  run.insert(run.end(), arguments.begin(), arguments.end());
  WineResult result;
  result.exit_code = Reap(Spawn(run, folder, env), 180);
  // The stop file comes only once the program has ended, so boxes are answered up to its last
  // moment. The logs are read after the answerer is reaped, when it writes no more.
  WriteFile(stop, "");
  Reap(answer_pid, 30);
  for (const std::vector<std::string>& fields : TabLines(ReadFile(log))) {
    if (fields.size() == 4) result.boxes.push_back({fields[0], Unescape(fields[1]), fields[2], fields[3]});
  }
  // The second log mixes three kinds of line, told apart by their second field and field count.
  // Lines that fit none, such as one cut short, are passed over.
  for (const std::vector<std::string>& fields : TabLines(ReadFile(log.string() + ".working"))) {
    if (fields.size() == 3 && fields[1] == "box") result.working_at_boxes.push_back(std::stoi(fields[2]));
    if (fields.size() == 3 && fields[1] == "start") {
      result.answerer_tick = static_cast<std::uint32_t>(std::stoul(fields[2]));
    }
    if (fields.size() == 6 && fields[1] == "window") {
      result.working.push_back(
          {std::stol(fields[0]), fields[2] == "1", fields[3] == "1", fields[4], fields[5]});
    }
  }
  return result;
}

std::vector<WorkingSeen> WineResult::WorkingShown() const {
  std::vector<WorkingSeen> shown;
  for (const WorkingSeen& seen : working) {
    if (seen.visible) shown.push_back(seen);
  }
  return shown;
}

// Applies to every window recorded, visible or not. The titles ruled out are the launcher's own
// box title, anything containing "Diablo II", and anything beginning with one of the tool names.
void ExpectWorkingWindowsKeepOutOfTheWay(const WineResult& result) {
  for (const WorkingSeen& seen : result.working) {
    EXPECT_FALSE(seen.foreground) << "took the focus: " << seen.title << ": " << seen.line;
    EXPECT_NE(messages::kTitle, seen.title) << seen.line;
    EXPECT_EQ(std::string::npos, seen.title.find("Diablo II")) << seen.title;
    for (const char* tool : {"C3PO V", "Brask's Hack", "Quillmar's"}) {
      EXPECT_NE(0u, seen.title.rfind(tool, 0)) << seen.title;
    }
  }
  // The counts pair with the boxes by position: entry 0 was taken at the first box. There may be
  // more counts than boxes, hence the bounds checks.
  for (std::size_t i = 0; i < result.working_at_boxes.size(); ++i) {
    // A box skipped is another program's, beside which a working window may
    // rightly stand.
    if (i < result.boxes.size() && result.boxes[i].answer == "Skip") continue;
    EXPECT_EQ(0, result.working_at_boxes[i])
        << "a working window on screen over box " << i + 1
        << (i < result.boxes.size() ? ": " + result.boxes[i].text : std::string());
  }
}

// Tries y: down to e: and takes the first free letter, so a link at y: gives the root Y:\. If none
// can be had, root_ and link_ stay empty.
DriveLetter::DriveLetter(const fs::path& folder) {
  const char* prefix = std::getenv("WINEPREFIX");
  const fs::path devices = fs::path(prefix != nullptr ? prefix : "") / "dosdevices";
  for (char letter = 'y'; letter > 'd' && root_.empty(); --letter) {
    const fs::path link = devices / (std::string(1, letter) + ":");
    std::error_code error;
    // symlink_status looks at the link itself, so a letter whose target is gone still counts as
    // taken.
    if (fs::symlink_status(link, error).type() != fs::file_type::not_found) continue;
    fs::create_directory_symlink(fs::absolute(folder), link, error);
    // Creating the link fails if another process took the letter since the check; the next letter
    // is tried then.
    if (error) continue;
    link_ = link;
    root_ = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":\\";
  }
}

DriveLetter::~DriveLetter() {
  std::error_code error;
  // Removes the link only, not the folder it leads to. The error_code form keeps the destructor
  // from throwing.
  if (!link_.empty()) fs::remove(link_, error);
}

std::string ShortWindowsPath(const std::string& path) {
  TempFolder work;
  const fs::path out = work.path() / "short.txt";
  // The single quotes keep the shell from reading the backslashes and blanks of a Windows path as
  // its own syntax.
  const std::string command = std::string("'") + SV_WINE_RUN + "' winepath -s '" + path + "' > '" +
                              out.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "";
  std::string text = ReadFile(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void KillWindowsProgram(const std::string& image_name) {
  TempFolder work;
  Reap(Spawn({"taskkill", "/F", "/IM", image_name}, work.path(), {}), 60);
}

namespace {

// True when the process runs under this run's Wine prefix: the end-to-end
// shards run side by side, each under its own, and one shard's kill must
// never reach another's programs.
bool InOurPrefix(const fs::path& process) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr) return true;
  // Entries in environ are separated by zero bytes and compared whole, so a prefix ending in w1
  // doesn't match a process under w10.
  const std::string wanted = std::string("WINEPREFIX=") + prefix;
  const std::string environment = ReadFile(process / "environ");
  std::size_t start = 0;
  while (start < environment.size()) {
    std::size_t end = environment.find('\0', start);
    if (end == std::string::npos) end = environment.size();
    if (environment.compare(start, end - start, wanted) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The processes of this run's Wine prefix that run the given Windows
// program: a Wine process carries its program's name.
std::vector<pid_t> ProcessesOf(const std::string& image_name) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    // Linux cuts comm to 15 characters and the comparison is exact, so a longer image name is
    // never found; stashswitch.exe just fits.
    std::string comm = ReadFile(entry.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == image_name && InOurPrefix(entry.path())) {
      found.push_back(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
    }
  }
  return found;
}

}  // namespace

// Signals the processes directly, without starting a Wine program, and returns at once;
// WaitUntilGone tells when they have really ended.
void KillNow(const std::string& image_name) {
  for (pid_t pid : ProcessesOf(image_name)) kill(pid, SIGKILL);
}

bool WaitUntilGone(const std::string& image_name, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (ProcessesOf(image_name).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool GameStarted(const fs::path& log) { return Logged(log, "folder="); }

// Looks for up to 180 s, through the whole file each time. Text left by an earlier run matches at
// once, so a test that launches twice must remove the old log first.
bool Logged(const fs::path& log, const std::string& what) {
  for (int i = 0; i < 1800; ++i) {
    if (ReadFile(log).find(what) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

RunningHelper::RunningHelper(const std::string& program, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), WindowsProgram(program).string());
  // The stop path goes last, after the helper's own arguments.
  arguments.push_back(WinPath(stop_dir_.path() / "stop"));
  pid_ = Spawn(arguments, stop_dir_.path(), {});
  // The program under test must not look before the helper's work stands.
  const fs::path ready = stop_dir_.path() / "stop.ready";
  // A loaded machine under qemu can take a minute to start a program.
  for (int i = 0; i < 1800 && !Exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A failure here doesn't end the constructor, so the destructor still stops the helper.
  EXPECT_TRUE(Exists(ready)) << program << " never said its work stands";
}

RunningHelper::~RunningHelper() { Stop(); }

void RunningHelper::Stop() {
  // The pid is cleared after the first stop, so a test may call Stop itself and the destructor
  // then does nothing.
  if (pid_ < 0) return;
  WriteFile(stop_dir_.path() / "stop", "");
  Reap(pid_, 30);
  pid_ = -1;
}

// The log path comes from work_, which must therefore be constructed before helper_.
Scanner::Scanner(const fs::path& folder, int hold_ms, const fs::path& pinned)
    : helper_("tests/scanner.exe", Arguments(folder, hold_ms, pinned, work_.path() / "scan.log")) {}

std::vector<std::string> Scanner::Arguments(const fs::path& folder, int hold_ms, const fs::path& pinned,
                                            const fs::path& log) {
  std::vector<std::string> arguments{"-hold", std::to_string(hold_ms), "-log", WinPath(log)};
  if (!pinned.empty()) {
    arguments.push_back("-pin");
    arguments.push_back(WinPath(pinned));
  }
  arguments.push_back(WinPath(folder));
  return arguments;
}

ScanReport Scanner::Stop() {
  // The scanner must have ended before its log is read, or the last holds and the totals could be
  // absent.
  helper_.Stop();
  ScanReport report;
  std::istringstream lines(ReadFile(work_.path() / "scan.log"));
  for (std::string line; std::getline(lines, line);) {
    // Only the first blank splits the line, so a held path that contains blanks stays whole.
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    if (key == "held") report.held.push_back(value);
    else if (key == "holds") report.holds = std::stol(value);
    else if (key == "missed") report.missed = std::stol(value);
    else if (key == "overflows") report.overflows = std::stol(value);
  }
  return report;
}

}  // namespace test
}  // namespace sv
