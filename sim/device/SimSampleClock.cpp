/*
 * Computes frame times from one line: an anchor frame, its time and a period, all in 32-bit
 * fractions of a tick. Queries by frame or by tick extrapolate from that anchor, so start() must
 * run first. When stamps arrive, follow() keeps a ring of them with running sums, fits a line,
 * moves the anchor through set_period() and then corrects the phase. Both the anchor and the
 * period are shared by every query, so a change to either shifts all later answers.
 */
#include "sim/device/SimSampleClock.h"

#include "sim/device/SimAssert.h"
#include "sim/device/SimCipHeader.h"
#include "sim/device/SimRandom.h"

#include <cmath>

namespace olbin::sim {

namespace {

constexpr int kFractionBits = 32;

} // namespace

SimSampleClock::SimSampleClock(SimSampleClockOptions options) : options_(options) {
    // Whole ticks of 1/24.576 us, rounded: below 21 ns there is no jitter at tick resolution.
    const uint64_t limit =
        (uint64_t{options_.jitter_ns} * cip::kTicksPerSecond + 500000000) / 1000000000;
    // The cap keeps 2 * limit + 1 within int32_t, which the cast in jitter_ticks() relies on.
    jitter_limit_ticks_ = static_cast<int32_t>(std::min<uint64_t>(limit, INT32_MAX / 2));
}

uint64_t SimSampleClock::nominal_period_q32() const {
    if (options_.ppm_offset == 0.0) {
        // Integer rounding to nearest avoids floating-point error: 48000 Hz gives exactly 512
        // ticks. The shifted tick rate stays below 2^57, so 64 bits suffice.
        return ((uint64_t{cip::kTicksPerSecond} << kFractionBits) + rate_hz_ / 2) / rate_hz_;
    }
    // A positive offset raises the rate and so shortens the period: +100 ppm at 48000 Hz gives
    // 48004.8 Hz, about 511.949 ticks.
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
    // Reads rate_hz_, so the rate has to be stored first.
    period_q32_ = nominal_period_q32();
    followed_ = false;
    follow_count_ = 0;
    phase_pulled_ = false;
    phase_error_ticks_ = 0.0;
}

void SimSampleClock::set_following(bool following) {
    if (following != following_) {
        following_ = following;
        forget_followed();
    }
}

// Emptying the count is enough: the next follow() resets the ring head and sums. The period and
// anchor stay, so the clock coasts on.
void SimSampleClock::forget_followed() {
    follow_count_ = 0;
    phase_pulled_ = false;
}

SimSampleClock::Fixed SimSampleClock::frame_time(uint64_t frame) const {
    if (frame >= anchor_frame_) {
        return anchor_time_ + Fixed{frame - anchor_frame_} * period_q32_;
    }
    const Fixed back = Fixed{anchor_frame_ - frame} * period_q32_;
    // Fixed is unsigned, so a time before tick 0 is clamped instead of wrapping round.
    return back > anchor_time_ ? 0 : anchor_time_ - back;
}

uint64_t SimSampleClock::frame_ticks(uint64_t frame) const {
    OLBIN_SIM_ASSERT(running_);
    return static_cast<uint64_t>(frame_time(frame) >> kFractionBits);
}

uint64_t SimSampleClock::frame_at_or_after(uint64_t ticks) const {
    return frame_at_or_after_q32(Fixed{ticks} << kFractionBits);
}

uint64_t SimSampleClock::frame_at_or_after_q32(Fixed target) const {
    OLBIN_SIM_ASSERT(running_);
    if (target > anchor_time_) {
        const Fixed span = target - anchor_time_;
        // Rounds up: with frame 0 at tick 1000 and a period of 512, tick 1001 gives frame 1, at
        // 1512.
        return anchor_frame_ + static_cast<uint64_t>((span + period_q32_ - 1) / period_q32_);
    }
    // Behind the anchor the step count rounds down, which still lands at or after the target: 600
    // ticks back at a period of 512 is one frame back.
    const uint64_t back = static_cast<uint64_t>((anchor_time_ - target) / period_q32_);
    return back > anchor_frame_ ? 0 : anchor_frame_ - back;
}

uint64_t SimSampleClock::frame_nearest(uint64_t ticks) const {
    return frame_nearest_q32(Fixed{ticks} << kFractionBits);
}

uint64_t SimSampleClock::frame_nearest_q32(Fixed target) const {
    const uint64_t after = frame_at_or_after_q32(target);
    if (after == 0) {
        return 0;
    }
    // Neither gap can wrap, since frame after - 1 lies before the target and frame after does not.
    const Fixed before_gap = target - frame_time(after - 1);
    const Fixed after_gap = frame_time(after) - target;
    return before_gap < after_gap ? after - 1 : after;
}

int32_t SimSampleClock::jitter_ticks(uint64_t frame) const {
    if (jitter_limit_ticks_ == 0) {
        return 0;
    }
    // A limit of 2 gives a span of 5: draws 0 to 4 become -2 to 2.
    const uint64_t span = 2 * uint64_t(jitter_limit_ticks_) + 1;
    // A draw per frame, so neighbouring frames jitter independently.
    return static_cast<int32_t>(SimRandom(options_.seed).at(frame) % span) - jitter_limit_ticks_;
}

void SimSampleClock::set_period(uint64_t period_q32, uint64_t now_ticks) {
    // Re-anchor at the next frame to be sampled, so frames already sampled keep their times.
    const uint64_t frame = frame_at_or_after(now_ticks);
    // Must use the old anchor and period, so it comes before both are overwritten.
    anchor_time_ = frame_time(frame);
    anchor_frame_ = frame;
    period_q32_ = period_q32;
}

// Exact integers make removal cancel the earlier addition completely, so the sums never drift.
// Stamps only move forward from the base, so the unsigned differences do not wrap, even after the
// base itself has left the ring.
void SimSampleClock::count_stamp(const Stamp& stamp, int sign) {
    const __int128 x = __int128(stamp.frame - sums_.base.frame);
    const __int128 y = __int128(stamp.ticks - sums_.base.ticks);
    sums_.x += sign * x;
    sums_.y += sign * y;
    sums_.xx += sign * x * x;
    sums_.xy += sign * x * y;
}

void SimSampleClock::fit_followed(uint64_t& slope_q32, Fixed& newest_q32) const {
    // Least squares over the window, relative to the newest stamp so that doubles stay exact
    // enough: a window spans at most a few million ticks.
    constexpr uint32_t kRing = kFollowWindow + 1;
    const Stamp& newest = follow_[(follow_head_ + follow_count_ - 1) % kRing];
    double sum_x = 0, sum_y = 0, sum_xx = 0, sum_xy = 0;
    // Every term is an integer, and every term of a sum has the same sign: while the sums stay
    // within 2^53 a double adds them exactly, in any order, so the kept sums moved onto the
    // newest stamp give the very same doubles as a pass over the ring.
    const __int128 n_stamps = follow_count_;
    const __int128 newest_x = __int128(newest.frame - sums_.base.frame);
    const __int128 newest_y = __int128(newest.ticks - sums_.base.ticks);
    const __int128 moved_x = sums_.x - n_stamps * newest_x;
    const __int128 moved_y = sums_.y - n_stamps * newest_y;
    // Shifts the origin without revisiting stamps: the sum of (x - X)^2 equals the sum of x^2,
    // less 2X times the sum of x, plus n times X^2.
    const __int128 moved_xx = sums_.xx - 2 * newest_x * sums_.x + n_stamps * newest_x * newest_x;
    const __int128 moved_xy = sums_.xy - newest_x * sums_.y - newest_y * sums_.x +
                              n_stamps * newest_x * newest_y;
    constexpr __int128 kExact = __int128(1) << 53;
    const auto exact = [](__int128 v) { return v > -kExact && v < kExact; };
    if (exact(moved_x) && exact(moved_y) && exact(moved_xx) && exact(moved_xy)) {
        sum_x = double(moved_x);
        sum_y = double(moved_y);
        sum_xx = double(moved_xx);
        sum_xy = double(moved_xy);
    } else {
        // Taken when widely spaced stamps make the sums too large to be exact in a double.
        // Differences are negated after an unsigned subtraction that cannot wrap, as the newest
        // stamp is the largest.
        for (uint32_t k = 0; k < follow_count_; ++k) {
            const Stamp& s = follow_[(follow_head_ + k) % kRing];
            const double x = -double(newest.frame - s.frame);
            const double y = -double(newest.ticks - s.ticks);
            sum_x += x;
            sum_y += y;
            sum_xx += x * x;
            sum_xy += x * y;
        }
    }
    const double n = follow_count_;
    // The divisor is nonzero because follow() asks for a fit only with at least kFollowMinimum
    // stamps, whose frames all differ.
    const double slope = (n * sum_xy - sum_x * sum_y) / (n * sum_xx - sum_x * sum_x);
    // The newest stamp is the origin, so the intercept is how far the line passes from that
    // stamp's own time.
    const double at_newest = (sum_y - slope * sum_x) / n;
    slope_q32 = static_cast<uint64_t>(std::llround(std::ldexp(slope, kFractionBits)));
    const int64_t offset = std::llround(std::ldexp(at_newest, kFractionBits));
    const Fixed base = Fixed{newest.ticks} << kFractionBits;
    newest_q32 = offset >= 0 ? base + Fixed(uint64_t(offset)) : base - Fixed(uint64_t(-offset));
}

void SimSampleClock::follow(uint64_t sampled_ticks, uint64_t stream_frame, uint64_t now_ticks) {
    if (!running_) {
        return;
    }
    constexpr uint32_t kRing = kFollowWindow + 1;
    if (follow_count_ > 0) {
        const Stamp& newest = follow_[(follow_head_ + follow_count_ - 1) % kRing];
        if (stream_frame <= newest.frame || sampled_ticks <= newest.ticks) {
            // A repeated or backward stamp would break the fit. Only the measurement restarts:
            // phase_pulled_ is kept, so frames already placed are later slewed, not jumped.
            follow_count_ = 0;
        }
    }
    if (follow_count_ == 0) {
        follow_head_ = 0;
        sums_ = FollowSums{{sampled_ticks, stream_frame}};
    }
    if (follow_count_ == kRing) {
        // The oldest stamp leaves the sums before its slot is reused by the new one.
        count_stamp(follow_[follow_head_], -1);
        follow_head_ = (follow_head_ + 1) % kRing;
        --follow_count_;
    }
    follow_[(follow_head_ + follow_count_) % kRing] = {sampled_ticks, stream_frame};
    count_stamp(follow_[(follow_head_ + follow_count_) % kRing], 1);
    ++follow_count_;
    if (follow_count_ < kFollowMinimum) {
        return;
    }
    uint64_t slope = 0;
    Fixed line = 0;
    fit_followed(slope, line);
    // Compared with the true nominal rate, without ppm_offset, so the device's own error does not
    // shift the accepted band. At 48000 Hz the slope may differ from 512 by about 1.02 ticks.
    const double nominal = static_cast<double>(
        ((uint64_t{cip::kTicksPerSecond} << kFractionBits) + rate_hz_ / 2) / rate_hz_);
    if (std::fabs(double(slope) / nominal - 1.0) * 1e6 > kFollowLimitPpm) {
        // Not the rate this device runs at: measure again from this stamp.
        follow_[0] = {sampled_ticks, stream_frame};
        follow_head_ = 0;
        follow_count_ = 1;
        // Zero sums are already right for one stamp, since it is its own base.
        sums_ = FollowSums{follow_[0]};
        return;
    }
    // Comes before the phase is measured, because frame_time() extrapolates with the new period.
    set_period(slope, now_ticks);
    followed_ = true;
    // How far the clock's frame nearest the line lies from it.
    const uint64_t nearest = frame_nearest_q32(line);
    const Fixed at = frame_time(nearest);
    const int64_t error = at >= line ? int64_t(uint64_t(at - line)) : -int64_t(uint64_t(line - at));
    phase_error_ticks_ = std::ldexp(double(error), -kFractionBits);
    if (!phase_pulled_) {
        // Nothing sampled on this clock has been placed yet: move the frames onto the line.
        anchor_time_ = error >= 0 ? anchor_time_ - Fixed(uint64_t(error))
                                  : anchor_time_ + Fixed(uint64_t(-error));
        phase_pulled_ = true;
        return;
    }
    // Frames 2 ticks late get a period shorter by 2/1024 tick, which removes the error over 1024
    // frames. Each stamp starts again from the fitted slope, so corrections do not pile up.
    period_q32_ = uint64_t(int64_t(slope) - error / int64_t{kPhaseSlewFrames});
}

double SimSampleClock::period_ticks() const {
    return std::ldexp(double(period_q32_), -kFractionBits);
}

double SimSampleClock::rate_measured_hz() const {
    // The period is zero until the first start(), hence the guard against dividing by it.
    return period_q32_ == 0 ? 0.0 : cip::kTicksPerSecond / period_ticks();
}

} // namespace olbin::sim
