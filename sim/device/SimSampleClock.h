// The sample clock of a simulated device: when each frame is sampled, in bus time.
//
// A clock master runs free: its frames are `ppm_offset` parts per million faster (positive) or
// slower than the nominal rate. A device on source 8 follows the host's stream: its frame
// period becomes the one the host's time stamps show over the last kFollowWindow of them, so
// it runs at the host's rate (which the host takes from the clock master) and keeps running at
// the last such period when the stamps stop.
//
// Time stamps (SYTs) carry jitter on top of the true frame times: up to `jitter_ns` either
// way, uniformly, a fixed function of the seed and the frame number, so every stream of one
// device sees the same jitter for the same frame and a run replays exactly.
//
// Bus time is absolute ticks (24.576 MHz from bus cycle 0, see SimCipHeader.h). Frame times
// are exact fractions of a tick internally (32 fraction bits); reported times are whole ticks,
// rounded down.
//
// Not thread-safe: the device's context only (its per-cycle work and register changes).
#pragma once

#include <array>
#include <cstdint>

namespace olbin::sim {

struct SimSampleClockOptions {
    // Frequency error of the free-running clock in parts per million; positive runs fast.
    double ppm_offset = 0.0;
    // Largest deviation of a time stamp from its frame's true time, ns.
    uint32_t jitter_ns = 0;
    // Seeds the jitter sequence.
    uint64_t seed = 1;
};

class SimSampleClock {
public:
    // Followed time stamps the period is measured over, and the fewest that give a period.
    static constexpr uint32_t kFollowWindow = 256;
    static constexpr uint32_t kFollowMinimum = 16;
    // A followed period further than this from nominal is not a clock to follow (ppm).
    static constexpr double kFollowLimitPpm = 2000.0;

    explicit SimSampleClock(SimSampleClockOptions options = {});

    // Starts (or restarts) the free-running clock at `rate_hz` with frame 0 sampled at
    // absolute tick `origin_ticks`. Forgets every followed stamp.
    void start(uint32_t rate_hz, uint64_t origin_ticks);
    void stop() { running_ = false; }
    bool running() const { return running_; }
    uint32_t rate_hz() const { return rate_hz_; }
    const SimSampleClockOptions& options() const { return options_; }

    // The tick at which `frame` is sampled (no jitter). The clock must be running.
    uint64_t frame_ticks(uint64_t frame) const;
    // The first frame sampled at or after `ticks` (0 for a time before frame 0).
    uint64_t frame_at_or_after(uint64_t ticks) const;
    // The frame sampled nearest to `ticks` (the later one of two as near).
    uint64_t frame_nearest(uint64_t ticks) const;
    // Jitter of `frame`'s time stamp in ticks, within +-jitter_ns.
    int32_t jitter_ticks(uint64_t frame) const;

    // A time stamp of the stream the clock follows: that stream's frame `stream_frame` is due
    // at `stamp_ticks`. Frames from `now_ticks` on take the period measured so far. Stamps that
    // do not move forward in both time and frames, or show a rate too far from nominal, start
    // the measurement over.
    void follow(uint64_t stamp_ticks, uint64_t stream_frame, uint64_t now_ticks);
    // The followed stream stopped or jumped: start the measurement over, keep the period.
    void forget_followed() { follow_count_ = 0; }
    // Whether the period comes from followed stamps since the last start.
    bool followed() const { return followed_; }

    // The frame period in ticks, and the rate it gives in Hz.
    double period_ticks() const;
    double rate_measured_hz() const;

private:
    struct Stamp {
        uint64_t ticks = 0;
        uint64_t frame = 0;
    };
    using Fixed = unsigned __int128; // ticks with 32 fraction bits

    Fixed frame_time(uint64_t frame) const;
    void set_period(uint64_t period_q32, uint64_t now_ticks);
    uint64_t nominal_period_q32() const;

    SimSampleClockOptions options_;
    int32_t jitter_limit_ticks_ = 0;
    bool running_ = false;
    uint32_t rate_hz_ = 0;
    // Frame `anchor_frame_` is sampled at `anchor_time_`; later frames every `period_q32_`.
    uint64_t anchor_frame_ = 0;
    Fixed anchor_time_ = 0;
    uint64_t period_q32_ = 0;
    bool followed_ = false;
    // Ring of the last followed stamps; `follow_head_` is the oldest.
    std::array<Stamp, kFollowWindow + 1> follow_{};
    uint32_t follow_head_ = 0;
    uint32_t follow_count_ = 0;
};

} // namespace olbin::sim
