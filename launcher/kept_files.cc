#include "launcher/kept_files.h"

#include <cstdio>

#include "common/services.h"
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

std::string KeptName(const std::string& name, std::int64_t time, std::int64_t size) {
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
  return stem + moment + extension;
}

bool HeldWhole(System& system, const std::string& path, const std::string& copy) {
  const std::int64_t size = system.PathSize(copy);
  return size >= 0 && size == system.PathSize(path) &&
         system.ModifiedTime(copy) == system.ModifiedTime(path);
}

namespace {

bool Keep(System& system, const std::string& path, const std::string& name, std::string* kept_path) {
  const std::int64_t size = system.PathSize(path);
  if (size < 0) return false;
  const std::int64_t time = system.ModifiedTime(path);
  // A look that failed gives no time; a name made from it would not be the
  // version's.
  if (time == 0) return false;
  const std::string kept = paths::kKeptFolder + KeptName(name, time, size);
  // The folder may exist already; one that cannot be made fails the copy.
  if (!HeldWhole(system, path, kept)) {
    system.MakeFolder(paths::kKeptFolder);
    if (!system.CopyOver(path, kept)) return false;
    system.Log("kept " + path + " as " + kept);
  }
  if (kept_path != nullptr) *kept_path = kept;
  return true;
}

}  // namespace

bool KeepVersion(System& system, const std::string& path, const std::string& name) {
  return Keep(system, path, name, nullptr);
}

void RemovePartialKeptCopies(System& system) {
  FolderScan scan(system);
  if (!scan.Open(paths::kKeptFolder, std::string("*") + kCopyTempSuffix)) return;
  while (scan.Next()) system.RemoveFile(paths::kKeptFolder + scan.EntryName());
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
