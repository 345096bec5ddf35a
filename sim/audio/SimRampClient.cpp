/*
 * Plays the ramp on the HAL's output streams and records its input streams for a comparator and,
 * if asked, a WAV file. hal_synchronised must come first: it takes the layout and creates the
 * comparator on its first call, and each call starts a new segment. In a cycle, the hal_input
 * calls fill one interleaved buffer, which the last stream passes to record(). The probes decide
 * which recorded frames or channels are marked as left out.
 */
#include "sim/audio/SimRampClient.h"

#include "sim/audio/SimRamp.h"

#include <algorithm>
#include <cmath>

namespace olbin::sim {

namespace {

constexpr double kFullScale = 8388608.0; // 2^23

// The 24-bit value of a recorded Float32 sample; the ramp's are exact.
int32_t to_int24(float sample) {
    const double scaled = std::nearbyint(double(sample) * kFullScale);
    // An input of +1.0 scales to 8388608, one above the 24-bit range, and is held at 8388607.
    return static_cast<int32_t>(std::clamp(scaled, -kFullScale, kFullScale - 1));
}

// Streams of 2, 8 and 2 channels start at 0, 2 and 10, with a total of 12.
std::vector<uint32_t> first_channels(const std::vector<HalStreamLayout>& streams, uint32_t* total) {
    std::vector<uint32_t> first;
    uint32_t next = 0;
    for (const HalStreamLayout& s : streams) {
        first.push_back(next);
        next += s.channels;
    }
    *total = next;
    return first;
}

} // namespace

SimRampClient::SimRampClient(SimRampClientOptions options) : options_(std::move(options)) {}

SimRampClient::~SimRampClient() {
    // The scheduled callback captures this object, so it must not outlive it.
    if (options_.scheduler != nullptr && pending_probe_.valid()) {
        options_.scheduler->cancel(pending_probe_);
    }
}

// Each run arms the next one, so probing goes on between HAL cycles until the destructor cancels
// it.
void SimRampClient::schedule_probe() {
    pending_probe_ = options_.scheduler->schedule_after(
        kProbeInterval,
        [this] {
            probe();
            schedule_probe();
        },
        "audio");
}

void SimRampClient::hal_synchronised(const HalLayout& layout) {
    layout_ = layout;
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    input_first_ = first_channels(layout.inputs, &inputs);
    output_first_ = first_channels(layout.outputs, &outputs);
    if (synchronisations_++ == 0) {
        // The recording starts now: from here on a stop matters, whether the HAL runs or not.
        if (options_.scheduler != nullptr && options_.streams_ready) {
            schedule_probe();
        }
        // Fixed by the first synchronisation, because the comparator and the WAV file are created
        // for this width; hal_input fits later layouts to it.
        recorded_channels_ = inputs;
        comparator_ = std::make_unique<SimRampComparator>(inputs, outputs);
        if (!options_.wav_path.empty() && inputs > 0) {
            try {
                wav_ =
                    std::make_unique<SimWavWriter>(options_.wav_path, inputs, layout.sample_rate);
            } catch (const SimWavError& e) {
                // A file that cannot be opened does not stop the recording; finish_recording
                // returns the message.
                wav_error_ = e.what();
            }
        }
    }
    input_locks_.assign(layout.inputs.size(), InputLock{});
    comparator_->begin_segment();
    // Marks where the segment begins in the recording, whose frame count runs on while the played
    // ramp restarts at frame 0.
    sync_frames_.push_back(recorded_frames_);
    played_frames_ = 0;
}

// An input is left out as soon as one probe finds it unlocked. It comes back only when the probes
// have found it locked for kSettle; an unlocked probe in between restarts the wait.
void SimRampClient::probe_locks(uint64_t now) {
    if (!options_.input_locked) {
        return;
    }
    const uint64_t settle = uint64_t(std::chrono::nanoseconds(kSettle).count());
    for (uint32_t s = 0; s < input_locks_.size(); ++s) {
        InputLock& lock = input_locks_[s];
        if (!options_.input_locked(s)) {
            lock.left_out = true;
            lock.locked_since_ns.reset();
            continue;
        }
        if (!lock.left_out) {
            continue;
        }
        if (!lock.locked_since_ns) {
            lock.locked_since_ns = now;
        }
        if (now - *lock.locked_since_ns >= settle) {
            lock.left_out = false;
            lock.locked_since_ns.reset();
        }
    }
}

// Returns whether the frames recorded now are to be excluded. It also runs from the timer, so a
// stop seen between two cycles leaves excluding_ set, and the next cycles stay excluded until the
// streams have been ready for kSettle.
bool SimRampClient::probe() {
    const uint64_t now = options_.now_ns ? options_.now_ns() : 0;
    probe_locks(now);
    if (!options_.streams_ready) {
        return false;
    }
    if (!options_.streams_ready()) {
        excluding_ = true;
        ready_since_ns_.reset();
        return true;
    }
    if (!excluding_) {
        return false;
    }
    if (!ready_since_ns_) {
        ready_since_ns_ = now;
    }
    if (now - *ready_since_ns_ >= uint64_t(std::chrono::nanoseconds(kSettle).count())) {
        excluding_ = false;
        ready_since_ns_.reset();
    }
    return excluding_;
}

void SimRampClient::hal_input(const HalCycle& cycle, uint32_t stream, const float* samples,
                              uint32_t channels) {
    // Streams are expected in order: the first clears the buffer and the last records it. Channels
    // that no stream fills stay 0.
    if (stream == 0) {
        cycle_frames_.assign(size_t{cycle.frames} * recorded_channels_, 0);
    }
    const uint32_t first = stream < input_first_.size() ? input_first_[stream] : 0;
    for (uint32_t f = 0; f < cycle.frames; ++f) {
        for (uint32_t c = 0; c < channels && first + c < recorded_channels_; ++c) {
            cycle_frames_[size_t{f} * recorded_channels_ + first + c] =
                to_int24(samples[size_t{f} * channels + c]);
        }
    }
    if (stream + 1 == layout_.inputs.size()) {
        record(cycle.frames);
    }
}

void SimRampClient::record(uint32_t frames) {
    if (recorded_channels_ == 0) {
        return;
    }
    const bool excluded = probe();
    left_out_.assign(recorded_channels_, 0);
    for (uint32_t s = 0; s < input_locks_.size() && s < layout_.inputs.size(); ++s) {
        InputLock& lock = input_locks_[s];
        // Limiting the start first keeps the subtraction below from wrapping: with 4 recorded
        // channels, a stream starting at 6 gets 0 channels.
        const uint32_t first = std::min(input_first_[s], recorded_channels_);
        const uint32_t channels = std::min(layout_.inputs[s].channels, recorded_channels_ - first);
        // A cycle excluded as a whole also ends the stream's own run, so its frames are not
        // counted there; a later left-out cycle opens a new run.
        if (!lock.left_out || excluded || channels == 0) {
            lock.run.reset();
            continue;
        }
        std::fill_n(left_out_.begin() + first, channels, 1);
        if (!lock.run) {
            // An index stays valid when the vector grows, where a pointer might not.
            lock.run = left_out_runs_.size();
            left_out_runs_.push_back({first, channels, recorded_frames_, 0});
        }
        left_out_runs_[*lock.run].frames += frames;
    }
    comparator_->add(cycle_frames_, excluded, left_out_);
    // Excluded frames are written too, so positions in the file match recorded_frames_.
    if (wav_ != nullptr) {
        wav_->write(cycle_frames_);
    }
    recorded_frames_ += frames;
}

void SimRampClient::hal_output(const HalCycle& cycle, uint32_t stream, float* samples,
                               uint32_t channels) {
    const uint32_t first = stream < output_first_.size() ? output_first_[stream] : 0;
    for (uint32_t f = 0; f < cycle.frames; ++f) {
        for (uint32_t c = 0; c < channels; ++c) {
            samples[size_t{f} * channels + c] = ramp_float(played_frames_ + f, first + c);
        }
    }
    // Advanced only after the last stream, so that all streams of a cycle carry the same ramp
    // frames.
    if (stream + 1 == layout_.outputs.size()) {
        played_frames_ += cycle.frames;
    }
}

std::string SimRampClient::finish_recording() {
    if (wav_ != nullptr) {
        const std::string error = wav_->finish();
        // An earlier error is kept in preference to one from finishing the file.
        if (wav_error_.empty()) {
            wav_error_ = error;
        }
    }
    return wav_error_;
}

} // namespace olbin::sim
