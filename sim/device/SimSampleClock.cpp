#include "sim/device/SimSampleClock.h"

#include "sim/device/SimAssert.h"
#include "sim/device/SimCipHeader.h"

#include <cmath>

namespace olbin::sim {

namespace {

constexpr int kFractionBits = 32;

// SplitMix64: a well-mixed 64-bit value for every input, so neighbouring frames get
// independent jitter.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

SimSampleClock::SimSampleClock(SimSampleClockOptions options) : options_(options) {
    // Whole ticks of 1/24.576 us, rounded: below 21 ns there is no jitter at tick resolution.
    const uint64_t limit =
        (uint64_t{options_.jitter_ns} * cip::kTicksPerSecond + 500000000) / 1000000000;
    jitter_limit_ticks_ = static_cast<int32_t>(std::min<uint64_t>(limit, INT32_MAX / 2));
}

uint64_t SimSampleClock::nominal_period_q32() const {
    if (options_.ppm_offset == 0.0) {
        return ((uint64_t{cip::kTicksPerSecond} << kFractionBits) + rate_hz_ / 2) / rate_hz_;
    }
    const double hz = rate_hz_ * (1.0 + options_.ppm_offset * 1e-6);
    return static_cast<uint64_t>(std::llround(std::ldexp(double(cip::kTicksPerSecond), 32) / hz));
}

void SimSampleClock::start(uint32_t rate_hz, uint64_t origin_ticks) {
    OLBIN_SIM_ASSERT(rate_hz > 0);
    OLBIN_SIM_ASSERT(options_.ppm_offset > -1e6);
    rate_hz_ = rate_hz;
    running_ = true;
    anchor_frame_ = 0;
    anchor_time_ = Fixed{origin_ticks} << kFractionBits;
    period_q32_ = nominal_period_q32();
    followed_ = false;
    follow_count_ = 0;
}

SimSampleClock::Fixed SimSampleClock::frame_time(uint64_t frame) const {
    if (frame >= anchor_frame_) {
        return anchor_time_ + Fixed{frame - anchor_frame_} * period_q32_;
    }
    const Fixed back = Fixed{anchor_frame_ - frame} * period_q32_;
    return back > anchor_time_ ? 0 : anchor_time_ - back;
}

uint64_t SimSampleClock::frame_ticks(uint64_t frame) const {
    OLBIN_SIM_ASSERT(running_);
    return static_cast<uint64_t>(frame_time(frame) >> kFractionBits);
}

uint64_t SimSampleClock::frame_at_or_after(uint64_t ticks) const {
    OLBIN_SIM_ASSERT(running_);
    const Fixed target = Fixed{ticks} << kFractionBits;
    if (target > anchor_time_) {
        const Fixed span = target - anchor_time_;
        return anchor_frame_ + static_cast<uint64_t>((span + period_q32_ - 1) / period_q32_);
    }
    const uint64_t back = static_cast<uint64_t>((anchor_time_ - target) / period_q32_);
    return back > anchor_frame_ ? 0 : anchor_frame_ - back;
}

uint64_t SimSampleClock::frame_nearest(uint64_t ticks) const {
    const uint64_t after = frame_at_or_after(ticks);
    if (after == 0) {
        return 0;
    }
    const Fixed target = Fixed{ticks} << kFractionBits;
    const Fixed before_gap = target - frame_time(after - 1);
    const Fixed after_gap = frame_time(after) - target;
    return before_gap < after_gap ? after - 1 : after;
}

int32_t SimSampleClock::jitter_ticks(uint64_t frame) const {
    if (jitter_limit_ticks_ == 0) {
        return 0;
    }
    const uint64_t span = 2 * uint64_t(jitter_limit_ticks_) + 1;
    return static_cast<int32_t>(mix(options_.seed ^ mix(frame)) % span) - jitter_limit_ticks_;
}

void SimSampleClock::set_period(uint64_t period_q32, uint64_t now_ticks) {
    // Re-anchor at the next frame to be sampled, so frames already sampled keep their times.
    const uint64_t frame = frame_at_or_after(now_ticks);
    anchor_time_ = frame_time(frame);
    anchor_frame_ = frame;
    period_q32_ = period_q32;
}

void SimSampleClock::follow(uint64_t stamp_ticks, uint64_t stream_frame, uint64_t now_ticks) {
    if (!running_) {
        return;
    }
    constexpr uint32_t kRing = kFollowWindow + 1;
    if (follow_count_ > 0) {
        const Stamp& newest = follow_[(follow_head_ + follow_count_ - 1) % kRing];
        if (stream_frame <= newest.frame || stamp_ticks <= newest.ticks) {
            follow_count_ = 0;
        }
    }
    if (follow_count_ == 0) {
        follow_head_ = 0;
    }
    if (follow_count_ == kRing) {
        follow_head_ = (follow_head_ + 1) % kRing;
        --follow_count_;
    }
    follow_[(follow_head_ + follow_count_) % kRing] = {stamp_ticks, stream_frame};
    ++follow_count_;
    if (follow_count_ < kFollowMinimum) {
        return;
    }
    const Stamp& oldest = follow_[follow_head_];
    const uint64_t frames = stream_frame - oldest.frame;
    const Fixed span = Fixed{stamp_ticks - oldest.ticks} << kFractionBits;
    const uint64_t period = static_cast<uint64_t>((span + frames / 2) / frames);
    const double nominal = static_cast<double>(
        ((uint64_t{cip::kTicksPerSecond} << kFractionBits) + rate_hz_ / 2) / rate_hz_);
    if (std::fabs(double(period) / nominal - 1.0) * 1e6 > kFollowLimitPpm) {
        // Not the rate this device runs at: measure again from this stamp.
        follow_[0] = {stamp_ticks, stream_frame};
        follow_head_ = 0;
        follow_count_ = 1;
        return;
    }
    set_period(period, now_ticks);
    followed_ = true;
}

double SimSampleClock::period_ticks() const {
    return std::ldexp(double(period_q32_), -kFractionBits);
}

double SimSampleClock::rate_measured_hz() const {
    return period_q32_ == 0 ? 0.0 : cip::kTicksPerSecond / period_ticks();
}

} // namespace olbin::sim
