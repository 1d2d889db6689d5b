// What the working windows of both programs say, apart from their own lines:
// the line while a file is held by another program, and the window's state
// for a line under a program's title.
#ifndef SV_COMMON_WORKING_LINE_H_
#define SV_COMMON_WORKING_LINE_H_

#include <cstdint>
#include <string>

#include "common/system.h"

namespace sv {

// "Waiting for D2Client.dll: another program is using it".
std::string WaitingForHeldFile(const std::string& file);

// The working window titled `title` showing `line`, its bar `done` of
// `total` (0: moving), naming a held file with WaitingForHeldFile.
Progress WorkingWindowLine(const char* title, const std::string& line, std::uint64_t done = 0,
                           std::uint64_t total = 0);

}  // namespace sv

#endif  // SV_COMMON_WORKING_LINE_H_
