// How the engine reads the controls' command strings, including text no control sends.
#include "mixer/MixerCommand.h"
#include "tests/mixer/CaseName.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* name;
    const char* message;
    const char* word;
    int32_t mixer, channel, value;
};

const ParseCase kParseCases[] = {
    {"channel command", "gain:03+07=95", "gain", 3, 7, 95},
    {"master command", "master_gain:01+00=130", "master_gain", 1, 0, 130},
    {"negative pan", "pan:00+04=-50", "pan", 0, 4, -50},
    // "reset" has no "+": the channel comes from the first two characters, which are no digits;
    // the value from the whole message, which starts with no number.
    {"reset", "reset:12", "reset", 12, 0, 0},
    {"without colon", "gain", "gain", 0, 0, 0},
    {"without colon, digits first", "12gain", "12gain", 12, 12, 12},
    {"without plus", "gain:03=5", "gain", 3, 0, 5},
    {"without equals", "gain:03+07", "gain", 3, 7, 0},
    {"only a negative number", "-5", "-5", -5, -5, -5},
    {"leading blank", " 7x", " 7x", 7, 7, 7},
    {"empty", "", "", 0, 0, 0},
    {"value after the last equals", "gain:01+02=3=4", "gain", 1, 2, 4},
    {"one digit mixer", "gain:5+1=9", "gain", 5, 1, 9},
    {"twenty digits saturate", "gain:00+00=12345678901234567890", "gain", 0, 0, 2147483647},
    {"twenty negative digits saturate", "pan:00+00=-12345678901234567890", "pan", 0, 0,
     -2147483647 - 1},
    {"word is case-sensitive text", "Gain:00+01=50", "Gain", 0, 1, 50},
};

class MixerCommandParse : public testing::TestWithParam<ParseCase> {};

TEST_P(MixerCommandParse, ReadsWordMixerChannelAndValue)
{
    const ParseCase& c = GetParam();
    const MixerCommand cmd = MixerCommand::parse(juce::String::fromUTF8(c.message));
    EXPECT_EQ(cmd.word, juce::String(c.word));
    EXPECT_EQ(cmd.mixer, c.mixer);
    EXPECT_EQ(cmd.channel, c.channel);
    EXPECT_EQ(cmd.value, c.value);
}

INSTANTIATE_TEST_SUITE_P(Messages, MixerCommandParse, testing::ValuesIn(kParseCases),
                         CaseName());

}  // namespace
