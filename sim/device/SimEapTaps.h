// What an EAP device's peak meters hear: taps between the device's streams and their audio.
// Each transmitter's tap passes its source's samples on (the test signal unless another source
// is set) and shows them to the meters as the device's inputs; each receiver's tap shows what
// the receiver renders as the host's channels and passes it on to the receiver's sink, if any.
// Channels are numbered across the entries in entry order, as the streams carry them now.
//
// Threads: the sample calls run in the bus's per-cycle event and allocate nothing; the layout
// and the inner hooks are set from the device's context or while the machine stands still.
#pragma once

#include "sim/device/SimEapMeters.h"
#include "sim/device/SimSampleHooks.h"
#include "sim/device/SimTestSignal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace olbin::sim {

class SimEapTaps {
public:
    SimEapTaps(SimEapMeters& meters, size_t transmitters, size_t receivers);
    SimEapTaps(const SimEapTaps&) = delete;
    SimEapTaps& operator=(const SimEapTaps&) = delete;

    SimSampleSource& source(size_t transmitter) { return transmitters_.at(transmitter); }
    SimSampleSink& sink(size_t receiver) { return receivers_.at(receiver); }
    // Where the taps take and give the samples: null = the test signal / no sink.
    void set_inner_source(size_t transmitter, SimSampleSource* source);
    void set_inner_sink(size_t receiver, SimSampleSink* sink);
    // The audio channels each entry carries now.
    void set_transmitter_channels(size_t transmitter, uint32_t channels);
    void set_receiver_channels(size_t receiver, uint32_t channels);

private:
    class TransmitTap : public SimSampleSource {
    public:
        TransmitTap(SimEapTaps& taps, size_t entry) : taps_(taps), entry_(entry) {}
        void read_frames(uint64_t first_frame, uint32_t channels, std::span<int32_t> out) override;
        SimSampleSource* inner = nullptr;

    private:
        SimEapTaps& taps_;
        size_t entry_;
    };
    class ReceiveTap : public SimSampleSink {
    public:
        ReceiveTap(SimEapTaps& taps, size_t entry) : taps_(taps), entry_(entry) {}
        void write_frames(uint64_t first_frame, uint32_t channels,
                          std::span<const int32_t> in) override;
        SimSampleSink* inner = nullptr;

    private:
        SimEapTaps& taps_;
        size_t entry_;
    };
    static void rebase(const std::vector<uint32_t>& channels, std::vector<uint32_t>& first);

    SimEapMeters& meters_;
    SimTestSignal test_signal_;
    std::vector<TransmitTap> transmitters_;
    std::vector<ReceiveTap> receivers_;
    std::vector<uint32_t> tx_channels_;
    std::vector<uint32_t> tx_first_;
    std::vector<uint32_t> rx_channels_;
    std::vector<uint32_t> rx_first_;
};

} // namespace olbin::sim
