// Linux entry point: the program runs in the process's working folder.
#include "common/program.h"
#include "common/system_posix.h"

int main(int argc, char** argv) {
  sv::PosixSystem system("", sv::PosixSystem::JoinArguments(argc, argv));
  sv::ProgramMain(system);
  return 0;
}
