#include "kext/VorlUtils.h"

#include "shared/vorl_enums.h"

#include <bit>
#include <cstring>
#include <limits>

namespace {

using pelm::vorl::kClockRateCount;
using pelm::vorl::kClockRatesHz;

constexpr uint32_t kRateUnknown = kClockRateCount;

// Position of `rate` in the rate table, kRateUnknown when it is not there.
constexpr uint32_t RateSlot(uint32_t rate) {
    for (uint32_t i = 0; i < kClockRateCount; ++i) {
        if (kClockRatesHz[i] == rate) {
            return i;
        }
    }
    return kRateUnknown;
}

// Per-rate tables in CLOCK order.
constexpr uint32_t kSytInterval[kClockRateCount] = {8, 8, 8, 16, 16, 32, 32};
constexpr uint32_t kFramesPerCycleMax[kClockRateCount] = {8, 8, 8, 16, 16, 32, 32};
constexpr uint32_t kFramesPerCycleNominal[kClockRateCount] = {4, 6, 6, 12, 12, 24, 24};
constexpr uint32_t kTicksPerFrame[kClockRateCount] = {768, 557, 512, 278, 256, 278, 256};
constexpr uint32_t kFramesIn1_25s[kClockRateCount] = {40000,  55125,  60000, 110250,
                                                      120000, 220500, 240000};

// Unknown rates: frames per cycle rounded up, written so that no rate can overflow.
constexpr uint32_t FramesPerCycleRoundedUp(uint32_t rate) {
    return rate / kCyclesPerSecond + (rate % kCyclesPerSecond != 0 ? 1 : 0);
}

constexpr uint32_t Swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Tick value of (seconds, cycle, offset) parts already below their limits.
constexpr uint32_t kSecondsShift = 25;
constexpr uint32_t kCycleShift = 12;
constexpr uint32_t kCycleFieldMask = 0x1FFF;
constexpr uint32_t kOffsetMask = 0xFFF;

} // namespace

void SwapBuffer(void* buffer, uint32_t length) {
    CopySwappedBuffer(buffer, buffer, length);
}

void CopySwappedBuffer(void* destination, const void* source, uint32_t length) {
    auto* out = static_cast<unsigned char*>(destination);
    const auto* in = static_cast<const unsigned char*>(source);
    const uint32_t whole = length & ~uint32_t{3};
    // memcpy per quadlet: the buffers may be unaligned, and in-place use (out == in) stays
    // correct because each quadlet is read completely before it is written.
    for (uint32_t i = 0; i < whole; i += 4) {
        uint32_t q;
        std::memcpy(&q, in + i, 4);
        q = Swap32(q);
        std::memcpy(out + i, &q, 4);
    }
    if (out != in && whole < length) {
        std::memcpy(out + whole, in + whole, length - whole);
    }
}

uint8_t SampleRateToFDF(uint32_t rate) {
    const uint32_t slot = RateSlot(rate);
    return static_cast<uint8_t>(slot == kRateUnknown ? pelm::vorl::CLOCK_44100 : slot);
}

uint32_t SampleRateToIndex(uint32_t rate) {
    const uint32_t slot = RateSlot(rate);
    return slot == kRateUnknown ? pelm::vorl::CLOCK_192000 : slot;
}

uint32_t GetSYTIntervalBySampleRate(uint32_t rate) {
    const uint32_t slot = RateSlot(rate);
    return slot == kRateUnknown ? 0 : kSytInterval[slot];
}

uint32_t SamplingRateToSamplesPerFrameMax(uint32_t rate) {
    const uint32_t slot = RateSlot(rate);
    return slot == kRateUnknown ? FramesPerCycleRoundedUp(rate) : kFramesPerCycleMax[slot];
}

uint32_t SamplingRateToSamplesPerFrameNominal(uint32_t rate) {
    const uint32_t slot = RateSlot(rate);
    return slot == kRateUnknown ? FramesPerCycleRoundedUp(rate) : kFramesPerCycleNominal[slot];
}

uint32_t SampleRateToSYTDifference(uint32_t rate) {
    const uint32_t slot = RateSlot(rate);
    return slot == kRateUnknown ? 512 : kTicksPerFrame[slot];
}

uint32_t GetNumSamplesfor1_25s(uint32_t rate) {
    const uint32_t slot = RateSlot(rate);
    return slot == kRateUnknown ? 0 : kFramesIn1_25s[slot];
}

uint32_t FDFToSampleRate(uint8_t fdf) {
    return fdf < kClockRateCount ? kClockRatesHz[fdf] : kUnknownSampleRate;
}

uint32_t SampleIndexToSampleRate(uint32_t index) {
    return index < kClockRateCount ? kClockRatesHz[index] : kUnknownSampleRate;
}

uint32_t GetSYTDifference(uint32_t /*rate*/) {
    return 2 * kTicksPerCycle;
}

const char* ClockSourceIndexToDefaultName(uint32_t index) {
    return index < pelm::vorl::kSyncCount ? pelm::vorl::kDefaultSyncNames[index]
                                          : kUnknownClockSourceName;
}

uint32_t AdjustedIndex(uint32_t bitIndex, uint32_t mask) {
    if (bitIndex == kNoIndex) {
        return kNoIndex;
    }
    const uint32_t bit = bitIndex % 32;
    // Bits 0..bit; built without shifting by 32.
    const uint32_t upTo = bit == 31 ? ~uint32_t{0} : (uint32_t{1} << (bit + 1)) - 1;
    return static_cast<uint32_t>(std::popcount(mask & upTo)) - 1;
}

uint32_t RealIndex(int32_t rank, uint32_t mask) {
    if (rank < 0) {
        return kNoIndex;
    }
    // Clear the lowest set bit `rank` times; at most 32 steps.
    for (int32_t r = 0; r < rank && mask != 0; ++r) {
        mask &= mask - 1;
    }
    return mask == 0 ? kNoIndex : static_cast<uint32_t>(std::countr_zero(mask));
}

int32_t RoundOffDiv(int32_t a, int32_t b) {
    if (b == 0) {
        return 0;
    }
    // In 64 bits neither the sum nor INT32_MIN / -1 can overflow; only the result may need to
    // saturate back into 32 bits.
    const int64_t q = RoundOffDivInt64(a, b);
    if (q > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(q);
}

int64_t RoundOffDivInt64(int64_t a, int64_t b) {
    if (b == 0) {
        return 0;
    }
    const int64_t h = a >= 0 ? b / 2 : -(b / 2);
    int64_t sum;
    if (!__builtin_add_overflow(a, h, &sum)) {
        if (sum == std::numeric_limits<int64_t>::min() && b == -1) {
            return std::numeric_limits<int64_t>::max();
        }
        return sum / b;
    }
    // The sum left 64 bits (|a| near the limit): its quotient always fits back, because |h| is
    // at most |b| / 2 and so |b| >= 2.
    return static_cast<int64_t>((static_cast<__int128>(a) + h) / b);
}

uint32_t tstampToOffsets(uint32_t cycleTime) {
    const uint32_t seconds = cycleTime >> kSecondsShift;
    const uint32_t cycle = (cycleTime >> kCycleShift) & kCycleFieldMask;
    const uint32_t offset = cycleTime & kOffsetMask;
    // At most (127 * 8000 + 8191) * 3072 + 4095 < 2^32: no wrap even for malformed fields.
    return (seconds * kCyclesPerSecond + cycle) * kTicksPerCycle + offset;
}

int32_t extOffsetDiff(uint32_t a, uint32_t b) {
    constexpr uint32_t W = kCycleTimerWrapTicks;
    a %= W;
    b %= W;
    if (a > b) {
        const uint32_t d = a - b;
        return d < W - d ? static_cast<int32_t>(d)
                         : static_cast<int32_t>(d) - static_cast<int32_t>(W);
    }
    const uint32_t e = b - a;
    return e >= W - e ? static_cast<int32_t>(W - e) : -static_cast<int32_t>(e);
}

uint32_t extendTstamp(uint16_t ref, uint16_t syt) {
    const uint32_t sytNibble = static_cast<uint32_t>(syt >> 12) & 0xF;
    const uint32_t refNibble = ref & 0xFu;
    const uint32_t block = ref & kCycleFieldMask & ~0xFu;
    uint32_t seconds = static_cast<uint32_t>(ref >> 13) & 0x7;
    uint32_t cycle = sytNibble >= refNibble ? block | sytNibble : (block + 16) | sytNibble;
    // Only the next-block case reaches 8000 for a valid reference; a malformed reference cycle
    // (8000..8191) is carried the same way so the result always holds a valid cycle.
    if (cycle >= kCyclesPerSecond) {
        cycle -= kCyclesPerSecond;
        seconds = (seconds + 1) & 0x7;
    }
    return seconds << kSecondsShift | cycle << kCycleShift | (syt & kOffsetMask);
}

uint16_t SYTDiffInOffsets(uint16_t s1, uint16_t s2) {
    const uint32_t t1 = static_cast<uint32_t>(s1 >> 12) * kTicksPerCycle + (s1 & kOffsetMask);
    const uint32_t t2 = static_cast<uint32_t>(s2 >> 12) * kTicksPerCycle + (s2 & kOffsetMask);
    const uint32_t diff = t1 > t2 ? t1 - t2 : t1 - t2 + kSytSpanTicks;
    return static_cast<uint16_t>(diff);
}
