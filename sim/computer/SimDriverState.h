// What the driver loaded in a simulated computer knows about its devices, copied out in one
// piece: the interface-ready word and every occupied device slot of the bus manager.
//
// The copy comes from the driver module's diagnostics entry (kext/OlbinFirewireDiagnostics.h),
// called on a simulated thread; the entry reads the manager on its work loop, so the copy never
// catches a restart half-way.
#pragma once

#include "platform/kernel/Clock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace olbin::kernel {
class Machine;
}

namespace olbin::sim {

// One occupied slot as the driver holds it.
struct SimDriverSlot {
    uint32_t slot = 0;
    uint64_t guid = 0;
    // DEVICE_STATE.
    uint32_t state = 0;
    // The slot's nickname (at most 63 characters; the field may have come unterminated).
    std::string nickname;
    // Node number the driver addresses the device at (node id & 0x3F).
    uint32_t node = 0;
    // Bus generation of the slot's last population; all ones before the first.
    uint32_t generation = 0;
    // GUID of the local node of the controller the unit hangs under.
    uint64_t bus_controller_id = 0;
    // The slot's notification address, while the driver holds its address space.
    bool has_notify_address = false;
    uint16_t notify_high = 0;
    uint32_t notify_low = 0;
};

// settle_ticks while the last restart request has not settled the bus.
inline constexpr uint32_t kNotSettledTicks = 0xFFFFFFFF;

// The bus-wide clock settings in effect and the debounce's diagnostics.
struct SimDriverBus {
    // CLOCK and SYNC of the running streams.
    uint32_t rate_index = 0;
    uint32_t sync = 0;
    // GUID of the device in the clock master's slot (0 when that slot is empty).
    uint64_t master_guid = 0;
    uint32_t op_mode = 0;
    // RestartStreaming runs since the driver started.
    uint32_t restarts = 0;
    // Watchdog ticks from the tick that saw the last restart request to the ready word it led
    // to; all ones while that request has not settled the bus.
    uint32_t settle_ticks = kNotSettledTicks;
    // The streams' bus-wide error counters: send, receive and sequence errors.
    uint32_t tx_errors = 0;
    uint32_t rx_errors = 0;
    uint32_t sequence_errors = 0;
    // The receive side has locked to the timing reference's clock since streaming started.
    bool reference_locked = false;
};

// One receive stream of the driver (engine input stream order): who sends it.
struct SimDriverRecvStream {
    uint32_t slot = 0;
    // GUID of the device in that slot (0 when it is empty).
    uint64_t guid = 0;
};

struct SimDriverState {
    // False when no active bus manager is registered (the driver did not start).
    bool manager_found = false;
    SimDriverBus bus;
    // The interface-ready word (1 settled, 0 change pending), as a client maps it.
    uint32_t interface_ready = 0;
    // Occupied slots in slot order.
    std::vector<SimDriverSlot> slots;
    // The receive streams of the last restart, in the driver's order.
    std::vector<SimDriverRecvStream> recv_streams;

    // Takes the copy through the diagnostics entry of the module copy `module_handle` (dlopen)
    // loaded into `machine`. The thread that drives `machine` (outside the machine); the
    // machine runs meanwhile (virtual mode) or is waited for (real mode), at most `limit` of
    // machine time while the work loop is busy. SimComputerError when the module has no entry,
    // its record is of another version or the work loop does not answer in time.
    static SimDriverState read(kernel::Machine& machine, void* module_handle,
                               kernel::Nanos limit = std::chrono::seconds(60));
    // The same copy taken on the calling simulated thread of the machine `module_handle` is
    // loaded into; false (and `out` untouched) when the module has no entry or its record is
    // of another version.
    static bool copy_here(void* module_handle, SimDriverState* out);
};

} // namespace olbin::sim
