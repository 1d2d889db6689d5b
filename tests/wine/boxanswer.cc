// The message-box answerer: watches for message boxes, records what each one
// says and clicks the scripted answer.
//   boxanswer LOG STOPFILE [ANSWER...]    ANSWER: Yes No OK Cancel Close Done
// Each box becomes one line of LOG:  title<TAB>text<TAB>buttons<TAB>answer
// where the text has "\r" written as the two characters \ and r, and the
// buttons are the captions of its visible buttons joined by "|". A box with
// no answer left gets the one that changes nothing (Cancel, No or OK). The
// answer "Done" ends the answerer instead, so that it leaves later boxes,
// of another program under test, to another answerer.
#include <set>
#include <vector>

#include "common/services.h"
#include "common/system.h"
#include "tests/wine/helper_common.h"

namespace {

struct BoxFound {
  std::vector<HWND> boxes;
};

BOOL CALLBACK FindBox(HWND window, LPARAM context) {
  char class_name[64] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  if (std::string(class_name) == "#32770" && IsWindowVisible(window)) {
    reinterpret_cast<BoxFound*>(context)->boxes.push_back(window);
  }
  return TRUE;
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

  for (int i = 0; i < 6000 && !FileExists(stop); ++i) {
    if (next_answer < answers.size() && answers[next_answer] == "Done") break;
    BoxFound found;
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&found));
    for (HWND box : found.boxes) {
      if (handled.count(box)) continue;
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
