#include "launcher/kept_files.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/services.h"
#include "launcher/game_file_sets.h"
#include "launcher/paths.h"

namespace sv {
namespace {

// The calendar date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilDate(std::int64_t days, std::int64_t* year, int* month, int* day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  *day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  *month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  *year = year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

std::string KeptName(const std::string& name, std::int64_t time, std::int64_t size, int variant) {
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  std::int64_t days = time / 86400;
  std::int64_t seconds = time % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  std::int64_t year = 0;
  int month = 0, day = 0;
  CivilDate(days, &year, &month, &day);
  char moment[64];
  std::snprintf(moment, sizeof moment, " %04lld-%02d-%02d %02d.%02d.%02d UTC %lld bytes",
                static_cast<long long>(year), month, day, static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                static_cast<long long>(size));
  const std::string number = variant > 1 ? " (" + std::to_string(variant) + ")" : "";
  return stem + moment + number + extension;
}

bool HeldWhole(System& system, const std::string& path, const std::string& copy) {
  const std::int64_t size = system.PathSize(copy);
  return size >= 0 && size == system.PathSize(path) &&
         system.ModifiedTime(copy) == system.ModifiedTime(path);
}

namespace {

// What a comparison of two files' bytes came to.
enum class Bytes { kSame, kOther, kUnknown };

// Fills `buffer` from `file` as far as the file goes; the count read, or -1.
std::int64_t ReadUpTo(System& system, OsHandle file, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const std::int64_t more = system.FileRead(file, buffer + got, size - got);
    if (more < 0) return -1;
    if (more == 0) break;
    got += static_cast<std::size_t>(more);
  }
  return static_cast<std::int64_t>(got);
}

Bytes CompareBytes(System& system, const std::string& a, const std::string& b) {
  const OsHandle first = system.FileOpenForReading(a);
  if (first == kNoHandle) return Bytes::kUnknown;
  const OsHandle second = system.FileOpenForReading(b);
  if (second == kNoHandle) {
    system.FileClose(first);
    return Bytes::kUnknown;
  }
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<char> left(kChunk), right(kChunk);
  Bytes result = Bytes::kSame;
  for (;;) {
    const std::int64_t got_left = ReadUpTo(system, first, left.data(), kChunk);
    const std::int64_t got_right = ReadUpTo(system, second, right.data(), kChunk);
    if (got_left < 0 || got_right < 0) {
      result = Bytes::kUnknown;
      break;
    }
    if (got_left != got_right ||
        std::memcmp(left.data(), right.data(), static_cast<std::size_t>(got_left)) != 0) {
      result = Bytes::kOther;
      break;
    }
    if (got_left == 0) break;
  }
  system.FileClose(first);
  system.FileClose(second);
  return result;
}

// A version is kept under its kept name, or, when another file already
// has that name, under the first numbered variant of it that is free. A
// file of the name with the version's size and time is taken for the
// version only once its bytes are seen to be the same: a player's file, or
// one that cannot be read, is never trusted for it by its name. The bytes
// are read only when a file of the name is there, which a version that was
// never kept does not meet.
bool Keep(System& system, const std::string& path, const std::string& name, std::string* kept_path) {
  const std::int64_t size = system.PathSize(path);
  if (size < 0) return false;
  const std::int64_t time = system.ModifiedTime(path);
  // A look that failed gives no time; a name made from it would not be the
  // version's.
  if (time == 0) return false;
  std::string free_name;
  for (int variant = 1; variant <= kKeptNameVariants && free_name.empty(); ++variant) {
    const std::string kept = paths::kKeptFolder + KeptName(name, time, size, variant);
    if (system.PathSize(kept) == kPathAbsent) {
      free_name = kept;
      break;
    }
    if (HeldWhole(system, path, kept)) {
      const Bytes bytes = CompareBytes(system, path, kept);
      if (bytes == Bytes::kSame) {
        if (kept_path != nullptr) *kept_path = kept;
        return true;
      }
      system.Log("kept name " + kept + " is taken: the same size and time as " + path + ", but " +
                 (bytes == Bytes::kOther ? "other bytes" : "its bytes could not be compared"));
    } else {
      system.Log("kept name " + kept + " is taken by another file than " + path);
    }
  }
  if (free_name.empty()) {
    system.Log("no free kept name for " + path + ": " + std::to_string(kKeptNameVariants) +
               " names taken by other files");
    return false;
  }
  // The folder may exist already; one that cannot be made fails the copy.
  system.MakeFolder(paths::kKeptFolder);
  if (!system.CopyOver(path, free_name)) {
    // Why, in Windows' words: a disk that is full, or a path too long for
    // this Windows (the length says so).
    const OsError error = system.LastError();
    system.Log("could not keep " + path + " as " + free_name + " (" +
               std::to_string(system.FullPath(free_name).size()) + " characters in full): error " +
               std::to_string(error.code) + ": " + system.ErrorText(error.code));
    return false;
  }
  system.Log("kept " + path + " as " + free_name);
  if (kept_path != nullptr) *kept_path = free_name;
  return true;
}

}  // namespace

bool KeepVersion(System& system, const std::string& path, const std::string& name) {
  return Keep(system, path, name, nullptr);
}

void RemovePartialKeptCopies(System& system) {
  FolderScan scan(system);
  if (!scan.Open(paths::kKeptFolder, std::string("*") + kCopyTempSuffix)) return;
  // A copy of a read-only original, killed half way, left a read-only part.
  while (scan.Next()) DeleteSecuredFile(system, paths::kKeptFolder + scan.EntryName());
  scan.Close();
}

bool SecuredForRemoval(System& system, const std::string& path, const std::string& name,
                       const std::string& backup, const std::string& mod,
                       std::string* kept_path) {
  if (kept_path != nullptr) kept_path->clear();
  if (HeldWhole(system, path, backup) || (!mod.empty() && HeldWhole(system, path, mod))) {
    return true;
  }
  if (Keep(system, path, name, kept_path)) return true;
  // Nothing to keep: removing an absent file loses nothing. A second look,
  // so that one look that failed does not pass a present file off as gone.
  return system.PathSize(path) == kPathAbsent;
}

}  // namespace sv
