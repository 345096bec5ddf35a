// The isochronous side of one simulated FireWire bus: its cycle timer, its isochronous resource
// manager, the per-cycle "isochronous cycle" that carries packets from talkers to listeners, and
// the family's factories for channels, local ports and DCL pools.
//
// Cycles. Bus cycle n starts at CycleTimer::cycle_start_ns(n) of machine uptime, every 125 us.
// While something is active (a started local port, or a registered talker) the bus runs one
// inline event per cycle ("isoch" context, on the scheduler's own thread, never a simulated
// thread). In that event, in this order:
//   1. every started local port runs the completion callbacks that have fallen due (its group
//      callbacks, `callback_delay_cycles` after the cycle their DCL ran in), in order;
//   2. for each channel in ascending order, every talker of the channel (in registration
//      order) gives at most one packet, which every tap and then every listener of the channel
//      gets.
// When nothing is active no event is pending at all: an idle bus costs nothing.
//
// Threads: every call comes from the machine's own contexts (simulated threads or inline
// events), or from the thread driving the machine while it does not run. The machine runs one
// context at a time, so the bus needs no lock. The bus must outlive the machine's running; the
// channels, ports and pools it made may outlive it (they then answer kIOReturnNotAttached).
#pragma once

#include "platform/firewire/CycleTimer.h"
#include "platform/firewire/DCL.h"
#include "platform/firewire/IOFireWireFamilyCommon.h"
#include "platform/firewire/IsochBusHooks.h"
#include "platform/firewire/IsochResourceManager.h"
#include "platform/kernel/Scheduler.h"

#include <array>
#include <cstdint>
#include <vector>

class IOFireWireIsochChannel;
class IOFWDCLPool;
class IOFWLocalIsochPort;

// Called when the bus takes a channel's allocation away. This bus never does (allocations
// survive bus resets), so the handler is accepted and never called.
using FWIsochChannelForceStopNotificationProc = void (*)(void* refCon,
                                                         IOFireWireIsochChannel* channel,
                                                         UInt32 stopCondition);

namespace olbin::firewire {

struct FireWireIsochBusOptions {
    // Bus cycle count at uptime 0: lets a test start just before the 8 s or 128 s wrap.
    uint64_t initial_cycle = 0;
    // Cycles from the cycle a DCL with a callback ran in to the cycle at whose start the
    // callback runs (at least 1).
    uint32_t callback_delay_cycles = 1;
    // Fastest speed of the host's link.
    IOFWSpeed link_speed = kFWSpeed800MBit;
    // Addresses the link's DMA reaches (DCL data buffers must lie below it).
    uint64_t physical_address_mask = 0xFFFFFFFF;
};

class FireWireIsochBus {
public:
    explicit FireWireIsochBus(kernel::Scheduler& scheduler, FireWireIsochBusOptions options = {});
    // Stops every local port, cancels the pending cycle and detaches the channels and ports
    // still alive.
    ~FireWireIsochBus();
    FireWireIsochBus(const FireWireIsochBus&) = delete;
    FireWireIsochBus& operator=(const FireWireIsochBus&) = delete;

    kernel::Scheduler& scheduler() const { return scheduler_; }
    const FireWireIsochBusOptions& options() const { return options_; }
    const CycleTimer& cycle_timer() const { return cycle_timer_; }
    // The cycle-timer register now.
    uint32_t cycle_time() const;
    IsochResourceManager& resource_manager() { return irm_; }

    // ^ The family's factories (work loop). Each result is retained for the caller.

    // A channel carrying `bandwidth` bytes per cycle at up to `prefSpeed`; with `doIRM` the
    // channel and bandwidth come from the resource manager when it is allocated.
    IOFireWireIsochChannel*
    createIsochChannel(bool doIRM, UInt32 bandwidth, IOFWSpeed prefSpeed,
                       FWIsochChannelForceStopNotificationProc stopProc = nullptr,
                       void* stopRefCon = nullptr);
    // A port of the host that runs a DCL program: `opcodes` is a DCLNuDCLLeader naming the
    // pool; a talking port's DCLs must all send, a listening port's all receive. `info` may
    // carry port options (version 2). Start events are not supported: the start arguments must
    // be 0. Null, with a kernel log line saying why, for a program or options it cannot run.
    IOFWLocalIsochPort* createLocalIsochPort(bool talking, DCLCommand* opcodes,
                                             DCLTaskInfo* info = nullptr, UInt32 startEvent = 0,
                                             UInt32 startState = 0, UInt32 startMask = 0);
    // ^ The link's: a DCL pool, and the mask of addresses its DMA reaches.
    IOFWDCLPool* createDCLPool(UInt32 capacity = 0);
    UInt64 getPhysicalAddressMask() const { return options_.physical_address_mask; }

    // ^ The bus side: simulated devices, the host's local ports, capture taps. An endpoint is
    // registered at most once per channel (a second registration throws std::logic_error;
    // removing one that is not registered throws std::invalid_argument). Channels above 63
    // throw std::invalid_argument. The bus does not own endpoints; they must be removed
    // before they go away.
    void add_talker(uint32_t channel, IsochTalker& talker);
    void remove_talker(uint32_t channel, IsochTalker& talker);
    void add_listener(uint32_t channel, IsochListener& listener);
    void remove_listener(uint32_t channel, IsochListener& listener);
    void add_tap(IsochTap& tap);
    void remove_tap(IsochTap& tap);

    // True while a cycle event is pending or running.
    bool cycling() const { return cycle_event_.valid() || dispatching_; }
    uint64_t cycles_run() const { return cycles_run_; }
    uint64_t packets_carried() const { return packets_carried_; }
    // Packets a talker made longer than kMaxIsochPayloadBytes, dropped.
    uint64_t packets_dropped() const { return packets_dropped_; }

    // ^ For the family's own objects.
    void port_started(IOFWLocalIsochPort& port);
    void port_stopped(IOFWLocalIsochPort& port);
    void object_freed(IOFireWireIsochChannel& channel);
    void object_freed(IOFWLocalIsochPort& port);

private:
    struct ChannelEndpoints {
        std::vector<IsochTalker*> talkers;
        std::vector<IsochListener*> listeners;
    };

    static void check_channel(uint32_t channel);
    bool active() const { return running_ports_ > 0 || talkers_ > 0; }
    void start_cycling();
    void stop_cycling_if_idle();
    void schedule_cycle();
    void run_cycle();
    void carry(const IsochCycle& cycle, uint32_t channel);
    // Drops the entries removed while a cycle ran.
    void compact();

    kernel::Scheduler& scheduler_;
    const FireWireIsochBusOptions options_;
    const CycleTimer cycle_timer_;
    IsochResourceManager irm_;

    std::array<ChannelEndpoints, kIsochChannelCount> channels_;
    // Bit n set when channel n has a talker.
    uint64_t talker_channels_ = 0;
    size_t talkers_ = 0;
    std::vector<IsochTap*> taps_;
    // Started local ports in start order (null entries: stopped during a cycle).
    std::vector<IOFWLocalIsochPort*> started_ports_;
    size_t running_ports_ = 0;
    // Every live channel and port made here, to detach them when the bus goes first.
    std::vector<IOFireWireIsochChannel*> live_channels_;
    std::vector<IOFWLocalIsochPort*> live_ports_;

    kernel::EventHandle cycle_event_;
    uint64_t next_cycle_ = 0;
    bool dispatching_ = false;
    bool needs_compact_ = false;
    std::vector<uint8_t> packet_buffer_;

    uint64_t cycles_run_ = 0;
    uint64_t packets_carried_ = 0;
    uint64_t packets_dropped_ = 0;
};

} // namespace olbin::firewire
