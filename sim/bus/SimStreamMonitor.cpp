/*
 * Sorts each packet into its channel's counts, after deciding whether it continues the current run
 * or opens a new one.
 */
#include "sim/bus/SimStreamMonitor.h"

#include "platform/firewire/CycleTimer.h"
#include "sim/device/SimCipHeader.h"

namespace olbin::sim {

double SimChannelRun::seconds() const {
    // The +1 counts both end cycles: cycles 0 to 7999 make 8000, one second.
    return seen ? double(last_cycle - first_cycle + 1) / firewire::kCyclesPerSecond : 0.0;
}

void SimStreamMonitor::isoch_packet(const firewire::IsochCycle& cycle,
                                    const firewire::IsochPacketView& packet) {
    SimChannelRun& run = channels_[packet.channel()];
    // With the last packet in cycle 1000, one in 1799 continues the run and one in 1800 starts
    // another.
    if (!run.seen || cycle.cycle - run.last_cycle >= kRunGapCycles) {
        // Saved because the reset below clears it.
        const uint64_t runs = run.runs;
        run = SimChannelRun{};
        run.seen = true;
        run.first_cycle = cycle.cycle;
        run.runs = runs + 1;
    }
    run.last_cycle = cycle.cycle;
    ++run.packets;
    if (packet.payload.size() < cip::kCipHeaderBytes) {
        ++run.other_packets;
        return;
    }
    // The low six bits of the first CIP byte.
    run.sid = packet.payload[0] & 0x3F;
    ++(packet.payload.size() > cip::kCipHeaderBytes ? run.data_packets : run.empty_packets);
}

} // namespace olbin::sim
