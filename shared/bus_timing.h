// IEEE 1394 bus time as the driver, the platform's cycle timer and the simulated devices all
// count it: cycle-timer ticks of 24.576 MHz, 3072 to an isochronous cycle of 125 us.
//
// Header only, no state.
#pragma once

#include <cstdint>

namespace ieee1394 {

inline constexpr uint32_t kTicksPerCycle = 3072;
inline constexpr uint32_t kCyclesPerSecond = 8000;
inline constexpr uint32_t kTicksPerSecond = kCyclesPerSecond * kTicksPerCycle; // 24576000
inline constexpr uint64_t kCycleNanoseconds = 125000;
static_assert(kCycleNanoseconds * kCyclesPerSecond == 1000000000);

} // namespace ieee1394
