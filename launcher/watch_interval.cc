#include "launcher/watch_interval.h"

#include "common/services.h"
#include "launcher/paths.h"

namespace sv {
namespace {

// The little-endian bytes 00 00 00 00 00 4C ED 40: the double 60000.0.
constexpr std::int64_t kRecordFiller = 0x40ED4C0000000000LL;

void WriteIntervalRecord(DataFile& file, std::int32_t interval) {
  file.Seek(0);
  file.WriteInt32(interval);
  for (int i = 0; i < 3; ++i) file.WriteInt64(kRecordFiller);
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
  std::int32_t interval = NextWatchInterval(stored);
  if (stored != kCeilingInterval) WriteIntervalRecord(file, interval);
  file.Close();
  return interval;
}

void StorePenaltyInterval(System& system) {
  DataFile file(system);
  file.OpenForUpdate(paths::kIntervalStore);
  WriteIntervalRecord(file, kPenaltyInterval);
  file.Close();
}

}  // namespace sv
