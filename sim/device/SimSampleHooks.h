// Where a simulated device's audio comes from and goes to: a transmitter asks its sample source
// for the frames of each data packet it sends, a receiver hands the frames of each data packet
// it accepts to its sample sink. The default source is a test signal (SimTestSignal); a
// loopback connects a receiver's sink to a transmitter's source with a delay in frames.
//
// Samples are signed 24-bit values in an int32_t (-2^23 .. 2^23 - 1), interleaved: frame f,
// channel c at index f x channels + c. Frame numbers count the stream's frames from its start
// (a transmitter: frames of its device's sample clock; a receiver: frames the host's stream
// carried, DBC gaps included).
//
// Both are called from the bus's per-cycle inline event (the isochronous context): they must
// not block, take a gate or allocate.
#pragma once

#include <cstdint>
#include <span>

namespace olbin::sim {

class SimSampleSource {
public:
    virtual ~SimSampleSource() = default;
    // Fills `out` (frames x channels samples) with frames `first_frame` onward.
    virtual void read_frames(uint64_t first_frame, uint32_t channels, std::span<int32_t> out) = 0;
};

class SimSampleSink {
public:
    virtual ~SimSampleSink() = default;
    // `in` (frames x channels samples) holds frames `first_frame` onward.
    virtual void write_frames(uint64_t first_frame, uint32_t channels,
                              std::span<const int32_t> in) = 0;
};

} // namespace olbin::sim
