// The audio system's estimate of an engine's position: from the engine's time stamps (loop
// count and uptime of each wrap of its buffer) it tells which frame the engine is at, at any
// uptime, and when it will reach a given frame.
//
// Frames count from the first time stamp after a reset of the engine's status (frame 0 of
// that sync) and keep counting across wraps, so they never repeat within a sync. The rate is
// the nominal one until two wraps were seen, then the one measured between the first wrap and
// the latest, which follows a clock that runs fast or slow. The first time stamp is used only
// for the position: drivers take it where the first frame arrives, a packet away from where
// they take the wrap stamps.
//
// Plain value type; the HAL stand-in uses it in the audio I/O context.
#pragma once

#include <cstdint>

class HalFrameClock {
public:
    // Forgets every time stamp. `bufferFrames` is the engine buffer's length (not 0),
    // `nominalRate` the engine's sample rate in Hz (not 0).
    void reset(uint32_t bufferFrames, double nominalRate);

    // Takes the engine's status as it is now: its loop count and the uptime in ns of its last
    // time stamp (0: none yet). Answers true when this made the clock synchronised (the first
    // time stamp of this sync).
    bool observe(uint32_t loopCount, uint64_t loopTimeNs);

    bool synchronised() const { return synchronised_; }
    // Frames since frame 0 of the sync at `uptimeNs` (may be negative before it). Synchronised
    // clocks only.
    double frame_at(uint64_t uptimeNs) const;
    // Uptime in ns at which the engine reaches `frame`, rounded up.
    uint64_t time_of(double frame) const;
    // The rate in use, Hz.
    double rate() const { return 1e9 / ns_per_frame_; }

private:
    uint32_t buffer_frames_ = 0;
    double nominal_ns_per_frame_ = 0;
    double ns_per_frame_ = 0;
    bool synchronised_ = false;
    // The latest time stamp: loops since the sync and its uptime.
    uint32_t last_loops_ = 0;
    uint64_t last_time_ns_ = 0;
    // The first wrap stamp of the sync (loops >= 1), the start of the rate measurement.
    bool have_first_wrap_ = false;
    uint32_t first_wrap_loops_ = 0;
    uint64_t first_wrap_time_ns_ = 0;
};
