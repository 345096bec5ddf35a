// The 131 gain steps of the mixer's faders: index 0 is silence (shown "-∞"), 101 is 0 dB (unity),
// 130 is +6 dB; and their linear factors, which the coefficients and meter scales use.
#pragma once

#include <array>

constexpr int kGainSteps = 131;
constexpr int kGainUnity = 101;
constexpr int kGainMax = kGainSteps - 1;

// Gain of each index in dB.
extern const std::array<float, kGainSteps> gainTable;

// 10 ^ (dB / 20) of each index: the quotient in single precision, the power in double precision,
// stored as float (index 0 gives 0.00001, 101 exactly 1.0, 130 about 1.99526).
std::array<float, kGainSteps> makeGainFactors();

// The index limited to 0..130.
constexpr int clampGainIndex(long long index)
{
    return index < 0 ? 0 : index > kGainMax ? kGainMax : static_cast<int>(index);
}
