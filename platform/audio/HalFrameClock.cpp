/*
 * Keeps the latest time stamp as an anchor and converts between uptime and frames along a straight
 * line through it, whose slope observe refines from the wrap stamps.
 */
#include "platform/audio/HalFrameClock.h"

#include <cmath>

void HalFrameClock::reset(uint32_t bufferFrames, double nominalRate) {
    *this = HalFrameClock{};
    buffer_frames_ = bufferFrames;
    nominal_ns_per_frame_ = 1e9 / nominalRate;
    ns_per_frame_ = nominal_ns_per_frame_;
}

bool HalFrameClock::observe(uint32_t loopCount, uint64_t loopTimeNs) {
    if (loopTimeNs == 0) {
        return false;
    }
    if (!synchronised_) {
        // The first time stamp after the reset: frame 0 lies at its time, whatever loop count
        // the engine shows with it.
        synchronised_ = true;
        last_loops_ = loopCount;
        last_time_ns_ = loopTimeNs;
        return true;
    }
    // The engine is polled more often than it wraps, so an unchanged stamp is ignored.
    if (loopCount == last_loops_ && loopTimeNs == last_time_ns_) {
        return false;
    }
    last_loops_ = loopCount;
    last_time_ns_ = loopTimeNs;
    if (!have_first_wrap_) {
        have_first_wrap_ = true;
        first_wrap_loops_ = loopCount;
        first_wrap_time_ns_ = loopTimeNs;
    } else if (loopCount > first_wrap_loops_ && loopTimeNs > first_wrap_time_ns_) {
        // With 480-frame buffers, loop 1 at 10,000,000 ns and loop 3 at 30,010,000 ns give
        // 20,010,000 / 960 = 20,843.75 ns per frame.
        ns_per_frame_ = static_cast<double>(loopTimeNs - first_wrap_time_ns_) /
                        (static_cast<double>(loopCount - first_wrap_loops_) * buffer_frames_);
    }
    return false;
}

double HalFrameClock::frame_at(uint64_t uptimeNs) const {
    // The unsigned difference is read as signed, so an uptime before the stamp counts backwards.
    const double since = static_cast<double>(static_cast<int64_t>(uptimeNs - last_time_ns_));
    return static_cast<double>(last_loops_) * buffer_frames_ + since / ns_per_frame_;
}

uint64_t HalFrameClock::time_of(double frame) const {
    const double ahead =
        (frame - static_cast<double>(last_loops_) * buffer_frames_) * ns_per_frame_;
    return static_cast<uint64_t>(static_cast<double>(last_time_ns_) + std::ceil(ahead));
}
