/*
 * Checks the 32-bit version word in both directions: numbers and flags packed into a word and read
 * back, and a word turned into text. The text is checked at compile time, in a buffer that is
 * large enough, in buffers too small for it, and with no buffer at all. The formatter returns the
 * length of the full text in each of these cases, whatever was actually written.
 */
#include "shared/version_text.h"
#include "shared/version_word.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace pelm::vorl {
namespace {

constexpr std::array<char, kVersionTextBytes> text_of(uint32_t word) {
    // The braces zero the array. Without them, unwritten characters would be indeterminate and
    // returning the array would not be a constant expression.
    std::array<char, kVersionTextBytes> text{};
    format_version_word(word, text.data(), text.size());
    return text;
}

// A comparison usable in a static_assert, where std::strcmp is not. It walks to the end of
// expected and then requires text to end there too, so "4.2.1" does not match "4.2.1.40723".
constexpr bool same_text(const std::array<char, kVersionTextBytes>& text, const char* expected) {
    size_t i = 0;
    for (; expected[i] != '\0'; ++i) {
        if (text[i] != expected[i]) {
            return false;
        }
    }
    return text[i] == '\0';
}

// The driver formats its version at compile time as well as at run time.
static_assert(same_text(text_of(kDriverVersionWord), "4.2.1.40723 beta"));

struct TextCase {
    uint32_t word;
    const char* text;
};

class VersionWordText : public testing::TestWithParam<TextCase> {};

TEST_P(VersionWordText, FormatsNumbersThenFlagsInFixedOrder) {
    const TextCase& c = GetParam();
    char buffer[kVersionTextBytes];
    const size_t length = format_version_word(c.word, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(length, std::strlen(c.text));
    EXPECT_EQ(version_text(c.word), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Words, VersionWordText,
    testing::Values(TextCase{0xA4219F13, "4.2.1.40723 beta"}, TextCase{0x00000000, "0.0.0.0 local"},
                    TextCase{0x80000000, "0.0.0.0"}, TextCase{0xA0000000, "0.0.0.0 beta"},
                    TextCase{0xC1000B00, "1.0.0.2816 instrumented"},
                    TextCase{0x01000B00, "1.0.0.2816 local"}, TextCase{0x8109000A, "1.0.9.10"},
                    TextCase{0x60000000, "0.0.0.0 local beta instrumented"},
                    TextCase{0xE0000000, "0.0.0.0 beta instrumented"},
                    // The longest text there is: it must fit kVersionTextBytes exactly.
                    TextCase{0x7FFFFFFF, "31.15.15.65535 local beta instrumented"},
                    TextCase{0xFFFFFFFF, "31.15.15.65535 beta instrumented"}));

struct CutCase {
    size_t size;
    const char* text;
};

class VersionWordCut : public testing::TestWithParam<CutCase> {};

// The full text has 16 characters and needs 17 bytes with its terminator. Size 16 therefore loses
// the last letter, and size 6 holds "4.2.1" and the terminator.
TEST_P(VersionWordCut, SmallBufferIsCutTerminatedAndNotOverrun) {
    const CutCase& c = GetParam();
    // Larger than the largest size tried, 17, so a write past c.size still lands inside the array,
    // where the loop below finds it.
    std::array<char, 32> buffer;
    buffer.fill('X');
    const size_t length = format_version_word(kDriverVersionWord, buffer.data(), c.size);
    EXPECT_EQ(length, std::strlen("4.2.1.40723 beta"));
    // At size 0 not even a terminator is written, so the buffer holds no string to compare, and
    // c.text is null.
    if (c.size != 0) {
        EXPECT_STREQ(buffer.data(), c.text);
    }
    for (size_t i = c.size; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], 'X') << "byte " << i << " written beyond the buffer size";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, VersionWordCut,
                         testing::Values(CutCase{0, nullptr}, CutCase{1, ""}, CutCase{6, "4.2.1"},
                                         CutCase{16, "4.2.1.40723 bet"},
                                         CutCase{17, "4.2.1.40723 beta"}));

// A caller can measure first and then provide the returned length plus one: 13 characters here, so
// 14 bytes.
TEST(VersionWord, NullBufferOfSizeZeroOnlyMeasures) {
    EXPECT_EQ(format_version_word(0x00000000, nullptr, 0), std::strlen("0.0.0.0 local"));
}

struct PackCase {
    // flags holds bits already in their place in the word: release and beta together are
    // 0xA0000000, not a small number to be shifted.
    uint32_t major, minor, sub, build, flags;
    uint32_t word;
};

class VersionWordPacking : public testing::TestWithParam<PackCase> {};

// The expected values are masked to the width of their field, since packing drops the higher bits:
// 33, 17, 18 and 65539 come back as 1, 1, 2 and 3.
TEST_P(VersionWordPacking, PacksAndUnpacksEveryField) {
    const PackCase& c = GetParam();
    EXPECT_EQ(make_version_word(c.major, c.minor, c.sub, c.build, c.flags), c.word);
    EXPECT_EQ(version_major(c.word), c.major & 0x1F);
    EXPECT_EQ(version_minor(c.word), c.minor & 0xF);
    EXPECT_EQ(version_sub(c.word), c.sub & 0xF);
    EXPECT_EQ(version_build(c.word), c.build & 0xFFFF);
    EXPECT_EQ(version_is_local(c.word), (c.flags & kVersionReleaseBit) == 0);
    EXPECT_EQ(version_is_beta(c.word), (c.flags & kVersionBetaBit) != 0);
    EXPECT_EQ(version_is_instrumented(c.word), (c.flags & kVersionInstrumentedBit) != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, VersionWordPacking,
    testing::Values(PackCase{4, 2, 1, 40723, kVersionReleaseBit | kVersionBetaBit, 0xA4219F13},
                    PackCase{0, 0, 0, 0, 0, 0x00000000}, PackCase{31, 15, 15, 65535, 0, 0x1FFFFFFF},
                    PackCase{1, 0, 11, 0, kVersionReleaseBit | kVersionInstrumentedBit, 0xC10B0000},
                    // Numbers wider than their field are cut, not carried into the next field
                    // or the flag bits.
                    PackCase{32, 16, 16, 65536, 0, 0x00000000},
                    PackCase{33, 17, 18, 65539, 0, 0x01120003},
                    // Bits other than the three flags are not taken from flag_bits.
                    PackCase{0, 0, 0, 0, 0x1FFFFFFF, 0x00000000}));

} // namespace
} // namespace pelm::vorl
