// The watch interval, carried from launch to launch in the first 28 bytes of
// ".\data\global\excel\monpic.bin": a signed 32-bit interval in milliseconds,
// then the double 60000.0 three times. Bytes from offset 28 on belong to the
// game and are never changed; the file is never shortened.
#ifndef SV_LAUNCHER_WATCH_INTERVAL_H_
#define SV_LAUNCHER_WATCH_INTERVAL_H_

#include <cstdint>

#include "common/system.h"

namespace sv {

constexpr std::int32_t kFirstInterval = 120000;
constexpr std::int32_t kIntervalStep = 5000;
constexpr std::int32_t kCeilingInterval = 600000;
constexpr std::int32_t kPenaltyInterval = 60000;

// The interval a stored value leads to.
std::int32_t NextWatchInterval(std::int32_t stored);
// Reads the stored interval, advances it and stores it (a stored ceiling is
// left as it is). Returns the new `WatchInterval`.
std::int32_t UpdateWatchInterval(System& system);
// Stores the penalty interval after a cheat tool was seen.
void StorePenaltyInterval(System& system);

}  // namespace sv

#endif  // SV_LAUNCHER_WATCH_INTERVAL_H_
