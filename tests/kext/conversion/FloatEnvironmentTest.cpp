// The converters leave the floating-point environment as they found it, and their results do
// not depend on it: each rounding mode, and flush-to-zero with denormals-are-zero as audio
// threads often run, gives the model's values (for the input conversion: every 24-bit sample,
// which converts exactly).
#include "tests/kext/conversion/ConversionModel.h"
#include "kext/conversion/Vorl1394AudioBlitter.h"
#include "kext/conversion/Vorl1394AudioClip.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

using namespace conversion_model;

// Runs the converters under five floating-point settings and compares each result with a model
// value computed under the same setting. Each row of kEnvironments becomes one test parameter:
// FloatEnvironment installs it, CurrentFloatControls records it, and the record is compared again
// after each converter call. The record has to be taken after the install, or it would hold the
// previous settings. An ASSERT that leaves the test early still runs the FloatEnvironment
// destructor, so the next test starts from the old environment.
struct Environment {
    const char* name;
    int rounding;
    // ORed into MXCSR when SSE2 is present and ignored otherwise; there the UpwardFlushToZero row
    // tests the same thing as Upward.
    uint32_t mxcsr_flush_bits; // FTZ 0x8000, DAZ 0x0040
};

void PrintTo(const Environment& value, std::ostream* os) {
    *os << value.name;
}

const Environment kEnvironments[] = {
    {"ToNearest", FE_TONEAREST, 0},
    {"Downward", FE_DOWNWARD, 0},
    {"Upward", FE_UPWARD, 0},
    {"TowardZero", FE_TOWARDZERO, 0},
    {"UpwardFlushToZero", FE_UPWARD, 0x8040},
};

class FloatEnvironmentUse : public testing::TestWithParam<Environment> {};

TEST_P(FloatEnvironmentUse, OutputConversionNeitherUsesNorChangesIt) {
    const uint32_t seed = TestSeed() + 3;
    SCOPED_TRACE(SeedNote(seed));
    SampleSource samples(seed);
    FloatEnvironment environment(GetParam().rounding, GetParam().mxcsr_flush_bits);
    const FloatControls before = CurrentFloatControls();

    // Counts 1 and 3 take the truncating path, 4 and up the rounding path; 5 and 18 leave one and
    // two samples over after groups of four.
    for (uint32_t count : {1u, 3u, 4u, 5u, 18u, 64u}) {
        for (int trial = 0; trial < 50; ++trial) {
            std::vector<float> source(count);
            for (float& x : source) {
                x = samples.next();
            }
            std::vector<int32_t> out(count);
            Float32ToSwapInt24_In_32_X86(source.data(), out.data(), count);
            ASSERT_EQ(CurrentFloatControls(), before) << "count " << count;
            for (uint32_t i = 0; i < count; ++i) {
                const int32_t expected =
                    count >= 4 ? RoundedInt24(source[i]) : TruncatedInt24(source[i]);
                ASSERT_EQ(BytesAt(&out[i]), WireBytes(expected))
                    << "count " << count << ", sample " << i << " = " << HexFloat(source[i]);
            }
        }
    }
}

TEST_P(FloatEnvironmentUse, InputConversionsNeitherUseNorChangeIt) {
    const uint32_t seed = TestSeed() + 4;
    SCOPED_TRACE(SeedNote(seed));
    SampleSource samples(seed);
    FloatEnvironment environment(GetParam().rounding, GetParam().mxcsr_flush_bits);
    const FloatControls before = CurrentFloatControls();

    for (uint32_t count : {1u, 3u, 4u, 5u, 18u, 64u}) {
        std::vector<int32_t> native(count);
        std::vector<int32_t> swapped(count);
        std::vector<float> expected(count);
        for (uint32_t i = 0; i < count; ++i) {
            native[i] = samples.next_input_sample();
            const auto u = static_cast<uint32_t>(native[i]);
            swapped[i] =
                QuadletOfBytes(static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                               static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u));
            // The shift drops the zero low byte and leaves at most 24 significant bits, so neither
            // the cast nor the division by 2^23 rounds: 0x40000000 >> 8 is 4194304, giving 0.5.
            // The smallest nonzero magnitude is 2^-23, far above the subnormals, so the flush bits
            // cannot change it either.
            expected[i] = static_cast<float>(native[i] >> 8) / 8388608.0f; // exact in any mode
        }
        std::vector<float> out(count);
        NativeInt32ToFloat32_X86(native.data(), out.data(), count);
        ASSERT_EQ(CurrentFloatControls(), before) << "native, count " << count;
        for (uint32_t i = 0; i < count; ++i) {
            // Bits are compared because == would accept -0.0 for 0.0, and a sum that cancels to
            // zero gives -0.0 when rounding downward.
            ASSERT_EQ(FloatBits(out[i]), FloatBits(expected[i])) << "native, sample " << i;
        }
        SwapInt24_In_32_ToFloat32_X86(swapped.data(), out.data(), count);
        ASSERT_EQ(CurrentFloatControls(), before) << "swapped, count " << count;
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(FloatBits(out[i]), FloatBits(expected[i])) << "swapped, sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Environments, FloatEnvironmentUse, testing::ValuesIn(kEnvironments),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
