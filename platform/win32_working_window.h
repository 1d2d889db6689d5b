// The working window on Windows: a small window of the program's own class
// that says what the program is doing while it works or waits, so that a
// player who would otherwise see nothing for a minute does not start it
// again or kill it.
//
// It lives on a thread of its own with its own message loop: the program's
// one sequence never pumps messages, and may sit in one long call (a 64 MB
// copy, a wait for a lock) while the window must appear and stay drawn. It
// appears only once work has gone on for kProgressDelayMs, never takes the
// focus (it is shown without activation and refuses it on a click), and has
// no close button. Hide() returns once the window is off the screen.
#ifndef SV_PLATFORM_WIN32_WORKING_WINDOW_H_
#define SV_PLATFORM_WIN32_WORKING_WINDOW_H_

#include "common/system.h"

namespace sv {

// The window class, by which the tests' helpers find the window.
constexpr char kWorkingWindowClass[] = "SV300R.WorkingWindow";

class WorkingWindow {
 public:
  WorkingWindow();
  ~WorkingWindow();
  WorkingWindow(const WorkingWindow&) = delete;
  WorkingWindow& operator=(const WorkingWindow&) = delete;

  // Says what is done now; the time before the window shows counts from the
  // first call after a Hide. The first call ever starts the window's thread.
  void Show(const Progress& progress);
  // Takes the window away; it is off the screen when this returns.
  void Hide();
  // Whether work is under way (a Show since the last Hide), and then what
  // the window says of it.
  bool Working(Progress* shown) const;

  struct State;

 private:
  State* state_;
};

}  // namespace sv

#endif  // SV_PLATFORM_WIN32_WORKING_WINDOW_H_
