/*
 * Keeps a running sum of the latest SYT spacings and uses it as the clock rate for converting
 * ticks to frames and measuring phase. Reset must come first; TakeReferenceSyt then feeds the sum
 * that TicksToFrames and PhaseError divide by.
 */
#include "kext/VorlClockRecovery.h"

#include "kext/VorlUtils.h"

#include <cstring>

void VorlClockRecovery::Reset(uint32_t rate) {
    std::memset(syt_delta_ring, 0, sizeof(syt_delta_ring));
    syt_ring_write = kSytDeltaReadBehind;
    syt_ring_oldest = 0;
    syt_delta_sum = 0;
    // The nominal spacing, kept to 16 bits like the ring's entries.
    syt_delta_average =
        static_cast<uint16_t>(SampleRateToSYTDifference(rate) * GetSYTIntervalBySampleRate(rate));
    last_reference_syt = kNoReferenceSyt;
    reference_syt_count = 0;
    reference_locked = 0;
    engine_zero_time = kNoTime;
    reference_time = kNoTime;
    reference_position = 0;
    reference_cycle_time = kNoTime;
}

bool VorlClockRecovery::TakeReferenceSyt(uint16_t syt) {
    const uint16_t spacing = last_reference_syt == kNoReferenceSyt
                                 ? syt_delta_average
                                 : SYTDiffInOffsets(syt, last_reference_syt);
    last_reference_syt = syt;
    syt_delta_ring[syt_ring_write] = spacing;
    syt_ring_write = static_cast<uint16_t>((syt_ring_write + 1) & kSytDeltaRingMask);
    // Until 256 SYTs are in, the entry subtracted is a zero from Reset, so sum and average climb
    // from near 0.
    syt_delta_sum = syt_delta_sum - syt_delta_ring[syt_ring_oldest] + spacing;
    syt_ring_oldest = static_cast<uint16_t>((syt_ring_oldest + 1) & kSytDeltaRingMask);
    syt_delta_average = static_cast<uint16_t>(syt_delta_sum >> kSytDeltaSumShift);
    // Spacings are still measured after the lock; only the count stops, so it cannot wrap.
    if (reference_locked != 0) {
        return false;
    }
    const bool locks = reference_syt_count >= kReferenceLockCount;
    ++reference_syt_count;
    if (locks) {
        reference_locked = 1;
    }
    return locks;
}

int64_t VorlClockRecovery::TicksToFrames(int64_t ticks, uint32_t sytInterval) const {
    if (syt_delta_sum == 0) {
        return 0;
    }
    // With 8 frames per SYT and spacings of 4096, the sum is 1048576 and 1024 ticks give 2 frames.
    return RoundOffDivInt64(ticks * int64_t{sytInterval} * kSytDeltaSumSpan, syt_delta_sum);
}

int32_t VorlClockRecovery::PhaseError(int64_t ticks, uint32_t sytInterval, uint32_t phase) const {
    if (syt_delta_sum == 0 || sytInterval == 0) {
        return 0;
    }
    // In frames x sum, so that no fraction of a frame is rounded away before the end.
    const int64_t frame = syt_delta_sum;
    const int64_t interval = int64_t{sytInterval} * frame;
    int64_t error =
        (ticks * int64_t{sytInterval} * kSytDeltaSumSpan - int64_t{phase} * frame) % interval;
    // The remainder takes the dividend's sign, so a negative one is moved into 0..interval first.
    if (error < 0) {
        error += interval;
    }
    if (error > interval / 2) {
        error -= interval; // the nearest frame of that phase
    }
    // At that same rate, 3840 ticks and phase 0 are 7.5 frames, half a frame early: -32768.
    return static_cast<int32_t>(error * kPhaseErrorFrame / frame);
}
