// The driver's diagnostics entry: the one way a program that loads the driver module (the
// simulated host) reads what only the driver knows about its bus, found by name in each copy
// of the module like the isochronous entry. It fills a plain, versioned record; this header is
// the only driver header such a program includes.
//
// Threads: a simulated thread of the machine the module copy is loaded into (the entry runs on
// the bus manager's work loop, so the copy never catches a restart half-way).
#pragma once

#include "shared/vorl_constants.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

inline constexpr uint32_t kOlbinDiagnosticsVersion = 2;
// Entries of the receive-stream table (the driver's stream limit per direction).
inline constexpr uint32_t kOlbinDiagnosticsMaxStreams = 8;
// settle_ticks while the last restart request has not settled the bus.
inline constexpr uint32_t kOlbinDiagnosticsNotSettled = 0xFFFFFFFFu;

struct OLBIN_SLOT_DIAGNOSTICS {
    uint64_t guid64;
    // GUID of the local node of the controller the unit hangs under.
    uint64_t bus_controller_id;
    // The slot's nickname register as last read, NUL-terminated.
    char nickname[pelm::vorl::kNicknameBytes];
    uint32_t slot;
    // DEVICE_STATE.
    uint32_t state;
    // Node number the driver addresses the device at (node id & 0x3F).
    uint32_t node;
    // Bus generation of the slot's last population; all ones before the first.
    uint32_t generation;
    // 1 while the driver holds the slot's notification address space.
    uint32_t has_notify_address;
    uint32_t notify_low;
    uint16_t notify_high;
    uint16_t reserved0;
    uint32_t reserved1;
};
static_assert(std::is_standard_layout_v<OLBIN_SLOT_DIAGNOSTICS> &&
              std::is_trivially_copyable_v<OLBIN_SLOT_DIAGNOSTICS>);
static_assert(sizeof(OLBIN_SLOT_DIAGNOSTICS) == 112);
static_assert(offsetof(OLBIN_SLOT_DIAGNOSTICS, slot) == 80);
static_assert(offsetof(OLBIN_SLOT_DIAGNOSTICS, notify_high) == 104);

// One receive stream, in the driver's order (the audio engine's input stream order).
struct OLBIN_RECV_STREAM_DIAGNOSTICS {
    // GUID of the device in the sending slot (0 when that slot is empty).
    uint64_t guid64;
    // Slot of the device that sends the stream.
    uint32_t device_slot;
    uint32_t reserved;
};
static_assert(std::is_standard_layout_v<OLBIN_RECV_STREAM_DIAGNOSTICS> &&
              std::is_trivially_copyable_v<OLBIN_RECV_STREAM_DIAGNOSTICS>);
static_assert(sizeof(OLBIN_RECV_STREAM_DIAGNOSTICS) == 16);
static_assert(offsetof(OLBIN_RECV_STREAM_DIAGNOSTICS, device_slot) == 8);

struct OLBIN_DRIVER_DIAGNOSTICS {
    // kOlbinDiagnosticsVersion, written by the entry; a reader refuses any other.
    uint32_t version;
    // 1 when an active bus manager was found; every other field is zero without one.
    uint32_t manager_found;
    // The interface-ready word (1 settled, 0 change pending).
    uint32_t interface_ready;
    // CLOCK and SYNC of the running streams, and the operating mode.
    uint32_t rate_index;
    uint32_t sync;
    uint32_t op_mode;
    // GUID of the device in the clock master's slot (0 when that slot is empty).
    uint64_t master_guid64;
    // RestartStreaming runs since the driver started.
    uint32_t restarts;
    // Watchdog ticks from the tick that saw the last restart request to the ready word it led
    // to; kOlbinDiagnosticsNotSettled while that request has not settled the bus.
    uint32_t settle_ticks;
    // The streams' bus-wide error counters.
    uint32_t tx_errors;
    uint32_t rx_errors;
    uint32_t sequence_errors;
    // 1 once the receive side has locked to the timing reference since streaming started.
    uint32_t reference_locked;
    // Occupied slots, the first slot_count entries of `slots` in slot order.
    uint32_t slot_count;
    uint32_t reserved;
    OLBIN_SLOT_DIAGNOSTICS slots[pelm::vorl::kDeviceSlots];
    // The receive streams built by the last restart, the first recv_stream_count entries.
    uint32_t recv_stream_count;
    uint32_t reserved2;
    OLBIN_RECV_STREAM_DIAGNOSTICS recv_streams[kOlbinDiagnosticsMaxStreams];
};
static_assert(std::is_standard_layout_v<OLBIN_DRIVER_DIAGNOSTICS> &&
              std::is_trivially_copyable_v<OLBIN_DRIVER_DIAGNOSTICS>);
static_assert(offsetof(OLBIN_DRIVER_DIAGNOSTICS, master_guid64) == 24);
static_assert(offsetof(OLBIN_DRIVER_DIAGNOSTICS, slots) == 64);
static_assert(offsetof(OLBIN_DRIVER_DIAGNOSTICS, recv_stream_count) == 64 + 5 * 112);
static_assert(offsetof(OLBIN_DRIVER_DIAGNOSTICS, recv_streams) == 64 + 5 * 112 + 8);
static_assert(sizeof(OLBIN_DRIVER_DIAGNOSTICS) == 64 + 5 * 112 + 8 + 8 * 16);

inline constexpr const char kOlbinFirewireCopyDiagnosticsEntry[] = "OlbinFirewireCopyDiagnostics";
extern "C" {
// Fills `out` (version set in any case); false when no active bus manager is registered.
using OlbinFirewireCopyDiagnosticsFn = bool (*)(OLBIN_DRIVER_DIAGNOSTICS* out);
bool OlbinFirewireCopyDiagnostics(OLBIN_DRIVER_DIAGNOSTICS* out);
}
