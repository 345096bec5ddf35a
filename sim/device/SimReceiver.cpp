/*
 * Takes a host stream packet by packet, checks it, and turns its blocks into samples and MIDI at a
 * running frame position. isoch_receive applies the loss rules and header checks and passes
 * packets with blocks to take_data, which tries to place the stream, delivers audio and MIDI, and
 * only then advances frames_. Placement, delivery and the observer all read frames_ as the
 * position of the packet's first frame, so the advance has to come last. configure has to run
 * before audio can flow, since it sizes the sample buffer that deliver fills.
 */
#include "sim/device/SimReceiver.h"

#include "sim/device/SimCipHeader.h"
#include "sim/device/SimQuadletCodec.h"

#include <algorithm>
#include <cmath>

namespace olbin::sim {

namespace {

// The 24-bit sample of an AM824 audio quadlet, sign-extended; the label byte is dropped.
int32_t sample_of(uint32_t quadlet) {
    // The left shift pushes the label out and the arithmetic right shift copies bit 23 downwards:
    // 0x40FFFFFF becomes 0xFFFFFF00, then -1.
    return static_cast<int32_t>(quadlet << 8) >> 8;
}

} // namespace

SimReceiver::SimReceiver(SimReceiveChecks checks, const SimSampleClock* clock,
                         uint32_t transfer_delay_ticks)
    : checks_(checks), clock_(clock), transfer_delay_ticks_(transfer_delay_ticks) {}

void SimReceiver::set_losses(std::vector<SimPacketDrop> losses) {
    // lose() walks the rules with one index and stops at the first that is not yet due, so they
    // must be in time order.
    std::stable_sort(
        losses.begin(), losses.end(),
        [](const SimPacketDrop& a, const SimPacketDrop& b) { return a.at_us < b.at_us; });
    losses_ = std::move(losses);
    next_loss_ = 0;
    lose_remaining_ = 0;
}

bool SimReceiver::lose(uint64_t now_us) {
    // Each rule is used up once and its packets add to what is still owed: rules of 3 and 2
    // packets that are both due take the next 5 data packets.
    for (; next_loss_ < losses_.size() && losses_[next_loss_].at_us <= now_us; ++next_loss_) {
        lose_remaining_ += losses_[next_loss_].packets;
    }
    if (lose_remaining_ == 0) {
        return false;
    }
    --lose_remaining_;
    ++lost_packets_;
    return true;
}

void SimReceiver::configure(const SimStreamFormat& format) {
    // Setting the same format again must not restart a running stream, which would lose its
    // placement and frame count.
    if (format == format_) {
        return;
    }
    format_ = format;
    samples_.assign(size_t{format.frames_per_packet} * format.audio_channels, 0);
    start();
}

void SimReceiver::start() {
    dbc_known_ = false;
    frames_ = 0;
    placed_ = false;
    origin_ = 0;
}

void SimReceiver::place(uint64_t stamp_ticks) {
    // A clock still pulling its frames onto the followed stream's has no frames to place on.
    if (placed_ || clock_ == nullptr || !clock_->running() || !clock_->settled()) {
        return;
    }
    // The subtraction is unsigned, so a stamp earlier than the delay is held at 0 instead of
    // wrapping to a huge tick.
    const uint64_t sampled =
        stamp_ticks > transfer_delay_ticks_ ? stamp_ticks - transfer_delay_ticks_ : 0;
    const auto delay_frames =
        static_cast<uint64_t>(std::llround(transfer_delay_ticks_ / clock_->period_ticks()));
    // The device frame for the current packet, not for the stream's start. With first = 1017 and
    // 32 frames already counted, origin_ becomes 985, and this packet lands at 985 + 32 = 1017.
    const uint64_t first = clock_->frame_nearest(sampled) + delay_frames;
    // A stream placed before the clock's frame 0 starts there.
    origin_ = first >= frames_ ? first - frames_ : 0;
    placed_ = true;
}

void SimReceiver::fault(uint64_t& kind) {
    ++kind;
    ++counters_.faults;
}

void SimReceiver::deliver(const uint8_t* blocks) {
    // With a clock, audio is dropped until the stream is placed, but take_data still counts its
    // frames, so a later placement allows for them.
    if (sink_ == nullptr || format_.audio_channels == 0 || (clock_ != nullptr && !placed_)) {
        return;
    }
    const uint32_t channels = format_.audio_channels;
    const uint32_t per_block = format_.frames_per_block();
    for (uint32_t b = 0; b < format_.blocks_per_packet; ++b) {
        const uint8_t* block = blocks + size_t{b} * format_.dbs * 4;
        for (uint32_t j = 0; j < per_block; ++j) {
            int32_t* frame = &samples_[size_t(b * per_block + j) * channels];
            for (uint32_t c = 0; c < channels; ++c) {
                // With two frames per block, a channel's two samples sit in neighbouring slots:
                // channel 1 has frame 0 in slot 2 and frame 1 in slot 3.
                const uint32_t slot = per_block == 1 ? c : 2 * c + j;
                frame[c] = sample_of(load_be32(block + slot * 4));
            }
        }
    }
    sink_->write_frames(origin_ + frames_, channels, samples_);
}

void SimReceiver::take_midi(uint8_t dbc, const uint8_t* blocks) {
    if (midi_ == nullptr || !format_.has_midi) {
        return;
    }
    const uint32_t midi_slot = format_.dbs - 1;
    for (uint32_t b = 0; b < format_.blocks_per_packet; ++b) {
        // Ports rotate with the block count: DBC 6 and block 3 give 9 & 7 = 1. The DBC's wrap at
        // 256 is a multiple of 8, so it does not disturb the rotation.
        const uint32_t port = (dbc + b) & (SimMidiPorts::kPortsPerEntry - 1);
        if (port < midi_port_count_) {
            midi_->receive_quadlet(midi_first_port_ + port,
                                   load_be32(blocks + (size_t{b} * format_.dbs + midi_slot) * 4));
        }
    }
}

void SimReceiver::isoch_receive(const firewire::IsochCycle& cycle,
                                const firewire::IsochPacketView& packet) {
    const std::span<const uint8_t> payload = packet.payload;
    // Only packets with data blocks count for the loss rules.
    if (payload.size() > cip::kCipHeaderBytes && lose(cycle.uptime_ns / 1000)) {
        return;
    }
    ++counters_.packets;
    if (heard_ && cycle.cycle - last_cycle_ > kBreakCycles) {
        start();
    }
    heard_ = true;
    // Updated before the checks, so packets that fail them still keep the stream from counting as
    // paused.
    last_cycle_ = cycle.cycle;
    if (payload.size() < cip::kCipHeaderBytes) {
        fault(counters_.length_faults);
        return;
    }
    const cip::Header header = cip::read_header(payload.data());
    if (!header.markers_valid || header.fmt != cip::kFmtAm824) {
        fault(counters_.fmt_faults);
        return;
    }
    const bool no_data = header.fdf == cip::kFdfNoData;
    if (!no_data && header.fdf != format_.fdf) {
        fault(counters_.fdf_faults);
        return;
    }
    if (header.dbs != format_.dbs) {
        fault(counters_.dbs_faults);
        return;
    }
    const size_t data_bytes = payload.size() - cip::kCipHeaderBytes;
    const size_t block_bytes = size_t{format_.dbs} * 4;
    // A format with dbs 0 would divide by zero here; it accepts only packets that end after the
    // CIP header.
    const size_t blocks = block_bytes == 0 ? 0 : data_bytes / block_bytes;
    const bool whole_blocks = block_bytes == 0 ? data_bytes == 0 : data_bytes % block_bytes == 0;
    if (!whole_blocks || (blocks != 0 && (no_data || blocks != format_.blocks_per_packet))) {
        fault(counters_.length_faults);
        return;
    }
    if (dbc_known_ && header.dbc != expected_dbc_) {
        fault(counters_.dbc_faults);
        // The uint8_t cast takes the distance modulo 256: expected 250 and received 2 is a gap of
        // 8 blocks, and their frames are skipped in the stream's count.
        frames_ += uint64_t(uint8_t(header.dbc - expected_dbc_)) * format_.frames_per_block();
    }
    dbc_known_ = true;
    // An empty packet adds no blocks, so the next packet must carry the same DBC again.
    expected_dbc_ = static_cast<uint8_t>(header.dbc + blocks);
    if (blocks == 0) {
        ++counters_.empty_packets;
    } else {
        take_data(cycle, header, payload.data() + cip::kCipHeaderBytes);
    }
    // Last: the device may reconfigure this receiver from here.
    if (observer_ != nullptr) {
        observer_->host_packet(index_, cycle.cycle);
    }
}

void SimReceiver::take_data(const firewire::IsochCycle& cycle, const cip::Header& header,
                            const uint8_t* blocks) {
    ++counters_.data_packets;

    const bool stamped = header.syt != cip::kNoSyt && cip::syt_offset_valid(header.syt);
    const int64_t lead = stamped ? cip::syt_lead_ticks(header.syt, cycle.cycle) : 0;
    if (!stamped || lead < checks_.syt_lead_min_ticks || lead > checks_.syt_lead_max_ticks) {
        fault(counters_.syt_faults);
    } else {
        // lead counts from the start of the arrival cycle and is signed, hence the signed sum
        // before the conversion to an absolute tick.
        const uint64_t stamp = uint64_t(int64_t(cycle.cycle * cip::kTicksPerCycle) + lead);
        place(stamp);
        if (observer_ != nullptr) {
            observer_->host_stamp(index_, stamp, frames_, cycle.cycle);
        }
    }
    // Delivery follows place(), so the packet that places the stream is itself heard.
    deliver(blocks);
    take_midi(header.dbc, blocks);
    frames_ += uint64_t{format_.frames_per_packet};
}

} // namespace olbin::sim
