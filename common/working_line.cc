/*
 * Builds a working window's state and the wording for a held file, displaying neither.
 */
#include "common/working_line.h"

namespace sv {

std::string WaitingForHeldFile(const std::string& file) {
  return "Waiting for " + file + ": another program is using it";
}

Progress WorkingWindowLine(const char* title, const std::string& line, std::uint64_t done,
                           std::uint64_t total) {
  Progress progress;
  progress.title = title;
  progress.line = line;
  progress.done = done;
  progress.total = total;
  // Stores the function itself, not its text, since no held file's name is known here.
  progress.held_line = WaitingForHeldFile;
  return progress;
}

}  // namespace sv
