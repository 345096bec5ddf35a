// The audio application of the simulated computer: a HAL client that plays the ramp
// (SimRamp.h) on every output channel and records every input channel, checking the recording
// as it goes (SimRampComparator) and, when asked, writing it into a 24-bit WAV file.
//
// Channels are numbered across the engine's streams in order (output channels for the ramp,
// input channels for the recording): with one stream per device entry that is slot order,
// then channel order. The ramp starts at frame 0 at each synchronisation of the HAL, and each
// synchronisation begins a new segment of the comparison. The recording's frame 0 is the first
// frame the HAL read; its channel count and rate are those of the first synchronisation (later
// ones with more channels drop the extra ones, with fewer record silence for the missing).
// Recorded channels beyond the outputs of the first synchronisation are expected silent.
//
// Excluded frames: those recorded from the moment the streams are not ready (the probe says so)
// until they have been ready again for kSettle. Likewise, per input stream, the channels of a
// device that has not locked to the bus's clock (it may still be locking when the bus is
// ready: the driver waits for the clock master's lock only) are left out of the comparison from
// the moment it is seen unlocked until it has been locked for kSettle; those frames are counted
// on their own (SimRampResult::unlocked_frames). With a scheduler the probe is also looked at
// every kProbeInterval from the first synchronisation on, so a stop while the HAL does no I/O
// still counts; without one, at each cycle.
//
// Called in the audio I/O context (HalClient); read the results while the machine stands
// still.
#pragma once

#include "platform/audio/HalStandIn.h"
#include "platform/kernel/Scheduler.h"
#include "sim/audio/SimRampComparator.h"
#include "sim/audio/SimWavWriter.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace olbin::sim {

// Recorded frames of an input stream whose channels were left out of the comparison (its device
// had not locked yet).
struct SimRampLeftOut {
    uint32_t first_channel = 0;
    uint32_t channels = 0;
    uint64_t first_frame = 0;
    uint64_t frames = 0;
};

struct SimRampClientOptions {
    // Where to write the recording; empty for none.
    std::string wav_path;
    // Whether the streams are ready now (the driver's interface-ready word); none means always.
    std::function<bool()> streams_ready;
    // The machine's uptime in ns.
    std::function<uint64_t()> now_ns;
    // Whether the device that sends input stream `stream` (engine order) is locked now; none
    // means always.
    std::function<bool(uint32_t stream)> input_locked;
    // The machine's scheduler, for looking at the probe between cycles; may be null.
    kernel::Scheduler* scheduler = nullptr;
};

class SimRampClient : public HalClient {
public:
    static constexpr std::chrono::milliseconds kSettle{100};
    static constexpr std::chrono::milliseconds kProbeInterval{1};

    explicit SimRampClient(SimRampClientOptions options);
    ~SimRampClient() override;
    SimRampClient(const SimRampClient&) = delete;
    SimRampClient& operator=(const SimRampClient&) = delete;

    // The comparison so far; none before the first synchronisation.
    const SimRampComparator* comparator() const { return comparator_.get(); }
    uint64_t recorded_frames() const { return recorded_frames_; }
    uint64_t played_frames() const { return played_frames_; }
    uint64_t synchronisations() const { return synchronisations_; }
    // The recorded frame at which each synchronisation's recording began.
    const std::vector<uint64_t>& sync_frames() const { return sync_frames_; }
    // Every run of frames an input stream's channels were left out of, in order of their
    // start.
    const std::vector<SimRampLeftOut>& left_out_runs() const { return left_out_runs_; }
    // Finishes the WAV file: empty, or the first error (opening or writing it).
    std::string finish_recording();

    // ^HalClient
    void hal_synchronised(const HalLayout& layout) override;
    void hal_input(const HalCycle& cycle, uint32_t stream, const float* samples,
                   uint32_t channels) override;
    void hal_output(const HalCycle& cycle, uint32_t stream, float* samples,
                    uint32_t channels) override;

private:
    // Follows the probe: whether frames recorded now are excluded. Also follows the input
    // streams' locks into left_out_.
    bool probe();
    void probe_locks(uint64_t now);
    void schedule_probe();
    void record(uint32_t frames);

    SimRampClientOptions options_;
    HalLayout layout_{};
    std::vector<uint32_t> input_first_;  // first recorded channel of each input stream
    std::vector<uint32_t> output_first_; // first ramp channel of each output stream
    uint32_t recorded_channels_ = 0;
    std::unique_ptr<SimRampComparator> comparator_;
    std::unique_ptr<SimWavWriter> wav_;
    std::string wav_error_;
    // One cycle's recorded frames, interleaved.
    std::vector<int32_t> cycle_frames_;
    uint64_t recorded_frames_ = 0;
    uint64_t played_frames_ = 0;
    uint64_t synchronisations_ = 0;
    std::vector<uint64_t> sync_frames_;
    bool excluding_ = false;
    std::optional<uint64_t> ready_since_ns_;
    // Per input stream: whether it is left out, and since when its device has been locked.
    struct InputLock {
        bool left_out = false;
        std::optional<uint64_t> locked_since_ns;
        // Index of its run in left_out_runs_ while that run goes on.
        std::optional<size_t> run;
    };
    std::vector<InputLock> input_locks_;
    // Per recorded channel: left out of the comparison now.
    std::vector<uint8_t> left_out_;
    std::vector<SimRampLeftOut> left_out_runs_;
    kernel::EventHandle pending_probe_;
};

} // namespace olbin::sim
