// Message types that services send to their clients with IOService::message.
#pragma once

#include <cstdint>

// Message numbers are OR-ed into the prefix: 0x010 becomes 0xE0000010.
constexpr uint32_t iokit_common_msg(uint32_t message) {
    return 0xE0000000u | message;
}
// The family starts at bit 14, so `message` must stay below 0x4000 or it runs into the family
// bits. Family 1 with message 2 gives 0xE0004002; family 0 gives the same value as
// iokit_common_msg.
constexpr uint32_t iokit_family_msg(uint32_t family, uint32_t message) {
    return 0xE0000000u | (family << 14) | message;
}

inline constexpr uint32_t kIOMessageServiceIsTerminated = iokit_common_msg(0x010);
inline constexpr uint32_t kIOMessageServiceIsSuspended = iokit_common_msg(0x020);
inline constexpr uint32_t kIOMessageServiceIsResumed = iokit_common_msg(0x030);
inline constexpr uint32_t kIOMessageServiceIsRequestingClose = iokit_common_msg(0x100);
inline constexpr uint32_t kIOMessageServiceIsAttemptingOpen = iokit_common_msg(0x101);
inline constexpr uint32_t kIOMessageServiceWasClosed = iokit_common_msg(0x110);
inline constexpr uint32_t kIOMessageServiceBusyStateChange = iokit_common_msg(0x120);
inline constexpr uint32_t kIOMessageServicePropertyChange = iokit_common_msg(0x130);
