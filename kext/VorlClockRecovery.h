// The recovered clock of the clock master: the spacing of the SYT time stamps of its first
// transmitter (the timing reference), measured continuously, and the fixed points that map bus
// time onto engine frames.
//
// The receive engine writes it from the timing reference's group callbacks only; the send
// streams' callbacks read it in the same isochronous completion context without a lock. The
// ring of spacings is read kSytDeltaReadBehind entries behind the writer, so every entry a
// reader takes is complete. StartStreams resets it on the work loop before any channel runs.
//
// Units: ticks are cycle-timer ticks of 24.576 MHz below kCycleTimerWrapTicks; positions are
// frames of the engine buffer, never samples (each stream has its own channel count).
#pragma once

#include <cstdint>

inline constexpr uint32_t kSytDeltaRingSize = 512;
inline constexpr uint32_t kSytDeltaRingMask = kSytDeltaRingSize - 1;
inline constexpr uint32_t kSytDeltaReadBehind = 256;
// The spacing sum covers this many SYTs, so sum >> 8 is the average spacing.
inline constexpr uint32_t kSytDeltaSumSpan = 256;
inline constexpr uint32_t kSytDeltaSumShift = 8;
// SYTs counted before the reference locks: the 513th locks it.
inline constexpr uint32_t kReferenceLockCount = 512;
// One frame of a phase error.
inline constexpr int32_t kPhaseErrorFrame = 65536;
inline constexpr uint32_t kNoReferenceStream = 0xFFFFFFFF;
inline constexpr uint16_t kNoReferenceSyt = 0xFFFF;

class VorlClockRecovery {
public:
    // Start of streaming at `rate` Hz: an empty ring, the nominal spacing as the average, not
    // locked, no reference time, no engine zero time. The reference stream is kept: it is
    // chosen by the allocation.
    void Reset(uint32_t rate);

    // The reference stream's DBC jumped: the next SYT starts a new spacing chain.
    void RestartChain() { last_reference_syt = kNoReferenceSyt; }

    // Takes one SYT (not 0xFFFF) of the reference stream into the spacing ring. The first SYT
    // of a chain counts as the average spacing. Answers true when this SYT locked the
    // reference.
    bool TakeReferenceSyt(uint16_t syt);

    // Frames in `ticks` at the measured rate, rounded half away from zero; 0 before anything
    // was measured. `sytInterval` is the frames per SYT of the bus rate.
    int64_t TicksToFrames(int64_t ticks, uint32_t sytInterval) const;

    // How far a stream's packet, `ticks` after the reference, lies from the nearest frame of
    // phase `phase` of the SYT interval at the measured rate: in kPhaseErrorFrame parts of a
    // frame, positive when later. 0 before anything was measured.
    int32_t PhaseError(int64_t ticks, uint32_t sytInterval, uint32_t phase) const;

    bool HasReferenceStream() const { return timing_reference_stream != kNoReferenceStream; }

    uint16_t syt_delta_ring[kSytDeltaRingSize];
    uint16_t syt_ring_write;  // next entry written
    uint16_t syt_ring_oldest; // oldest entry inside the sum, kSytDeltaSumSpan behind the writer
    uint32_t syt_delta_sum;   // ticks of the kSytDeltaSumSpan spacings before syt_ring_write
    uint16_t syt_delta_average;
    uint16_t last_reference_syt; // kNoReferenceSyt: none
    uint16_t reference_syt_count;
    uint8_t reference_locked;         // cleared only by Reset
    uint32_t reference_cycle_time;    // cycle-timer value of the reference's last SYT; all ones
    uint32_t engine_zero_time;        // ticks of engine frame 0; all ones until the engine starts
    uint32_t reference_time;          // ticks of a reference SYT; all ones: none
    uint32_t reference_position;      // engine frame of the reference at reference_time
    uint32_t timing_reference_stream; // receive stream number, or kNoReferenceStream
};
