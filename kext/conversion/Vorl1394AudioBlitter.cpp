// Input conversion with SSE2, in the same scheme as the output conversion: the first four
// samples as they lie, four at a time from the first 16-byte aligned destination, and the last
// four again for a remainder. Fewer than four samples go one at a time in double precision,
// which gives the same values.
#include "kext/conversion/Vorl1394AudioBlitter.h"

#include "kext/conversion/Vorl1394SampleScalar.h"

#if defined(__SSE2__)
#include "kext/conversion/Vorl1394Sse2.h"
#endif

namespace {

#if defined(__SSE2__)
// Swap = true reads each source quadlet as big-endian.
template <bool Swap>
void Int32ToFloat32Sse2(const int32_t* source, float* destination, uint32_t count) {
    using namespace vorl_conversion;
    const auto convert = [source](uint32_t first) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + first));
        if constexpr (Swap) {
            s = sse2::ByteSwap32(s);
        }
        return sse2::Int32ToFloat32(s);
    };
    _mm_storeu_ps(destination, convert(0));
    const uint32_t last = count - 4;
    for (uint32_t i = sse2::FirstAlignedIndex(destination); i <= last; i += 4) {
        _mm_store_ps(destination + i, convert(i));
    }
    _mm_storeu_ps(destination + last, convert(last));
}
#endif

} // namespace

void NativeInt32ToFloat32_X86(const int32_t* source, float* destination, uint32_t count) {
    using namespace vorl_conversion;
    if (source == nullptr || destination == nullptr) {
        return;
    }
#if defined(__SSE2__)
    if (count >= 4) {
        Int32ToFloat32Sse2<false>(source, destination, count);
        return;
    }
#endif
    NativeInt32ToFloat32_Scalar(source, destination, count);
}

void SwapInt24_In_32_ToFloat32_X86(const int32_t* source, float* destination, uint32_t count) {
    using namespace vorl_conversion;
    if (source == nullptr || destination == nullptr) {
        return;
    }
#if defined(__SSE2__)
    if (count >= 4) {
        Int32ToFloat32Sse2<true>(source, destination, count);
        return;
    }
#endif
    SwapInt24_In_32_ToFloat32_Scalar(source, destination, count);
}
