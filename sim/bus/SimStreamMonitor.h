// Counts what the isochronous bus carries, channel by channel: packets, data packets (a CIP
// header and data blocks) and empty packets (a CIP header only), and the source node id the
// CIP header names, for the run's report.
//
// Counts cover a channel's current run of packets: a channel that stays quiet for kRunGapCycles
// or longer (a streaming restart) starts its counts afresh, so the numbers describe the stream
// as it runs now, and `seconds` the time it has run.
//
// Threads: isoch_packet from the bus's per-cycle inline event; the readers while the machine
// stands still. Allocates nothing.
#pragma once

#include "platform/firewire/IsochBusHooks.h"
#include "platform/firewire/IsochResourceManager.h"

#include <array>
#include <cstdint>

namespace olbin::sim {

struct SimChannelRun {
    bool seen = false;
    uint64_t first_cycle = 0;
    uint64_t last_cycle = 0;
    uint64_t packets = 0;
    uint64_t data_packets = 0;
    uint64_t empty_packets = 0;
    // Packets too short for a CIP header.
    uint64_t other_packets = 0;
    // SID of the last CIP header.
    uint8_t sid = 0;
    // Runs the channel had so far, this one included.
    uint64_t runs = 0;

    // Cycles from the run's first packet to its last, both included, in seconds.
    double seconds() const;
};

class SimStreamMonitor : public firewire::IsochTap {
public:
    // 100 ms without a packet ends a run.
    static constexpr uint64_t kRunGapCycles = 800;

    const SimChannelRun& channel(uint32_t channel) const { return channels_.at(channel); }

    // ^IsochTap
    void isoch_packet(const firewire::IsochCycle& cycle,
                      const firewire::IsochPacketView& packet) override;

private:
    std::array<SimChannelRun, firewire::kIsochChannelCount> channels_{};
};

} // namespace olbin::sim
