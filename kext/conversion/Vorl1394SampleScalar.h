// Per-sample conversions between the engine's Float32 samples and the bus's 24-bit audio
// quadlets, and the plain scalar forms of the whole-buffer converters.
//
// These are the reference semantics of the conversion library: the vector converters in
// Vorl1394AudioClip and Vorl1394AudioBlitter give bit-identical results, and the engine uses the
// per-sample forms where it converts inline (dual-wire output, one sample per quadlet).
//
// Scales: a Float32 full scale of +/-1.0 maps to the 24-bit range -8388608 .. 8388607 (x * 2^23);
// a signed 32-bit sample maps to Float32 as s * 2^-31. None of these functions reads or changes
// the floating-point rounding mode or environment, so they are safe in any context, the audio
// I/O context included.
#pragma once

#include <cmath>
#include <cstdint>

namespace vorl_conversion {

// 2^23: Float32 full scale in 24-bit steps.
inline constexpr double kInt24Scale = 8388608.0;
// 2^-31: one step of a signed 32-bit sample in Float32 full scale.
inline constexpr double kInt32ToFloatScale = 1.0 / 2147483648.0;
inline constexpr int32_t kInt24Max = 8388607;
inline constexpr int32_t kInt24Min = -8388608;

// x * 2^23 truncated toward zero and clamped to the 24-bit range. NaN gives 0, +/-Inf clamp.
inline int32_t Float32ToInt24Truncated(float x) {
    if (std::isnan(x)) {
        return 0;
    }
    const double v = static_cast<double>(x) * kInt24Scale; // exact: the scale is a power of two
    if (v >= kInt24Max) {
        return kInt24Max;
    }
    if (v <= kInt24Min) {
        return kInt24Min;
    }
    return static_cast<int32_t>(v); // in range, so the cast truncates without undefined behaviour
}

// x * 2^23 rounded half up (floor of x * 2^23 + 0.5) and clamped to the 24-bit range. NaN gives
// 0, +/-Inf clamp. The sum is exact in double for every in-range value, so the result does not
// depend on the rounding mode.
inline int32_t Float32ToInt24RoundedHalfUp(float x) {
    if (std::isnan(x)) {
        return 0;
    }
    const double v = static_cast<double>(x) * kInt24Scale + 0.5;
    if (v >= kInt24Max) {
        return kInt24Max;
    }
    if (v <= kInt24Min) {
        return kInt24Min;
    }
    const int32_t t = static_cast<int32_t>(v);
    return t > v ? t - 1 : t; // floor from the truncation
}

// The bus quadlet of a 24-bit value: the value sign-extended to 32 bits, stored big-endian, so
// its first wire byte (the AM824 label position) is 0x00 or 0xFF. Callers pass values already in
// the 24-bit range.
inline int32_t Int24ToSwapQuadlet(int32_t value) {
    return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(value)));
}

// s * 2^-31, rounded to Float32 by the current rounding mode; exact for every sample with at
// most 24 significant bits, which covers everything the receive engine writes.
inline float NativeInt32SampleToFloat32(int32_t s) {
    return static_cast<float>(static_cast<double>(s) * kInt32ToFloatScale);
}

// A big-endian quadlet read as a signed 32-bit value, times 2^-31.
inline float SwapInt32SampleToFloat32(int32_t quadlet) {
    return NativeInt32SampleToFloat32(
        static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(quadlet))));
}

// Scalar forms of the whole-buffer converters, with the same contracts (see Vorl1394AudioClip.h
// and Vorl1394AudioBlitter.h). The vector converters fall back to these where no vector unit is
// available. Source and destination must not overlap; a null buffer or a count of 0 does nothing.
void Float32ToSwapInt24_In_32_Scalar(const float* source, int32_t* destination, uint32_t count);
void NativeInt32ToFloat32_Scalar(const int32_t* source, float* destination, uint32_t count);
void SwapInt24_In_32_ToFloat32_Scalar(const int32_t* source, float* destination, uint32_t count);

} // namespace vorl_conversion
