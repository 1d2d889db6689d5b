// The fastest baseline: one process that makes the same copies, deletions
// and renames as a launch, reading its list from standard input, one
// operation a line:  copy SRC DST | remove PATH | move SRC DST | run PROGRAM
// Copies use the kernel's copy_file_range and keep the source's times.
//   fast_baseline           copies straight onto the target
//   fast_baseline durable   copies as the launcher does: beside the target,
//                           flushed to disk, then renamed over it
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool durable = false;

bool Copy(const std::string& from, const std::string& target) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  fstat(in, &st);
  const std::string to = durable ? target + ".sv-partial" : target;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    close(in);
    return false;
  }
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t moved = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (moved <= 0) break;
    left -= moved;
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(out, times);
  if (durable) fsync(out);
  close(out);
  close(in);
  if (durable) rename(to.c_str(), target.c_str());
  return left == 0;
}

}  // namespace

int main(int argc, char** argv) {
  durable = argc > 1 && std::string(argv[1]) == "durable";
  std::vector<std::vector<std::string>> operations;
  for (std::string line; std::getline(std::cin, line);) {
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string word; std::getline(split, word, '\t');) words.push_back(word);
    if (!words.empty()) operations.push_back(words);
  }
  auto start = std::chrono::steady_clock::now();
  for (const auto& op : operations) {
    if (op[0] == "copy") {
      Copy(op[1], op[2]);
    } else if (op[0] == "remove") {
      unlink(op[1].c_str());
    } else if (op[0] == "move") {
      rename(op[1].c_str(), op[2].c_str());
    } else if (op[0] == "write") {
      int out = open(op[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out >= 0) {
        std::string bytes(static_cast<std::size_t>(std::stoul(op[2])), 'x');
        ssize_t ignored = write(out, bytes.data(), bytes.size());
        (void)ignored;
        close(out);
      }
    } else if (op[0] == "run") {
      pid_t pid;
      char* argv[] = {const_cast<char*>(op[1].c_str()), nullptr};
      if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
    }
  }
  double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("wall_ms=%.3f\n", wall);
  return 0;
}
