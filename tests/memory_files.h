// An installation's files moved between real files and memory (the fuzzers'
// MemorySystem): a test lays an installation out on real files, runs its
// programs on it in memory, where a run costs no disk, and reads the result
// back from real files.
#ifndef SV_TESTS_MEMORY_FILES_H_
#define SV_TESTS_MEMORY_FILES_H_

#include "tests/fuzz/memory_system.h"
#include "tests/sandbox.h"

namespace sv {
namespace test {

// The store's path of `path`, a file or folder below `host`: "\" and its
// names below `host`, separated by "\" ("\Diablo II\ra300z").
std::string MemoryPath(const fs::path& host, const fs::path& path);

// Reads the files and folders below `host` into `files`, below its top "\".
void LoadIntoMemory(const fs::path& host, fuzz::MemorySystem& files);

// Writes the files and folders of `files` below `host`, which holds nothing
// else of them afterwards: what was below `host` before is gone.
void SaveToDisk(const fuzz::MemorySystem& files, const fs::path& host);

}  // namespace test
}  // namespace sv

#endif  // SV_TESTS_MEMORY_FILES_H_
