// The sample clock of a simulated device: when each frame is sampled, in bus time.
//
// A clock master runs free: its frames are `ppm_offset` parts per million faster (positive) or
// slower than the nominal rate. A device on source 8 follows the host's stream: it locks both
// the rate and the phase of its frames to the followed stream's, as a PLL does. The followed
// grid is the straight line fitted through the last kFollowWindow stamps; the clock runs at its
// slope, and its frames are pulled onto the line: at once when it starts following (no frame
// it sampled has gone out yet), then by a slight change of period that takes off the remaining
// phase error over about kPhaseSlewFrames frames, so no frame is ever lost or repeated. A clock
// that ran free before, at whatever offset, thus samples where the followed stream's frames
// lie, and a slowly drifting stream is followed without a slip. When the stamps stop it keeps
// running at the last period.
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
    // Frames over which a phase error left after the first pull is taken off.
    static constexpr uint32_t kPhaseSlewFrames = 1024;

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

    // Whether the clock follows a stream (source 8) rather than running free. Switching starts
    // the measurement over.
    void set_following(bool following);
    bool following() const { return following_; }
    // A time stamp of the stream the clock follows: that stream's frame `stream_frame` is
    // sampled at `sampled_ticks` on the followed clock (the caller takes the stamp's transfer
    // delay off). Frames from `now_ticks` on take the period and phase measured so far. Stamps
    // that do not move forward in both time and frames, or show a rate too far from nominal,
    // start the measurement over.
    void follow(uint64_t sampled_ticks, uint64_t stream_frame, uint64_t now_ticks);
    // The followed stream stopped or jumped: start the measurement over, keep the period; the
    // phase is pulled at once again when the stamps come back.
    void forget_followed();
    // Whether the period comes from followed stamps since the last start.
    bool followed() const { return followed_; }
    // Whether frames fall where they stay: a free-running clock always, a following one once
    // its phase has been pulled onto the followed stream's. A receiver places a stream on
    // frames only then.
    bool settled() const { return !following_ || phase_pulled_; }
    // The phase error of the last followed stamp before its correction, ticks (positive: the
    // clock's frames lay later than the followed stream's).
    double phase_error_ticks() const { return phase_error_ticks_; }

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
    uint64_t frame_at_or_after_q32(Fixed target) const;
    uint64_t frame_nearest_q32(Fixed target) const;
    void set_period(uint64_t period_q32, uint64_t now_ticks);
    uint64_t nominal_period_q32() const;
    // The straight line through the followed stamps: its slope in ticks per frame and the
    // time it gives the newest stamp's frame, both with 32 fraction bits.
    void fit_followed(uint64_t& slope_q32, Fixed& newest_q32) const;
    // Adds (`sign` 1) or takes away (-1) one stamp of the ring from the sums.
    void count_stamp(const Stamp& stamp, int sign);

    SimSampleClockOptions options_;
    int32_t jitter_limit_ticks_ = 0;
    bool running_ = false;
    uint32_t rate_hz_ = 0;
    // Frame `anchor_frame_` is sampled at `anchor_time_`; later frames every `period_q32_`.
    uint64_t anchor_frame_ = 0;
    Fixed anchor_time_ = 0;
    uint64_t period_q32_ = 0;
    bool followed_ = false;
    bool following_ = false;
    bool phase_pulled_ = false;
    double phase_error_ticks_ = 0.0;
    // Ring of the last followed stamps; `follow_head_` is the oldest.
    std::array<Stamp, kFollowWindow + 1> follow_{};
    uint32_t follow_head_ = 0;
    uint32_t follow_count_ = 0;
    // The sums of the least squares over the ring, exact, relative to `base` (the first stamp
    // since the ring last emptied), kept as stamps come and go: the fit needs no pass over the
    // ring. x is the frame, y the ticks.
    struct FollowSums {
        Stamp base;
        __int128 x = 0;
        __int128 y = 0;
        __int128 xx = 0;
        __int128 xy = 0;
    };
    FollowSums sums_;
};

} // namespace olbin::sim
