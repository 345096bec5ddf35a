// Output conversion: the engine's Float32 mix samples into the bus's 24-bit audio quadlets.
//
// Called from the audio I/O context by the engine's clipOutputSamples, once per frame with the
// stream's channel count, straight into a send stream's data-packet payload. No allocation, no
// lock, no change of the floating-point environment.
#pragma once

#include <cstdint>

// Writes count bus audio quadlets: destination[i] is the 24-bit value of source[i] sign-extended
// to 32 bits and stored big-endian, so its first wire byte is 0x00 or 0xFF (the sample's sign in
// place of the AM824 label). Full scale +/-1.0 maps to x * 2^23, clamped to -8388608 .. 8388607.
//
// Calls of four or more samples round half up (floor of x * 2^23 + 0.5); calls of one to three
// samples truncate toward zero. So a stereo stream, converted one frame per call, truncates every
// sample, and wider streams round. NaN converts to 0 and +/-Inf clamp, and the result never
// depends on the caller's rounding mode, which is left as it was.
//
// Writes exactly destination[0 .. count-1]: the quadlet after the last one (a data block's MIDI
// quadlet) is never touched. Source and destination must not overlap; a null buffer or a count
// of 0 does nothing.
void Float32ToSwapInt24_In_32_X86(const float* source, int32_t* destination, uint32_t count);
