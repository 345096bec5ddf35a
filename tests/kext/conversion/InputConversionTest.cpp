// NativeInt32ToFloat32_X86, SwapInt24_In_32_ToFloat32_X86 and their scalar forms against the
// plain model, bit for bit, at every destination alignment, with the floats around the
// destination left as they were.
#include "tests/kext/conversion/ConversionModel.h"
#include "kext/conversion/Vorl1394AudioBlitter.h"
#include "kext/conversion/Vorl1394SampleScalar.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

using namespace conversion_model;

using InputConverter = void (*)(const int32_t*, float*, uint32_t);

// Feeds signed 32-bit samples to four converters through one function-pointer table and checks the
// floats they write. A test picks a sample s, encode lays it out in the byte order the
// implementation reads, convert runs, and the result is compared with s / 2^31. The
// big_endian_source flag is the only thing that differs between native and swapped rows, so it
// must match the converter beside it.
struct InputImplementation {
    const char* name;
    InputConverter convert;
    bool big_endian_source;
};

void PrintTo(const InputImplementation& value, std::ostream* os) {
    *os << value.name;
}

const InputImplementation kInputImplementations[] = {
    {"NativeVector", NativeInt32ToFloat32_X86, false},
    {"NativeScalar", vorl_conversion::NativeInt32ToFloat32_Scalar, false},
    {"SwapVector", SwapInt24_In_32_ToFloat32_X86, true},
    {"SwapScalar", vorl_conversion::SwapInt24_In_32_ToFloat32_Scalar, true},
};

// A float pattern the converters never produce from an int32 (a NaN), to spot stray writes.
constexpr uint32_t kGuardBits = 0x7FC0DEADu;

class InputConversion : public testing::TestWithParam<InputImplementation> {
protected:
    // The source quadlet that carries the signed 32-bit value s for this implementation.
    int32_t encode(int32_t s) const {
        // Inverse of decode. The bytes are placed in memory one by one, so the layout does not
        // depend on the host: 256 is 0x00000100 and becomes 00 00 01 00, which a little-endian
        // host would read natively as 65536.
        if (!GetParam().big_endian_source) {
            return s;
        }
        const auto u = static_cast<uint32_t>(s);
        return QuadletOfBytes(static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u));
    }
    int32_t decode(int32_t quadlet) const {
        return GetParam().big_endian_source ? BigEndianValue(quadlet) : quadlet;
    }
};

TEST_P(InputConversion, EdgeSamplesGiveTheirFloats) {
    struct Case {
        const char* what;
        int32_t sample;
        float expected;
    };
    // The expected floats are written out here, not taken from Int32ToFloat, so this also checks
    // the scale of 2^31 apart from the model. 8388607 * 256 is 0x7FFFFF00 and still fits an
    // int32_t; the "lowest bit" row shows that bits 0 to 7 count too.
    const Case cases[] = {
        {"largest 24-bit value", 8388607 * 256, 8388607.0f / 8388608.0f},
        {"smallest 24-bit value", INT32_MIN, -1.0f},
        {"one step", 256, 1.0f / 8388608.0f},
        {"minus one step", -256, -1.0f / 8388608.0f},
        {"half scale", 0x40000000, 0.5f},
        {"zero", 0, 0.0f},
        {"lowest bit", 1, 1.0f / 2147483648.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t count : {1u, 6u}) {
            const std::vector<int32_t> source(count, encode(c.sample));
            // Prefilled with 1.0, which no case expects, so a sample left unwritten fails. A count
            // of 6 is a group of four and two left over.
            std::vector<float> out(count, 1.0f);
            GetParam().convert(source.data(), out.data(), count);
            for (uint32_t i = 0; i < count; ++i) {
                EXPECT_EQ(FloatBits(out[i]), FloatBits(c.expected))
                    << "count " << count << ", sample " << i << ": " << HexFloat(out[i]);
            }
        }
    }
    EXPECT_FLOAT_EQ(8388607.0f / 8388608.0f, 0.99999988f);
}

TEST_P(InputConversion, RandomSamplesMatchTheModelAtEveryAlignment) {
    const uint32_t seed = TestSeed() + 2;
    SCOPED_TRACE(SeedNote(seed));
    SampleSource samples(seed);
    constexpr uint32_t kGuard = 8;
    constexpr uint32_t kMaxCount = 67;
    alignas(64) int32_t source[kMaxCount + 4];
    // The 64-byte alignment and a guard of 8 floats (32 bytes) put dst_offset 0 on a 16-byte
    // boundary and offsets 1 to 3 at 4, 8 and 12 bytes past it. Even at offset 3 with 67 samples,
    // 9 guard floats remain behind the destination.
    alignas(64) float region[kGuard + 4 + kMaxCount + kGuard];
    float guard;
    std::memcpy(&guard, &kGuardBits, 4);

    const uint32_t counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 18, 31, 64, 67};
    for (uint32_t count : counts) {
        for (uint32_t dst_offset = 0; dst_offset < 4; ++dst_offset) {
            for (uint32_t src_offset = 0; src_offset < 4; ++src_offset) {
                for (int trial = 0; trial < 6; ++trial) {
                    // Half the trials hold what the receive engine writes, half any int32.
                    for (uint32_t i = 0; i < count; ++i) {
                        // Samples with a zero low byte convert exactly, while a full int32 may
                        // need rounding: 16777217 lies halfway between two floats and, rounding to
                        // nearest even, gives 16777216 / 2^31 = 0.0078125. The odd trials
                        // therefore catch a converter that rounds differently from the model.
                        source[src_offset + i] = encode(trial % 2 == 0 ? samples.next_input_sample()
                                                                       : samples.next_int32());
                    }
                    std::fill(std::begin(region), std::end(region), guard);
                    float* destination = region + kGuard + dst_offset;
                    GetParam().convert(source + src_offset, destination, count);

                    for (uint32_t i = 0; i < count; ++i) {
                        const int32_t s = decode(source[src_offset + i]);
                        ASSERT_EQ(FloatBits(destination[i]), FloatBits(Int32ToFloat(s)))
                            << "count " << count << ", destination offset " << dst_offset
                            << ", source offset " << src_offset << ", sample " << i << " = " << s;
                    }
                    for (float* f = region; f < std::end(region); ++f) {
                        if (f < destination || f >= destination + count) {
                            // The guard is a NaN, which compares unequal even to itself, so only
                            // its bits can show that it was left alone.
                            ASSERT_EQ(FloatBits(*f), kGuardBits)
                                << "float " << (f - destination) << " outside the destination"
                                << " was written; count " << count << ", destination offset "
                                << dst_offset;
                        }
                    }
                }
            }
        }
    }
}

TEST_P(InputConversion, NullBuffersAndEmptyCallsWriteNothing) {
    // A converted 256 is a small nonzero fraction in either byte order, never 3.0, so a single
    // write would show. The null calls pass a count of 8, so the count alone gives the converter
    // no reason to return.
    const int32_t source[8] = {256, 256, 256, 256, 256, 256, 256, 256};
    float out[8];
    std::fill(std::begin(out), std::end(out), 3.0f);
    GetParam().convert(source, out, 0);
    GetParam().convert(nullptr, out, 8);
    GetParam().convert(source, nullptr, 8);
    for (float f : out) {
        EXPECT_EQ(f, 3.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Implementations, InputConversion, testing::ValuesIn(kInputImplementations),
                         [](const auto& info) { return std::string(info.param.name); });

// The swapped form reads the whole quadlet as a big-endian value: the top byte is part of the
// sample, not a label.
TEST(SwapInt24InputConversion, TopByteIsPartOfTheValue) {
    const int32_t source[1] = {QuadletOfBytes(0x40, 0x12, 0x34, 0x56)};
    float out[1];
    SwapInt24_In_32_ToFloat32_X86(source, out, 1);
    // The top byte contributes 0.5, for a result of about 0.50056; the other three bytes alone
    // would give 1193046 / 2^31, about 0.00056. The value has 31 significant bits, so the cast
    // rounds it to the nearest float.
    EXPECT_EQ(out[0], static_cast<float>(0x40123456 / 2147483648.0));
}

} // namespace
