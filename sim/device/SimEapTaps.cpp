/*
 * Stands between streams and their audio so that the meters see the samples passing in both
 * directions. A tap looks up its entry's first channel number at the moment of the call, so a
 * changed channel count takes effect with the next block.
 */
#include "sim/device/SimEapTaps.h"

namespace olbin::sim {

SimEapTaps::SimEapTaps(SimEapMeters& meters, size_t transmitters, size_t receivers)
    : meters_(meters), tx_channels_(transmitters, 0), tx_first_(transmitters, 0),
      rx_channels_(receivers, 0), rx_first_(receivers, 0) {
    // Taps refer back to this object and are handed out by reference, so both lists are filled
    // here and do not grow later.
    transmitters_.reserve(transmitters);
    for (size_t e = 0; e < transmitters; ++e) {
        transmitters_.emplace_back(*this, e);
    }
    receivers_.reserve(receivers);
    for (size_t e = 0; e < receivers; ++e) {
        receivers_.emplace_back(*this, e);
    }
}

void SimEapTaps::set_inner_source(size_t transmitter, SimSampleSource* source) {
    transmitters_.at(transmitter).inner = source;
}

void SimEapTaps::set_inner_sink(size_t receiver, SimSampleSink* sink) {
    receivers_.at(receiver).inner = sink;
}

// Running sum of the counts before each entry: 8, 2, 4 gives 0, 8, 10. An entry with 0 channels
// takes up no numbers.
void SimEapTaps::rebase(const std::vector<uint32_t>& channels, std::vector<uint32_t>& first) {
    uint32_t next = 0;
    for (size_t e = 0; e < channels.size(); ++e) {
        first[e] = next;
        next += channels[e];
    }
}

void SimEapTaps::set_transmitter_channels(size_t transmitter, uint32_t channels) {
    tx_channels_.at(transmitter) = channels;
    rebase(tx_channels_, tx_first_);
}

void SimEapTaps::set_receiver_channels(size_t receiver, uint32_t channels) {
    rx_channels_.at(receiver) = channels;
    rebase(rx_channels_, rx_first_);
}

void SimEapTaps::TransmitTap::read_frames(uint64_t first_frame, uint32_t channels,
                                          std::span<int32_t> out) {
    SimSampleSource& source = inner != nullptr ? *inner : taps_.test_signal_;
    // The source has to fill `out` before the meters read it.
    source.read_frames(first_frame, channels, out);
    taps_.meters_.device_inputs(taps_.tx_first_[entry_], channels, out);
}

void SimEapTaps::ReceiveTap::write_frames(uint64_t first_frame, uint32_t channels,
                                          std::span<const int32_t> in) {
    taps_.meters_.host_channels(taps_.rx_first_[entry_], channels, in);
    // The meters have already heard the block, so a receiver without a sink is still measured.
    if (inner != nullptr) {
        inner->write_frames(first_frame, channels, in);
    }
}

} // namespace olbin::sim
