// One isochronous stream of the driver, as the bus manager keeps it: up to kMaxStreams send
// streams (host to device, one per receiver entry) and kMaxStreams receive streams (device to
// host, one per transmitter entry) of the active devices. The packet engines add their buffers,
// programs and timing state to this record.
#pragma once

#include <cstdint>

inline constexpr uint32_t kMaxStreams = 8;

enum VORL_STREAM_TYPE : uint32_t {
    kStreamTypeSend = 1,
    kStreamTypeReceive = 2,
};

struct _VORL_STREAM_STRUCT {
    // 0 idle, then the engine's start-up states (send: 1 pre-fill, 2 started, 5 first callback,
    // 7 positioned; receive: 2 started, 3 timing reference, 4 reference locked, 5 others).
    uint32_t state;
    uint32_t type;  // VORL_STREAM_TYPE
    uint32_t index; // position in its table
    uint32_t entry; // the device's receiver entry (send) or transmitter entry (receive)
    uint32_t device_slot;
    // Watchdog ticks since the last receive callback; incremented atomically by the watchdog on
    // the work loop, cleared by the receive callback in the isochronous completion context.
    uint32_t idle_ticks;
    // Send streams: set on the work loop when the clock master reports lock, so the transmit
    // engine re-aligns its output phase; cleared by that engine.
    uint8_t realign;
};
