// What the converters must compute, written as plainly as possible and independently of the
// library: double precision, std::floor / std::trunc, bytes assembled by hand. Also the seeded
// random source of the conversion tests and a guard for the floating-point environment.
#pragma once

#include "tests/TestSeed.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace conversion_model {

// 24-bit value of a Float32 sample on the rounding path (calls of four or more samples).
inline int32_t RoundedInt24(float x) {
    if (std::isnan(x)) {
        return 0;
    }
    const double v = std::floor(static_cast<double>(x) * 8388608.0 + 0.5);
    return static_cast<int32_t>(std::clamp(v, -8388608.0, 8388607.0));
}

// 24-bit value of a Float32 sample on the truncating path (calls of one to three samples).
inline int32_t TruncatedInt24(float x) {
    if (std::isnan(x)) {
        return 0;
    }
    const double v = std::trunc(static_cast<double>(x) * 8388608.0);
    return static_cast<int32_t>(std::clamp(v, -8388608.0, 8388607.0));
}

// Wire bytes of the bus quadlet that carries a 24-bit value: sign byte, then the value
// most significant byte first.
inline std::array<uint8_t, 4> WireBytes(int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(value < 0 ? 0xFF : 0x00), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
}

inline std::array<uint8_t, 4> BytesAt(const void* quadlet) {
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), quadlet, 4);
    return bytes;
}

// A quadlet whose memory holds the given wire bytes.
inline int32_t QuadletOfBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    const uint8_t bytes[4] = {b0, b1, b2, b3};
    int32_t q;
    std::memcpy(&q, bytes, 4);
    return q;
}

// Float32 sample of a signed 32-bit sample: s / 2^31, rounded once to float.
inline float Int32ToFloat(int32_t s) {
    return static_cast<float>(static_cast<double>(s) / 2147483648.0);
}

// A quadlet's memory read as a big-endian signed 32-bit value.
inline int32_t BigEndianValue(int32_t quadlet) {
    uint8_t b[4];
    std::memcpy(b, &quadlet, 4);
    return static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 |
                                uint32_t{b[3]});
}

inline uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline std::string HexFloat(float f) {
    char text[64];
    std::snprintf(text, sizeof text, "%a (bits 0x%08X)", static_cast<double>(f), FloatBits(f));
    return text;
}

// Seed of the conversion tests: OLBIN_TEST_SEED when set, so a failure can be replayed, else a
// fixed value so that every run checks the same cases.
inline uint32_t TestSeed() {
    return std::getenv("OLBIN_TEST_SEED") != nullptr
               ? static_cast<uint32_t>(olbin::test::test_seed())
               : 0x0B1B0D5Eu;
}

inline std::string SeedNote(uint32_t seed) {
    return olbin::test::seed_note(seed);
}

// Float32 samples that stress the conversions: ordinary audio, values on and next to the half
// steps (where rounding and truncation differ and single-precision sums go wrong), exact steps,
// tiny and subnormal values, arbitrary bit patterns (NaN, Inf, huge) and named specials.
class SampleSource {
public:
    explicit SampleSource(uint32_t seed) : random_(seed) {}

    float next() {
        switch (pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return std::uniform_real_distribution<float>(-1.25f, 1.25f)(random_);
        case 4:
        case 5:
            return near_half_step();
        case 6:
            return static_cast<float>(step()) / 8388608.0f;
        case 7: {
            const float tiny =
                std::ldexp(std::uniform_real_distribution<float>(0.5f, 1.0f)(random_),
                           -static_cast<int>(pick(130)) - 20);
            return pick(2) != 0 ? tiny : -tiny;
        }
        case 8: {
            const uint32_t bits = static_cast<uint32_t>(random_());
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        default:
            return special();
        }
    }

    int32_t next_int32() { return static_cast<int32_t>(random_()); }
    // A 24-bit bus sample as the receive engine stores it: value in bits 8..31, low byte zero.
    int32_t next_input_sample() {
        return static_cast<int32_t>(static_cast<uint32_t>(random_()) & ~0xFFu);
    }

private:
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }

    int32_t step() {
        if (pick(2) != 0) {
            return std::uniform_int_distribution<int32_t>(-4, 4)(random_);
        }
        return std::uniform_int_distribution<int32_t>(-8388609, 8388608)(random_);
    }

    float near_half_step() {
        float y = static_cast<float>(step()) + 0.5f;
        for (uint32_t nudges = pick(4); nudges > 0; --nudges) {
            y = std::nextafter(y, pick(2) != 0 ? INFINITY : -INFINITY);
        }
        return y / 8388608.0f;
    }

    float special() {
        static constexpr std::array<float, 16> kSpecials = {
            0.0f,          -0.0f,          1.0f,           -1.0f,          2.0f,        -2.0f,
            NAN,           -NAN,           INFINITY,       -INFINITY,      0.99999994f, -1.0000001f,
            3.4028235e38f, -3.4028235e38f, 1.1754944e-38f, -1.1754944e-38f};
        return kSpecials[pick(kSpecials.size())];
    }

    olbin::sim::SimRandom random_;
};

// Sets a floating-point environment for one test and puts the previous one back, whatever the
// test's outcome. On x86 it also sets MXCSR flush bits, which fesetround leaves alone.
class FloatEnvironment {
public:
    FloatEnvironment(int rounding, uint32_t mxcsr_flush_bits) {
        std::fegetenv(&saved_);
        std::fesetround(rounding);
#if defined(__SSE2__)
        _mm_setcsr(_mm_getcsr() | mxcsr_flush_bits);
#else
        (void)mxcsr_flush_bits;
#endif
    }
    ~FloatEnvironment() {
        std::fesetenv(&saved_);
    }
    FloatEnvironment(const FloatEnvironment&) = delete;
    FloatEnvironment& operator=(const FloatEnvironment&) = delete;

private:
    std::fenv_t saved_;
};

// The rounding and flush controls in force, as the C library and the vector unit see them;
// exception flags are left out, they are sticky status, not settings.
struct FloatControls {
    int rounding;
    uint32_t mxcsr_controls;
    bool operator==(const FloatControls&) const = default;
};

inline FloatControls CurrentFloatControls() {
#if defined(__SSE2__)
    return {std::fegetround(), _mm_getcsr() & ~0x3Fu};
#else
    return {std::fegetround(), 0};
#endif
}

} // namespace conversion_model
