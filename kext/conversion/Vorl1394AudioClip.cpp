// Output conversion with SSE2: four samples per operation, aligned stores where the destination
// allows, and a remainder done by converting the last four samples again, so the destination is
// never written past its end.
#include "kext/conversion/Vorl1394AudioClip.h"

#include "kext/conversion/Vorl1394SampleScalar.h"

#if defined(__SSE2__)
#include "kext/conversion/Vorl1394Sse2.h"
#endif

void Float32ToSwapInt24_In_32_X86(const float* source, int32_t* destination, uint32_t count) {
    using namespace vorl_conversion;
    if (source == nullptr || destination == nullptr) {
        return;
    }
#if defined(__SSE2__)
    if (count < 4) {
        // One to three samples truncate (see the header); the scalar form does exactly that.
        Float32ToSwapInt24_In_32_Scalar(source, destination, count);
        return;
    }
    const auto convert = [source](uint32_t first) {
        return sse2::ByteSwap32(sse2::Float32ToInt24RoundedHalfUp(_mm_loadu_ps(source + first)));
    };
    // The first four as they lie; the aligned run below may start inside them and convert some
    // samples twice, with the same results.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), convert(0));
    const uint32_t last = count - 4;
    for (uint32_t i = sse2::FirstAlignedIndex(destination); i <= last; i += 4) {
        _mm_store_si128(reinterpret_cast<__m128i*>(destination + i), convert(i));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + last), convert(last));
#else
    Float32ToSwapInt24_In_32_Scalar(source, destination, count);
#endif
}
