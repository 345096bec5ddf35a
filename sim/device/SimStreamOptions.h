// How one simulated device streams, as one options record: its sample clock (ppm offset,
// jitter, seed), how far ahead its time stamps point, what its receivers accept as a time
// stamp, the faults each transmitter injects (dropped packets, DBC gaps, skipped cycles), the
// host packets its receivers lose, and its MIDI and audio loopbacks.
//
// Fault rules fire once each, in the first cycle at or after `at_us` of machine uptime in which
// their transmitter is sending (a rule whose time passes while the transmitter is off fires
// when it next sends). A plain value: built in code by tests, or read from the "streaming"
// object of a configuration (format in sim/README.md).
#pragma once

#include "shared/bus_timing.h"
#include "sim/device/SimRandom.h"
#include "sim/device/SimSampleClock.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace olbin::sim {

// The next `packets` packets are built (the DBC moves on past them) but never reach the bus.
struct SimPacketDrop {
    uint64_t at_us = 0;
    uint32_t packets = 1;
};

// The DBC jumps `blocks` ahead before the next packet (which is sent): one gap on the wire.
struct SimDbcGap {
    uint64_t at_us = 0;
    uint32_t blocks = 1;
};

// The transmitter sends nothing in `cycles` cycles; what became ready meanwhile goes out in the
// cycles after, late.
struct SimCycleSkip {
    uint64_t at_us = 0;
    uint32_t cycles = 1;
};

struct SimTransmitFaults {
    std::vector<SimPacketDrop> dropped_packets;
    std::vector<SimDbcGap> dbc_gaps;
    std::vector<SimCycleSkip> skipped_cycles;
    // Chance of each packet being dropped as above, drawn from the seeded generator.
    double drop_probability = 0.0;

    bool empty() const;
};

// What a receiver accepts as the time stamp of a data packet: the SYT lies this many ticks
// after the start of the cycle the packet arrived in (the host sends data less than 7620 ticks
// ahead of its cycle, plus at most one frame of phase alignment).
struct SimReceiveChecks {
    int32_t syt_lead_min_ticks = 0;
    int32_t syt_lead_max_ticks = 12288;
};

// Audio loopback (SimLoopback): each receiver channel back on the matching transmitter channel
// `delay_frames` later.
struct SimAudioLoopback {
    bool enabled = false;
    uint32_t delay_frames = 0;
};

struct SimStreamOptions {
    // Widest transfer delay: the SYT stays within 8 cycles of its packet's cycle.
    static constexpr uint32_t kMaxTransferDelayTicks = 7 * ieee1394::kTicksPerCycle;
    // Tightest: the SYT of a full 32 kHz interval still lies after its cycle starts.
    static constexpr uint32_t kMinTransferDelayTicks = 3 * ieee1394::kTicksPerCycle;
    static constexpr double kMaxPpmOffset = 1000.0;
    static constexpr uint32_t kMaxJitterNs = 10000;

    SimSampleClockOptions clock;
    // Ticks from a frame being sampled to the presentation time its SYT names.
    uint32_t transfer_delay_ticks = 9216;
    SimReceiveChecks receive;
    // By transmitter entry; entries past the end inject nothing.
    std::vector<SimTransmitFaults> transmit_faults;
    // Picks the device's drop-probability draws within its share of `random`; each transmitter
    // draws its own sequence.
    uint64_t seed = 1;
    // The computer's generator (its configuration's "seed"), which the device splits by its
    // GUID and then by purpose; set by the computer that plugs the device, not read from the
    // "streaming" object.
    SimRandom random;
    // Every MIDI byte the device receives goes back on the output port of the same number (the
    // audio loopback does this too).
    bool midi_loopback = false;
    SimAudioLoopback loopback;
    // By receiver entry: host data packets the bus loses before the device sees them (the
    // `packets` data packets from `at_us` on).
    std::vector<std::vector<SimPacketDrop>> lost_host_packets;

    // Throws SimDescriptionError naming the member that is out of range.
    void validate() const;

    // Reads a "streaming" object; `path` names it in errors. The result is validated.
    static SimStreamOptions from_json(const nlohmann::json& value, const std::string& path);
};

} // namespace olbin::sim
