#include "launcher/watch_interval.h"

#include <string>

#include "common/services.h"
#include "launcher/game_file_sets.h"
#include "launcher/paths.h"

namespace sv {
namespace {

// The little-endian bytes 00 00 00 00 00 4C ED 40: the double 60000.0.
constexpr std::int64_t kRecordFiller = 0x40ED4C0000000000LL;

// Stores the record with `interval`. Never in place: the power going while
// the first bytes of the store are rewritten may leave them torn, and a torn
// record reads as some other interval (most likely the penalty, for good).
// The record goes into a whole copy of the store beside it instead, which
// the copy then puts in the store's place in one step, its bytes on the disk
// before its name: the store holds the old record or the new, and the game's
// own bytes after it either way. A store that cannot be copied keeps its
// record; one that is not there yet becomes the record alone.
//
// A store the player or an installer made read-only keeps its record and
// its attribute: its copy is read-only too (a copy keeps its source's
// attributes) and refuses the record. The record is then skipped, the log
// says so, and the copy goes again: it is ours, so its attribute may be
// taken off for that, as may a read-only copy an earlier launch left.
void StoreIntervalRecord(System& system, std::int32_t interval) {
  const std::string next = paths::kIntervalStoreNext;
  const auto skipped = [&](const std::string& file) {
    const OsError why = system.LastError();
    system.Log("the watch interval's record (" + std::to_string(interval) + " ms) was not stored: " + file +
               " could not be written (error " + std::to_string(why.code) + ": " + system.ErrorText(why.code) +
               ")");
  };
  // What a launch cut short left there must not stand in for the store.
  DeleteSecuredFile(system, next);
  // Only a store that is not there at all gives way to the record alone: a
  // look or a copy that failed otherwise must not cost the game's bytes.
  if (!system.CopyOver(paths::kIntervalStore, next) && system.LastError().code != kErrorFileNotFound) {
    skipped(next);
    return;
  }
  DataFile file(system);
  if (!file.OpenForUpdate(next)) {
    skipped(next);
  } else {
    // A file just opened stands at its start.
    file.WriteInt32(interval);
    for (int i = 0; i < 3; ++i) file.WriteInt64(kRecordFiller);
    file.Close();
    if (!system.CopyOver(next, paths::kIntervalStore)) skipped(paths::kIntervalStore);
  }
  DeleteSecuredFile(system, next);
}

}  // namespace

std::int32_t NextWatchInterval(std::int32_t stored) {
  if (stored == kCeilingInterval) return kCeilingInterval;
  if (stored == 0) return kFirstInterval;
  if (stored >= kFirstInterval && stored < kCeilingInterval) return stored + kIntervalStep;
  return kPenaltyInterval;
}

std::int32_t UpdateWatchInterval(System& system) {
  DataFile file(system);
  file.OpenForUpdate(paths::kIntervalStore);
  std::int32_t stored = file.ReadInt32();
  file.Close();
  std::int32_t interval = NextWatchInterval(stored);
  if (stored != kCeilingInterval) StoreIntervalRecord(system, interval);
  return interval;
}

void StorePenaltyInterval(System& system) { StoreIntervalRecord(system, kPenaltyInterval); }

}  // namespace sv
