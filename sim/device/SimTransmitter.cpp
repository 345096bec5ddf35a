/*
 * Builds at most one CIP packet per bus cycle from the frames the device's sample clock has
 * produced so far. configure() and start() only leave pending flags for the DBC and the interval
 * position, which isoch_transmit() acts on in a later cycle. From then on dbc_ and next_interval_
 * move together, one step per data interval sent, dropped or lost, and an injected DBC gap moves
 * dbc_ alone. Faults act at different stages: skips before anything is built, gaps before the
 * header is written, drops after the whole packet exists.
 */
#include "sim/device/SimTransmitter.h"

#include "sim/device/SimAssert.h"
#include "sim/device/SimCipHeader.h"
#include "sim/device/SimQuadletCodec.h"

#include <algorithm>

namespace olbin::sim {

namespace {

// Tag of CIP-formatted isochronous data (IEEE 1394 / IEC 61883-1).
constexpr uint32_t kTagCip = 1;
// Rules fire in time order, whatever order they were given in.
template <class Rule> void sort_by_time(std::vector<Rule>& rules) {
    // fire_due_rules() stops at the first rule that is not yet due, so an unsorted list would hold
    // back earlier rules behind a later one.
    std::stable_sort(rules.begin(), rules.end(),
                     [](const Rule& a, const Rule& b) { return a.at_us < b.at_us; });
}

} // namespace

SimTransmitter::SimTransmitter(SimSampleClock& clock, uint32_t transfer_delay_ticks,
                               SimTransmitFaults faults, SimRandom random)
    : clock_(clock), transfer_delay_ticks_(transfer_delay_ticks), faults_(std::move(faults)),
      random_(random) {
    sort_by_time(faults_.dropped_packets);
    sort_by_time(faults_.dbc_gaps);
    sort_by_time(faults_.skipped_cycles);
}

void SimTransmitter::configure(const SimStreamFormat& format, uint16_t node_id, bool locked) {
    // Calling this again with the same format leaves the running stream alone: no restart, no
    // reallocation, and the DBC carries on.
    if (!(format == format_)) {
        format_ = format;
        samples_.assign(size_t{format.frames_per_packet} * format.audio_channels, 0);
        start();
    }
    // The low six bits of a node id are the node's number on its bus: 0xFFC2 gives SID 2.
    sid_ = static_cast<uint8_t>(node_id & 0x3F);
    // Only the change from unlocked to locked realigns, so repeated calls while locked skip no
    // frames. The DBC is kept, as no restart is requested.
    if (locked && !locked_) {
        realign_pending_ = true;
    }
    locked_ = locked;
}

void SimTransmitter::start() {
    restart_pending_ = true;
    realign_pending_ = true;
}

void SimTransmitter::set_source(SimSampleSource* source) {
    // source_ is never null, which lets write_data_blocks() call it without a check.
    source_ = source == nullptr ? &test_signal_ : source;
}

// The rule indexes only move forward, even across a restart, so each rule fires once. Counts add
// up: drops of 3 and 2 packets that fall due together lose 5.
void SimTransmitter::fire_due_rules(uint64_t now_us) {
    for (; next_drop_rule_ < faults_.dropped_packets.size() &&
           faults_.dropped_packets[next_drop_rule_].at_us <= now_us;
         ++next_drop_rule_) {
        drop_remaining_ += faults_.dropped_packets[next_drop_rule_].packets;
    }
    for (; next_gap_rule_ < faults_.dbc_gaps.size() &&
           faults_.dbc_gaps[next_gap_rule_].at_us <= now_us;
         ++next_gap_rule_) {
        gap_pending_blocks_ += faults_.dbc_gaps[next_gap_rule_].blocks;
    }
    for (; next_skip_rule_ < faults_.skipped_cycles.size() &&
           faults_.skipped_cycles[next_skip_rule_].at_us <= now_us;
         ++next_skip_rule_) {
        skip_remaining_ += faults_.skipped_cycles[next_skip_rule_].cycles;
    }
}

bool SimTransmitter::draw_drop() {
    if (faults_.drop_probability <= 0.0) {
        return false;
    }
    return random_.next_unit() < faults_.drop_probability;
}

// With 8 frames a packet, interval 2 holds frames 16 to 23 and is ready once frame 23 has been
// sampled. Jitter plays no part here; it moves only the stamp.
bool SimTransmitter::ready(uint64_t interval, uint64_t ticks) const {
    const uint64_t last_frame = (interval + 1) * format_.frames_per_packet - 1;
    return clock_.frame_ticks(last_frame) <= ticks;
}

// Signed, because the caller subtracts the cycle's start from it to measure lateness.
int64_t SimTransmitter::stamp_ticks(uint64_t interval) const {
    const uint64_t first_frame = interval * format_.frames_per_packet;
    return int64_t(clock_.frame_ticks(first_frame)) + clock_.jitter_ticks(first_frame) +
           int64_t{transfer_delay_ticks_};
}

uint32_t SimTransmitter::midi_quadlet(uint32_t block, uint64_t now_ns) {
    // The packet's DBC is dbc_ while its blocks are written.
    const uint32_t port = (dbc_ + block) & (SimMidiPorts::kPortsPerEntry - 1);
    // DBC 6 and block 3 give port 9 & 7 = 1. The DBC wraps at 256, a multiple of the port count,
    // so the rotation has no break there.
    if (midi_ == nullptr || port >= midi_port_count_) {
        return cip::kMidiNoDataQuadlet;
    }
    return midi_->send_quadlet(midi_first_port_ + port, now_ns);
}

// Returns the bytes written. The caller has already checked that the payload holds a full data
// packet, and configure() sized samples_ for exactly one.
uint32_t SimTransmitter::write_data_blocks(uint8_t* out, uint64_t interval, uint64_t now_ns) {
    const uint32_t channels = format_.audio_channels;
    const uint32_t per_block = format_.frames_per_block();
    source_->read_frames(interval * format_.frames_per_packet, channels, samples_);
    uint8_t* block = out;
    for (uint32_t b = 0; b < format_.blocks_per_packet; ++b) {
        // An entry without audio (MIDI only) has no samples: its blocks hold the MIDI slot.
        if (channels != 0 && per_block == 1) {
            // One frame a block (the common case, free of the dual-wire arithmetic).
            const int32_t* frame = &samples_[size_t(b) * channels];
            // The mask strips the sign extension so that it cannot overwrite the label: sample -1
            // becomes 0x40FFFFFF.
            for (uint32_t c = 0; c < channels; ++c) {
                store_be32(block + c * 4, uint32_t{cip::kLabelMbla24} << 24 |
                                              (static_cast<uint32_t>(frame[c]) & 0xFFFFFF));
            }
        } else if (channels != 0) {
            // In block 1 the two frames are 2 and 3 of the packet; channel 1 of the second one
            // lands in quadlet 2 x 1 + 1 = 3.
            for (uint32_t j = 0; j < per_block; ++j) {
                const int32_t* frame = &samples_[size_t(b * per_block + j) * channels];
                for (uint32_t c = 0; c < channels; ++c) {
                    // Dual-wire blocks interleave their two frames channel by channel.
                    store_be32(block + (2 * c + j) * 4,
                               uint32_t{cip::kLabelMbla24} << 24 |
                                   (static_cast<uint32_t>(frame[c]) & 0xFFFFFF));
                }
            }
        }
        if (format_.has_midi) {
            store_be32(block + channels * per_block * 4, midi_quadlet(b, now_ns));
        }
        block += format_.dbs * 4;
    }
    return static_cast<uint32_t>(block - out);
}

bool SimTransmitter::isoch_transmit(const firewire::IsochCycle& cycle, uint32_t,
                                    firewire::IsochPacketBuffer& packet) {
    ++counters_.cycles;
    // Rules fire before the early returns below, so they also fall due in cycles that send
    // nothing.
    fire_due_rules(cycle.uptime_ns / 1000);
    // Leaves dbc_ and next_interval_ untouched, so the held-back intervals go out afterwards, one
    // per cycle. At 48 kHz, 6000 data packets a second share 8000 cycles, and the spare ones work
    // off the backlog.
    if (skip_remaining_ > 0) {
        --skip_remaining_;
        ++counters_.skipped_cycles;
        return false;
    }
    // This must precede the interval arithmetic: a format never configured has 0 frames per
    // packet, by which the realignment would divide.
    if (!format_.fits_wire() || packet.payload.size() < format_.data_packet_bytes()) {
        ++counters_.unsendable_cycles;
        return false;
    }
    const uint64_t start_ticks = cycle.cycle * cip::kTicksPerCycle;
    if (restart_pending_) {
        restart_pending_ = false;
        dbc_ = 0;
    }
    // Frames exist only while the device's clock runs and is locked.
    const bool sampling = locked_ && clock_.running();
    if (realign_pending_ && sampling) {
        realign_pending_ = false;
        const uint64_t frame = clock_.frame_at_or_after(start_ticks);
        // Rounds up to a whole interval: with 8 frames a packet, frame 17 gives interval 3, which
        // starts at frame 24, while frame 16 gives interval 2.
        next_interval_ = (frame + format_.frames_per_packet - 1) / format_.frames_per_packet;
    }

    bool data = false;
    if (sampling && ready(next_interval_, start_ticks)) {
        // Behind after skipped cycles: intervals whose stamp lies too far back are lost, but
        // the newest ready one always goes out.
        while (ready(next_interval_ + 1, start_ticks) &&
               stamp_ticks(next_interval_) - int64_t(start_ticks) < -kMaxLateTicks) {
            dbc_ = static_cast<uint8_t>(dbc_ + format_.blocks_per_packet);
            ++next_interval_;
            ++counters_.late_intervals_lost;
        }
        data = true;
    }
    // Applied before the header is filled, so the jump shows in this very packet, even an empty
    // one.
    if (gap_pending_blocks_ != 0) {
        dbc_ = static_cast<uint8_t>(dbc_ + gap_pending_blocks_);
        gap_pending_blocks_ = 0;
        ++counters_.dbc_gaps;
    }

    cip::Header header;
    header.sid = sid_;
    header.dbs = static_cast<uint8_t>(format_.dbs);
    header.dbc = dbc_;
    header.fdf = format_.fdf;
    // A negative stamp is raised to 0, as the unsigned conversion would turn it into a huge tick.
    header.syt =
        data ? cip::syt_of_ticks(uint64_t(std::max<int64_t>(stamp_ticks(next_interval_), 0)))
             : cip::kNoSyt;
    cip::write_header(packet.payload.data(), header);
    uint32_t length = cip::kCipHeaderBytes;
    if (data) {
        length += write_data_blocks(packet.payload.data() + cip::kCipHeaderBytes, next_interval_,
                                    cycle.uptime_ns);
        // Advanced only after the blocks are written, since midi_quadlet() derives the ports from
        // dbc_. The cast wraps it: 250 + 8 gives 2.
        dbc_ = static_cast<uint8_t>(dbc_ + format_.blocks_per_packet);
        ++next_interval_;
    }

    // Drawn even when a rule drops the packet anyway, so drop rules do not shift the random
    // sequence.
    bool drop = draw_drop();
    if (drop_remaining_ > 0) {
        --drop_remaining_;
        drop = true;
    }
    // By now a data packet has moved the DBC and the interval on, which is the gap the receiver
    // sees. A dropped empty packet leaves none, though it too uses up one of the rule's packets.
    if (drop) {
        ++counters_.dropped_packets;
        counters_.dropped_data_packets += data ? 1 : 0;
        return false;
    }
    packet.length = length;
    packet.tag = kTagCip;
    packet.sy = 0;
    ++counters_.packets;
    ++(data ? counters_.data_packets : counters_.empty_packets);
    return true;
}

} // namespace olbin::sim
