// Input conversion: signed 32-bit samples to the engine's Float32 samples.
//
// NativeInt32ToFloat32_X86 is what the engine's convertInputSamples calls, from the audio I/O
// context, on the input buffer that the receive engine fills (the 24-bit bus sample in bits
// 8..31, bits 0..7 zero), so every result is exactly the 24-bit sample / 2^23. No allocation,
// no lock, no change of the floating-point environment.
#pragma once

#include <cstdint>

// destination[i] = source[i] * 2^-31. Exact for samples of at most 24 significant bits; wider
// samples round to Float32 by the current rounding mode. Source and destination must not
// overlap; a null buffer or a count of 0 does nothing.
void NativeInt32ToFloat32_X86(const int32_t* source, float* destination, uint32_t count);

// destination[i] = (source[i] read as a big-endian signed 32-bit value) * 2^-31: for big-endian
// samples with the 24-bit value in the top three bytes. It is not the inverse of
// Float32ToSwapInt24_In_32_X86, whose quadlets hold the value in the low three bytes. Same
// rounding, overlap and null rules as NativeInt32ToFloat32_X86.
void SwapInt24_In_32_ToFloat32_X86(const int32_t* source, float* destination, uint32_t count);
