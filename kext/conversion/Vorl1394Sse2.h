// SSE2 building blocks shared by the vector converters: four samples per operation, no reads or
// writes of MXCSR, so the caller's rounding mode and flush settings are neither used nor changed
// where they could alter a result.
//
// Only for the library's own sources; included where __SSE2__ is defined (always on x86-64).
#pragma once

#include <cstdint>
#include <emmintrin.h>

namespace vorl_conversion::sse2 {

// Reverses the bytes of each 32-bit lane: host order <-> bus (big-endian) order.
inline __m128i ByteSwap32(__m128i v) {
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Four Float32 samples to 24-bit values, x * 2^23 rounded half up and clamped; NaN gives 0.
//
// Rounding half up is floor(y + 0.5) with y = x * 2^23. Adding 0.5 in single precision would
// round the sum by whatever mode is in force (0.49999997 + 0.5 becomes 1.0 to nearest), so the
// half step is taken in integers instead: floor(y + 0.5) = (floor(2y) + 1) >> 1 (arithmetic
// shift). 2y = x * 2^24 is exact, and its floor comes from a truncating conversion, corrected by
// one where it went up; with |2y| <= 2^24 that conversion and its way back are exact too.
inline __m128i Float32ToInt24RoundedHalfUp(__m128 x) {
    const __m128 scale = _mm_set1_ps(16777216.0f);   // 2^24: twice the 24-bit full scale
    const __m128 lowest = _mm_set1_ps(-16777216.0f); // 2 * -8388608
    const __m128 highest = _mm_set1_ps(16777214.0f); // 2 * 8388607

    x = _mm_and_ps(x, _mm_cmpord_ps(x, x)); // NaN lanes become +0
    __m128 twice = _mm_mul_ps(x, scale);    // exact, or +/-Inf, which the clamp catches
    twice = _mm_min_ps(_mm_max_ps(twice, lowest), highest);
    const __m128i truncated = _mm_cvttps_epi32(twice);
    const __m128 went_up = _mm_cmpgt_ps(_mm_cvtepi32_ps(truncated), twice);
    const __m128i floor_twice = _mm_add_epi32(truncated, _mm_castps_si128(went_up)); // -1 there
    return _mm_srai_epi32(_mm_add_epi32(floor_twice, _mm_set1_epi32(1)), 1);
}

// Four signed 32-bit samples to Float32, s * 2^-31. The integer conversion rounds by the current
// mode only for samples of more than 24 significant bits; the scaling is exact.
inline __m128 Int32ToFloat32(__m128i s) {
    return _mm_mul_ps(_mm_cvtepi32_ps(s), _mm_set1_ps(1.0f / 2147483648.0f));
}

// Index of the first element of an array of 4-byte elements whose address is 16-byte aligned;
// 0 to 3 for any naturally aligned int32_t or float pointer.
inline uint32_t FirstAlignedIndex(const void* p) {
    return static_cast<uint32_t>((0 - reinterpret_cast<uintptr_t>(p)) & 15) >> 2;
}

} // namespace vorl_conversion::sse2
