// How the test host's programs make their command line: Linux hands a program
// its arguments one by one, Windows as one line, which CommandLineParameters
// splits again.
#ifndef SV_PLATFORM_TEST_HOST_ARGUMENTS_H_
#define SV_PLATFORM_TEST_HOST_ARGUMENTS_H_

#include <string>

namespace sv {

// Joins argv into one command line, quoting what holds a blank or is empty.
inline std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (i > 0) line += ' ';
    if (arg.empty() || arg.find(' ') != std::string::npos) {
      line += '"' + arg + '"';
    } else {
      line += arg;
    }
  }
  return line;
}

}  // namespace sv

#endif  // SV_PLATFORM_TEST_HOST_ARGUMENTS_H_
