/*
 * Produces a device's packet stream from a computed sample clock. Each bus cycle calls
 * isoch_transmit, which compares the clock with the cycle's end and writes either a bare CIP
 * header or one SYT interval of frames. Only data packets advance the frame position, the DBC and
 * the packet number that seeds the jitter.
 */
#include "tests/kext/streams/FakeTransmitter.h"

#include "kext/VorlStreamFormat.h"
#include "kext/VorlUtils.h"
#include "sim/device/SimRandom.h"

#include <cmath>

namespace olbin::driver_streams_test {

namespace {

// Big-endian 24-bit sample behind its label; the top byte of the value is dropped, so -0x400000
// goes out as C0 00 00.
void PutQuadlet(uint8_t* p, uint8_t label, int32_t sample) {
    p[0] = label;
    p[1] = static_cast<uint8_t>(sample >> 16);
    p[2] = static_cast<uint8_t>(sample >> 8);
    p[3] = static_cast<uint8_t>(sample);
}

} // namespace

FakeTransmitter::FakeTransmitter(FakeTransmitterConfig config, uint64_t firstCycle)
    : config_(config), first_tick_(firstCycle * kTicksPerCycle) {
    const VorlStreamGeometry g =
        StreamGeometry(config.rate, config.audio, config.midi, config.dual_wire);
    // A positive ppm means a faster clock and shorter frames: 512 ticks at 48 kHz become about
    // 511.95 at +100 ppm.
    ticks_per_frame_ = double(kTicksPerSecond) / config.rate / (1.0 + config.ppm * 1e-6);
    syt_interval_ = g.syt_interval;
    blocks_ = g.blocks;
    wire_dbs_ = g.wire_dbs;
    fdf_ = g.fdf;
}

double FakeTransmitter::FrameTicks(uint64_t frame) const {
    // Multiplied from the frame number rather than summed, so rounding does not build up over long
    // runs.
    return double(first_tick_) + double(frame) * ticks_per_frame_;
}

int64_t FakeTransmitter::JitterTicks() const {
    if (config_.jitter_ticks == 0) {
        return 0;
    }
    // A mix of the packet number: neighbouring packets jitter independently.
    const uint64_t x = sim::SimRandom::mix(data_packets_);
    // Jitter 100 gives 201 values, mapped to -100 through 100.
    const uint64_t span = 2 * uint64_t{config_.jitter_ticks} + 1;
    return static_cast<int64_t>(x % span) - int64_t{config_.jitter_ticks};
}

bool FakeTransmitter::isoch_transmit(const firewire::IsochCycle& cycle, uint32_t,
                                     firewire::IsochPacketBuffer& packet) {
    // Frames do not advance while silent, so after resuming, every cycle carries data until the
    // backlog is sent.
    if (silent_) {
        return false;
    }
    uint8_t* out = packet.payload.data();
    const double cycleEnd = double((cycle.cycle + 1) * kTicksPerCycle);
    // Tests the interval's last frame. At 48 kHz frame 7 falls at tick 3584, past the first
    // cycle's 3072, so that cycle is empty and the second carries data.
    const bool data = FrameTicks(next_frame_ + syt_interval_ - 1) < cycleEnd;
    out[0] = config_.sid;
    out[1] = static_cast<uint8_t>(wire_dbs_);
    out[2] = 0;
    out[4] = iec61883::kEoh1 | iec61883::kFmtAm824;
    packet.tag = 1;
    packet.sy = 0;
    if (!data) {
        out[3] = dbc_;
        out[5] = config_.empty_no_data_fdf ? iec61883::kFdfNoData : fdf_;
        SetCipSyt(out, kNoSyt);
        packet.length = kCipHeaderBytes;
        return true;
    }
    const double presentation = FrameTicks(next_frame_) + shift_frames_ * ticks_per_frame_ +
                                config_.transfer_delay_ticks + double(JitterTicks());
    const auto ticks = static_cast<uint64_t>(std::floor(presentation));
    const uint64_t sytCycle = ticks / kTicksPerCycle;
    // Four cycle bits above twelve offset bits: tick 9000 is cycle 2, offset 2856, giving 0x2B28.
    const uint16_t syt =
        static_cast<uint16_t>((sytCycle % kCyclesPerSecond & 0xF) << 12 | ticks % kTicksPerCycle);
    // The gap waits through empty packets, applies once, and shifts all later DBCs too.
    dbc_ = static_cast<uint8_t>(dbc_ + gap_);
    gap_ = 0;
    out[3] = dbc_;
    out[5] = fdf_;
    SetCipSyt(out, syt);
    uint8_t* block = out + kCipHeaderBytes;
    for (uint32_t b = 0; b < blocks_; ++b) {
        // A dual-wire block holds two consecutive frames per channel, so block 3 starts six frames
        // in.
        const uint64_t frame = next_frame_ + b * (config_.dual_wire ? 2 : 1);
        for (uint32_t c = 0; c < config_.audio; ++c) {
            if (config_.dual_wire) {
                PutQuadlet(block + 8 * c, 0x40, FakeSampleValue(frame, c));
                PutQuadlet(block + 8 * c + 4, 0x40, FakeSampleValue(frame + 1, c));
            } else {
                PutQuadlet(block + 4 * c, 0x40, FakeSampleValue(frame, c));
            }
        }
        if (config_.midi) {
            PutQuadlet(block + (wire_dbs_ - 1) * 4, 0x80, 0);
        }
        block += wire_dbs_ * 4;
    }
    packet.length = kCipHeaderBytes + blocks_ * wire_dbs_ * 4;
    // Counts blocks, not frames, and wraps at 256.
    dbc_ = static_cast<uint8_t>(dbc_ + blocks_);
    next_frame_ += syt_interval_;
    ++data_packets_;
    return true;
}

} // namespace olbin::driver_streams_test
