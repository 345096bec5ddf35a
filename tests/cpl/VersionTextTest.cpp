// The info page's version words.
#include "bus/VersionText.h"

#include <gtest/gtest.h>

namespace
{
// Pairs a packed 32-bit version word with the exact text versionWordText must return, and the
// parameterised test compares the two for each table row.
struct VersionCase
{
    juce::uint32 word;
    const char* text;
};

class VersionTextTest : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(VersionTextTest, FourNumbersThenTheFlagWords)
{
    EXPECT_EQ(versionWordText(GetParam().word), GetParam().text);
}

// In 0xA4219F13 the low five bits of the top byte give 4, the next two hex digits 2 and 1, and
// 0x9F13 is 40723.
const VersionCase versionCases[] = {
    {0xA4219F13u, "4.2.1.40723 beta"},
    {0x84219F13u, "4.2.1.40723"},                    // bit 31 only
    {0x64219F13u, "4.2.1.40723 local beta instrumented"}, // bits 29 and 30, bit 31 clear
    {0xC4219F13u, "4.2.1.40723 instrumented"},       // bit 30
    {0x04219F13u, "4.2.1.40723 local"},
    {0x9FFFFFFFu, "31.15.15.65535"},
};

INSTANTIATE_TEST_SUITE_P(Table, VersionTextTest, ::testing::ValuesIn(versionCases));

TEST(VersionTextTest, NoBusText)
{
    EXPECT_STREQ(noBusVersionText, "- unknown -  no devices found.");
}
} // namespace
