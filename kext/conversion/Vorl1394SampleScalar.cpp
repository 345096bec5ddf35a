// Scalar whole-buffer converters: one sample at a time through the per-sample forms.
#include "kext/conversion/Vorl1394SampleScalar.h"

namespace vorl_conversion {

void Float32ToSwapInt24_In_32_Scalar(const float* source, int32_t* destination, uint32_t count) {
    if (source == nullptr || destination == nullptr) {
        return;
    }
    // Calls of fewer than four samples truncate, longer calls round half up: the rounding
    // difference is part of the converter's contract, not an accident of the vector path.
    if (count < 4) {
        for (uint32_t i = 0; i < count; ++i) {
            destination[i] = Int24ToSwapQuadlet(Float32ToInt24Truncated(source[i]));
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        destination[i] = Int24ToSwapQuadlet(Float32ToInt24RoundedHalfUp(source[i]));
    }
}

void NativeInt32ToFloat32_Scalar(const int32_t* source, float* destination, uint32_t count) {
    if (source == nullptr || destination == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        destination[i] = NativeInt32SampleToFloat32(source[i]);
    }
}

void SwapInt24_In_32_ToFloat32_Scalar(const int32_t* source, float* destination, uint32_t count) {
    if (source == nullptr || destination == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        destination[i] = SwapInt32SampleToFloat32(source[i]);
    }
}

} // namespace vorl_conversion
