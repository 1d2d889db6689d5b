// The message-box answerer: watches for message boxes, records what each one
// says and clicks the scripted answer.
//   boxanswer LOG STOPFILE [ANSWER...]    ANSWER: Yes No OK Cancel Close Skip Done
// Each box becomes one line of LOG:  title<TAB>text<TAB>buttons<TAB>answer
// where the text has "\r" written as the two characters \ and r, and the
// buttons are the captions of its visible buttons joined by "|". A box with
// no answer left gets the one that changes nothing (Cancel, No or OK). The
// answer "Done" ends the answerer instead, so that it leaves later boxes,
// of another program under test, to another answerer; "Skip" records the
// box and leaves it open (another program's box, left for its own answerer).
//
// It also watches the programs' working windows, into LOG.working: a line
//   MS<TAB>window<TAB>visible<TAB>foreground<TAB>title<TAB>line
// each time a working window appears, changes or goes (MS: milliseconds
// since the answerer started; visible and foreground 1 or 0), and for each
// box, as it is found,  MS<TAB>box<TAB>N  with N the working windows then on
// screen. Its first line,  0<TAB>start<TAB>TICK,  gives GetTickCount at the
// answerer's start, the moment MS counts from. Each state is read before
// its MS, so a window was on screen no later than its line says.
#include <map>
#include <set>
#include <vector>

#include "common/services.h"
#include "common/system.h"
#include "platform/win32_working_window.h"
#include "tests/wine/helper_common.h"

namespace {

// The top-level windows of a class, in z-order: each look is one request to
// the Wine server, where a walk over every window asks it about each window
// in turn, twenty times a second, through qemu.
std::vector<HWND> WindowsOfClass(const char* class_name) {
  std::vector<HWND> windows;
  for (HWND window = FindWindowExA(nullptr, nullptr, class_name, nullptr); window != nullptr;
       window = FindWindowExA(nullptr, window, class_name, nullptr)) {
    windows.push_back(window);
  }
  return windows;
}

// The message boxes on screen.
std::vector<HWND> VisibleBoxes() {
  std::vector<HWND> boxes;
  for (HWND window : WindowsOfClass("#32770")) {
    if (IsWindowVisible(window)) boxes.push_back(window);
  }
  return boxes;
}

struct BoxParts {
  std::string text;
  std::vector<std::pair<std::string, int>> buttons;  // caption, control id
};

BOOL CALLBACK ReadPart(HWND child, LPARAM context) {
  auto* parts = reinterpret_cast<BoxParts*>(context);
  char class_name[64] = {};
  GetClassNameA(child, class_name, sizeof class_name);
  char text[4096] = {};
  GetWindowTextA(child, text, sizeof text);
  std::string kind = class_name;
  if (kind == "Static" && text[0] != '\0') parts->text += text;
  if (kind == "Button" && IsWindowVisible(child)) {
    parts->buttons.push_back({text, GetDlgCtrlID(child)});
  }
  return TRUE;
}

// What a working window shows: visible, foreground, title, line.
std::string WorkingState(HWND window) {
  char title[256] = {}, line[1024] = {};
  GetWindowTextA(window, title, sizeof title);
  HWND text = FindWindowExA(window, nullptr, "Static", nullptr);
  if (text != nullptr) GetWindowTextA(text, line, sizeof line);
  return std::string(IsWindowVisible(window) ? "1" : "0") + "\t" +
         (GetForegroundWindow() == window ? "1" : "0") + "\t" + title + "\t" + line;
}

// Records each change of the working windows; returns how many are on screen.
int WatchWorking(const std::string& log, DWORD start, std::map<HWND, std::string>* seen) {
  int on_screen = 0;
  for (HWND window : WindowsOfClass(sv::kWorkingWindowClass)) {
    const std::string state = WorkingState(window);
    if (IsWindowVisible(window)) ++on_screen;
    auto it = seen->find(window);
    if (it != seen->end() && it->second == state) continue;
    // A window never shown is not worth a line until it is.
    if (it == seen->end() && state[0] == '0') continue;
    (*seen)[window] = state;
    sv::helper::AppendLine(log, std::to_string(GetTickCount() - start) + "\twindow\t" + state);
  }
  return on_screen;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

std::string Caption(const std::string& raw) {
  std::string out;
  for (char c : raw) {
    if (c != '&') out += c;
  }
  return out;
}

}  // namespace

int main() {
  using namespace sv::helper;
  sv::CommandLineParameters parameters(GetCommandLineA());
  std::string log = parameters.Next();
  std::string stop = parameters.Next();
  std::vector<std::string> answers;
  for (std::string a = parameters.Next(); !a.empty(); a = parameters.Next()) answers.push_back(a);
  std::size_t next_answer = 0;
  std::set<HWND> handled;
  const std::string working_log = log.empty() ? "" : log + ".working";
  std::map<HWND, std::string> working_seen;
  const DWORD start = GetTickCount();
  AppendLine(working_log, "0\tstart\t" + std::to_string(start));

  for (int i = 0; i < 6000 && !FileExists(stop); ++i) {
    const bool done = next_answer < answers.size() && answers[next_answer] == "Done";
    WatchWorking(working_log, start, &working_seen);
    if (done) {
      // Answers no more boxes, but still watches the working windows.
      Sleep(50);
      continue;
    }
    for (HWND box : VisibleBoxes()) {
      if (handled.count(box)) continue;
      // Counted once the box is up: a window still on screen now is over it.
      AppendLine(working_log, std::to_string(GetTickCount() - start) + "\tbox\t" +
                                  std::to_string(WatchWorking(working_log, start, &working_seen)));
      Sleep(100);  // let the box finish drawing its controls
      char title[256] = {};
      GetWindowTextA(box, title, sizeof title);
      BoxParts parts;
      EnumChildWindows(box, ReadPart, reinterpret_cast<LPARAM>(&parts));
      std::string buttons;
      bool has_cancel = false, has_no = false;
      for (const auto& b : parts.buttons) {
        std::string caption = Caption(b.first);
        buttons += (buttons.empty() ? "" : "|") + caption;
        has_cancel |= b.second == IDCANCEL;
        has_no |= b.second == IDNO;
      }
      std::string answer = next_answer < answers.size()
                               ? answers[next_answer++]
                               : (has_cancel ? "Cancel" : has_no ? "No" : "OK");
      AppendLine(log, std::string(title) + "\t" + Escaped(parts.text) + "\t" + buttons + "\t" + answer);
      handled.insert(box);
      if (answer == "Skip") continue;
      if (answer == "Close") {
        PostMessageA(box, WM_CLOSE, 0, 0);
        continue;
      }
      int id = answer == "Yes" ? IDYES : answer == "No" ? IDNO : answer == "Cancel" ? IDCANCEL : IDOK;
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
    }
    Sleep(50);
  }
  return 0;
}
