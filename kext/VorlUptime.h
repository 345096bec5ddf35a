// The machine's uptime in nanoseconds, for the driver's time stamps and callback statistics.
// Any context.
#pragma once

#include "platform/kernel/KernTime.h"

#include <cstdint>

inline uint64_t UptimeNs() {
    uint64_t now = 0;
    uint64_t ns = 0;
    clock_get_uptime(&now);
    absolutetime_to_nanoseconds(now, &ns);
    return ns;
}
