// A device transmitter for the receive tests: blocking-mode AM824 packets (IEC 61883-6) on one
// channel, one packet every cycle, data packets when a whole SYT interval of frames has been
// sampled by the end of the cycle, SYT = the first frame's sampling time plus a transfer
// delay and any jitter, taken from the device's own sample clock (a ppm offset from nominal).
// Sample values say which frame and channel they are.
//
// Runs in the bus's isochronous cycle (an inline event of the test's machine).
#pragma once

#include "platform/firewire/IsochBusHooks.h"

#include <cstdint>

namespace olbin::driver_streams_test {

struct FakeTransmitterConfig {
    uint32_t rate = 48000;
    uint32_t audio = 2;
    bool midi = false;
    bool dual_wire = false;
    uint8_t sid = 3;
    double ppm = 0;
    // Ticks from a frame's sampling to its presentation (the SYT).
    uint32_t transfer_delay_ticks = 9000;
    // FDF of empty packets: the rate's code, or 0xFF (no data).
    bool empty_no_data_fdf = true;
    // Each SYT lies up to this many ticks early or late, a fixed pseudo-random sequence.
    uint32_t jitter_ticks = 0;
};

// The 24-bit value (signed) a fake transmitter sends for `frame` and `channel`.
inline int32_t FakeSampleValue(uint64_t frame, uint32_t channel) {
    return static_cast<int32_t>(((frame & 0x7FFF) << 4 | (channel & 0xF)) << 4) - 0x400000;
}

class FakeTransmitter : public firewire::IsochTalker {
public:
    // `firstCycle`: the bus cycle whose start is the sampling time of frame 0.
    FakeTransmitter(FakeTransmitterConfig config, uint64_t firstCycle);

    bool isoch_transmit(const firewire::IsochCycle& cycle, uint32_t channel,
                        firewire::IsochPacketBuffer& packet) override;

    // Faults for the next data packet: its DBC runs ahead by `blocks` (a DBC gap).
    void gap_next_data(uint8_t blocks) { gap_ = blocks; }
    // From now on the SYTs (not the samples) lie `frames` later: a jump of the stream's phase.
    void shift_presentation(double frames) { shift_frames_ += frames; }
    // Stops or resumes sending.
    void set_silent(bool silent) { silent_ = silent; }

    uint64_t data_packets() const { return data_packets_; }

private:
    double FrameTicks(uint64_t frame) const;
    // Jitter of the next data packet's SYT in ticks.
    int64_t JitterTicks() const;

    FakeTransmitterConfig config_;
    uint64_t first_tick_;
    double ticks_per_frame_;
    uint32_t syt_interval_;
    uint32_t blocks_;
    uint32_t wire_dbs_;
    uint8_t fdf_;
    uint64_t next_frame_ = 0;
    uint8_t dbc_ = 0;
    uint8_t gap_ = 0;
    double shift_frames_ = 0;
    bool silent_ = false;
    uint64_t data_packets_ = 0;
};

} // namespace olbin::driver_streams_test
