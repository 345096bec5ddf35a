// Float32ToSwapInt24_In_32_X86 and its scalar form against the plain model: the rounding and
// truncating paths, the sign byte in the label position, clamping, NaN and infinities, every
// destination alignment, and never a write past the last quadlet.
#include "tests/kext/conversion/ConversionModel.h"
#include "kext/conversion/Vorl1394AudioClip.h"
#include "kext/conversion/Vorl1394SampleScalar.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

using namespace conversion_model;

using OutputConverter = void (*)(const float*, int32_t*, uint32_t);

// Passes Float32 samples to the vector and scalar converters and compares the quadlets they write
// byte by byte. Both rows of the table face the same expectations, including the switch from
// truncating to rounding at four samples, so the scalar form must follow the length of the call
// too. Expected bytes come from ModelValue and WireBytes for random input and from literal tables
// for edge values. The random and payload tests also surround the output with known quadlets and
// check those after the calls.
struct OutputImplementation {
    const char* name;
    OutputConverter convert;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OutputImplementation.
void PrintTo(const OutputImplementation& value, std::ostream* os) {
    *os << value.name;
}

const OutputImplementation kOutputImplementations[] = {
    {"Vector", Float32ToSwapInt24_In_32_X86},
    {"Scalar", vorl_conversion::Float32ToSwapInt24_In_32_Scalar},
};

// The MIDI quadlet without data: what lies after the audio quadlets of a data block.
const int32_t kMidiNoData = QuadletOfBytes(0x80, 0x00, 0x00, 0x00);

// The length of the whole call picks the path, not the position of a sample in it: 1.5 steps gives
// 2 in a call of four and 1 in a call of three. Callers must pass the same count they gave the
// converter.
int32_t ModelValue(float x, uint32_t count) {
    return count >= 4 ? RoundedInt24(x) : TruncatedInt24(x);
}

class OutputConversion : public testing::TestWithParam<OutputImplementation> {};

struct EdgeCase {
    const char* what;
    float input;
    int32_t rounded;   // in a call of four or more samples
    int32_t truncated; // in a call of one to three samples
};

TEST_P(OutputConversion, EdgeValuesGiveTheirQuadlets) {
    // Rounding is floor(v + 0.5), so halves go up, not away from zero: -0.5 steps gives 0, and
    // -1.7 gives floor(-1.2) = -2 where truncation gives -1. Just below half a step, a
    // single-precision sum would round 0.49999997 + 0.5 to 1.0 and yield 1 instead of 0. The last
    // float below full scale is 8388607.5 steps, which rounds to 8388608 and needs the clamp to
    // reach 8388607.
    const EdgeCase cases[] = {
        {"full scale", 1.0f, 8388607, 8388607},
        {"negative full scale", -1.0f, -8388608, -8388608},
        {"twice full scale clamps", 2.0f, 8388607, 8388607},
        {"below negative full scale clamps", -1.5f, -8388608, -8388608},
        {"half a step", 0.5f / 8388608.0f, 1, 0},
        {"just below half a step", std::nextafter(0.5f, 0.0f) / 8388608.0f, 0, 0},
        {"minus half a step rounds up", -0.5f / 8388608.0f, 0, 0},
        {"-1.7 steps", -1.7f / 8388608.0f, -2, -1},
        {"-2.7 steps", -2.7f / 8388608.0f, -3, -2},
        {"1.5 steps", 1.5f / 8388608.0f, 2, 1},
        {"last float below full scale", 0.99999994f, 8388607, 8388607},
        {"large half step", 4194304.5f / 8388608.0f, 4194305, 4194304},
        {"zero", 0.0f, 0, 0},
        {"negative zero", -0.0f, 0, 0},
        {"NaN", NAN, 0, 0},
        {"negative NaN", -NAN, 0, 0},
        {"+Inf clamps", INFINITY, 8388607, 8388607},
        {"-Inf clamps", -INFINITY, -8388608, -8388608},
        {"largest float clamps", 3.4028235e38f, 8388607, 8388607},
        {"smallest subnormal", 1.4e-45f, 0, 0},
        {"negative subnormal", -1.4e-45f, 0, 0},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Five samples: the remainder converts some of them a second time.
        const std::vector<float> five(5, c.input);
        std::vector<int32_t> out(5, 0);
        GetParam().convert(five.data(), out.data(), 5);
        for (uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(BytesAt(&out[i]), WireBytes(c.rounded)) << "sample " << i;
        }
        int32_t single = 0;
        // A call of one sample takes the truncating path, so the same input is now held to the
        // other column.
        GetParam().convert(&c.input, &single, 1);
        EXPECT_EQ(BytesAt(&single), WireBytes(c.truncated));
    }
}

TEST_P(OutputConversion, FullScaleBytesAreSignThenBigEndianValue) {
    // The expected bytes are literals, so this checks the layout without relying on WireBytes. For
    // -0.5 the value is -4194304, or 0xFFC00000 in two's complement: sign byte FF, then C0 00 00.
    const float input[4] = {1.0f, -1.0f, 0.5f, -0.5f};
    int32_t out[4];
    GetParam().convert(input, out, 4);
    EXPECT_EQ(BytesAt(&out[0]), (std::array<uint8_t, 4>{0x00, 0x7F, 0xFF, 0xFF}));
    EXPECT_EQ(BytesAt(&out[1]), (std::array<uint8_t, 4>{0xFF, 0x80, 0x00, 0x00}));
    EXPECT_EQ(BytesAt(&out[2]), (std::array<uint8_t, 4>{0x00, 0x40, 0x00, 0x00}));
    EXPECT_EQ(BytesAt(&out[3]), (std::array<uint8_t, 4>{0xFF, 0xC0, 0x00, 0x00}));
}

// Every count from 1 to 9 (both paths and every remainder) and some longer runs, at each of the
// four 16-byte alignments of destination and source. Quadlets around the destination hold MIDI
// quadlets, which must come back unchanged.
TEST_P(OutputConversion, RandomSamplesMatchTheModelAtEveryAlignment) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE(SeedNote(seed));
    SampleSource samples(seed);
    constexpr uint32_t kGuard = 8;
    constexpr uint32_t kMaxCount = 67;
    alignas(64) float source[kMaxCount + 4];
    // Eight guard quadlets are 32 bytes, so dst_offset 0 is 16-byte aligned and the other offsets
    // are 4, 8 and 12 bytes off. At least eight quadlets stay free on both sides, enough to catch
    // a tail stored as a full group of four: at count 5 that would spill three quadlets past the
    // end.
    alignas(64) int32_t region[kGuard + 4 + kMaxCount + kGuard];

    const uint32_t counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 18, 31, 64, 67};
    for (uint32_t count : counts) {
        for (uint32_t dst_offset = 0; dst_offset < 4; ++dst_offset) {
            for (uint32_t src_offset = 0; src_offset < 4; ++src_offset) {
                for (int trial = 0; trial < 6; ++trial) {
                    for (uint32_t i = 0; i < count; ++i) {
                        source[src_offset + i] = samples.next();
                    }
                    // Refilled for each trial, because the previous call left converted samples
                    // where this one may have guards.
                    std::fill(std::begin(region), std::end(region), kMidiNoData);
                    int32_t* destination = region + kGuard + dst_offset;
                    GetParam().convert(source + src_offset, destination, count);

                    for (uint32_t i = 0; i < count; ++i) {
                        const float x = source[src_offset + i];
                        ASSERT_EQ(BytesAt(&destination[i]), WireBytes(ModelValue(x, count)))
                            << "count " << count << ", destination offset " << dst_offset
                            << ", source offset " << src_offset << ", sample " << i << " = "
                            << HexFloat(x);
                    }
                    for (int32_t* q = region; q < std::end(region); ++q) {
                        if (q < destination || q >= destination + count) {
                            // The printed index is relative to the destination: -1 is the quadlet
                            // just before it, and count is the first one past its end.
                            ASSERT_EQ(*q, kMidiNoData)
                                << "quadlet " << (q - destination) << " outside the destination"
                                << " was written; count " << count << ", destination offset "
                                << dst_offset;
                        }
                    }
                }
            }
        }
    }
}

// The engine's use: one call per frame into a data-packet payload whose blocks hold the
// channels' audio quadlets followed by a MIDI quadlet, after the 8-byte CIP header.
TEST_P(OutputConversion, FramesIntoAPayloadLeaveHeaderAndMidiQuadletsAlone) {
    const uint32_t seed = TestSeed() + 1;
    SCOPED_TRACE(SeedNote(seed));
    SampleSource samples(seed);
    constexpr uint32_t kFrames = 8;
    const uint32_t channel_counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 18, 64};
    for (uint32_t channels : channel_counts) {
        SCOPED_TRACE("channels " + std::to_string(channels));
        // Stride of a data block in quadlets: the audio channels plus one MIDI quadlet. With 2
        // channels it is 3, so after the two header quadlets frame 1 has audio at indices 5 and 6
        // and MIDI at 7.
        const uint32_t dbs = channels + 1;
        std::vector<float> mix(kFrames * channels);
        for (float& x : mix) {
            x = samples.next();
        }
        // Payloads start 16-byte aligned, as DCL buffers do.
        struct alignas(16) Quadlet {
            int32_t value;
        };
        std::vector<Quadlet> storage(2 + kFrames * dbs + 4);
        int32_t* payload = &storage[0].value;
        const int32_t header[2] = {QuadletOfBytes(0x00, 0x13, 0x00, 0x10),
                                   QuadletOfBytes(0x90, 0x02, 0x12, 0x34)};
        payload[0] = header[0];
        payload[1] = header[1];
        for (uint32_t f = 0; f < kFrames; ++f) {
            for (uint32_t c = 0; c < channels; ++c) {
                // A converted sample starts with 00 or FF, so a slot still holding DE was skipped
                // and cannot match.
                payload[2 + f * dbs + c] = QuadletOfBytes(0xDE, 0xAD, 0xBE, 0xEF);
            }
            // The frame number in the second byte makes each MIDI quadlet distinct, so one copied
            // from another frame is noticed as well.
            payload[2 + f * dbs + channels] = QuadletOfBytes(0x81, static_cast<uint8_t>(f), 0, 0);
        }

        for (uint32_t f = 0; f < kFrames; ++f) {
            // The header puts frame 0 at byte 8 and frame f at 8 + 4 * f * dbs, so the destination
            // alignment can change from frame to frame: with dbs 3, frame 1 starts at byte 20, 4
            // past a 16-byte boundary. The quadlet right after the audio is MIDI, so a write one
            // too far damages it, and no later call repairs it.
            GetParam().convert(mix.data() + f * channels, payload + 2 + f * dbs, channels);
        }

        EXPECT_EQ(payload[0], header[0]);
        EXPECT_EQ(payload[1], header[1]);
        for (uint32_t f = 0; f < kFrames; ++f) {
            for (uint32_t c = 0; c < channels; ++c) {
                const float x = mix[f * channels + c];
                // Each call converts one frame, so channels is the count that picks the path: with
                // 3 channels all 24 samples are truncated.
                ASSERT_EQ(BytesAt(&payload[2 + f * dbs + c]), WireBytes(ModelValue(x, channels)))
                    << "frame " << f << ", channel " << c << " = " << HexFloat(x);
            }
            ASSERT_EQ(payload[2 + f * dbs + channels],
                      QuadletOfBytes(0x81, static_cast<uint8_t>(f), 0, 0))
                << "MIDI quadlet of frame " << f;
        }
    }
}

TEST_P(OutputConversion, NullBuffersAndEmptyCallsWriteNothing) {
    // 0.25 would be stored as 00 20 00 00, which differs from the prefilled 80 00 00 00, so any
    // write shows.
    const float source[8] = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
    int32_t out[8];
    std::fill(std::begin(out), std::end(out), kMidiNoData);
    GetParam().convert(source, out, 0);
    GetParam().convert(nullptr, out, 8);
    GetParam().convert(source, nullptr, 8);
    for (int32_t q : out) {
        EXPECT_EQ(q, kMidiNoData);
    }
}

// Each TEST_P above runs once per table row, so a converter added to kOutputImplementations gets
// the whole set. GoogleTest needs these names to be unique and limited to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Implementations, OutputConversion,
                         testing::ValuesIn(kOutputImplementations),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
