// performFormatChange: a stream's format must keep its driver stream's channel count; a new
// rate becomes the requested one only when it is on the rate table and supported, and every
// new rate asks for a restart.
#include "kext/OlbinFirewireAudioStream.h"
#include "kext/VorlUtils.h"
#include "tests/kext/audio/DriverEngineFixture.h"

#include <gtest/gtest.h>

namespace audio_test {
namespace {

using pelm::vorl::BUS_NOTIFICATION_CONFIG;
using pelm::vorl::BUS_NOTIFICATION_DEVICE;

// Only the channel count varies. The rest is fixed at mixable 24-bit signed linear PCM, so a
// refusal in these tests can only come from the channel count.
IOAudioStreamFormat FormatOf(uint32_t channels) {
    return IOAudioStreamFormat{channels,
                               kIOAudioStreamSampleFormatLinearPCM,
                               kIOAudioStreamNumericRepresentationSignedInt,
                               24,
                               24,
                               0,
                               0,
                               1,
                               0};
}

// The output flag picks which driver stream is asked: the second send stream with 2 channels, or
// the only receive stream with 18. Those two counts are the only ones the cases expect to be
// accepted.
struct ChannelCase {
    const char* name;
    bool output;
    uint32_t channels;
    IOReturn expected;
};

class FormatChannels : public ::testing::TestWithParam<ChannelCase> {};

// Two send streams of different widths are set up so that the lookup itself is tested. OutputOther
// asks the 2-channel stream for 16 channels, which is the width of the send stream before it, so a
// check against the wrong index would accept it.
TEST_P(FormatChannels, OnlyTheDriverStreamsChannelCountIsAccepted) {
    DriverEngineFixture f;
    f.add_recv_stream(StreamShape{18});
    f.add_send_stream(StreamShape{16, 1});
    f.add_send_stream(StreamShape{2});
    f.create_streams();
    const ChannelCase& c = GetParam();
    OlbinFirewireAudioStream* stream =
        c.output ? f.engine().output_streams[1] : f.engine().input_streams[0];
    ASSERT_NE(stream, nullptr);
    const IOAudioStreamFormat format = FormatOf(c.channels);
    // With a null rate the call is about the format alone, so the channel count decides the
    // result.
    EXPECT_EQ(f.engine().performFormatChange(stream, &format, nullptr), c.expected);
    // A rate alongside skips the channel check: that request is about the rate.
    const IOAudioSampleRate rate{48000, 0};
    // This holds for the mismatching cases too: 16 channels on the 2-channel stream is refused
    // above and succeeds here, with the same stream and format.
    EXPECT_EQ(f.engine().performFormatChange(stream, &format, &rate), kIOReturnSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatChannels,
    ::testing::Values(ChannelCase{"OutputSame", true, 2, kIOReturnSuccess},
                      ChannelCase{"OutputOther", true, 16, kIOReturnBadArgument},
                      ChannelCase{"InputSame", false, 18, kIOReturnSuccess},
                      ChannelCase{"InputOther", false, 8, kIOReturnBadArgument}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream is a plain IOAudioStream attached to neither of the engine's stream arrays. Its 6
// channels match no driver stream, yet the change succeeds because there is nothing to compare
// them with.
TEST(FormatChannels, StreamsOfTheFamilyTheDriverDoesNotKnowAreNotChecked) {
    DriverEngineFixture f;
    f.add_send_stream(StreamShape{2});
    f.create_streams();
    auto* stranger = new IOAudioStream;
    stranger->initWithAudioEngine(&f.engine(), kIOAudioStreamDirectionOutput, 1);
    const IOAudioStreamFormat format = FormatOf(6);
    EXPECT_EQ(f.engine().performFormatChange(stranger, &format, nullptr), kIOReturnSuccess);
    // The test created this object with new and so holds a reference of its own, which it has to
    // give back.
    stranger->release();
}

// clock_caps has one bit per rate index. 0x16 sets bits 1, 2 and 4, so 48 kHz (index 2) and 96 kHz
// (index 4) are supported while 88.2 kHz (index 3) is not. The flags applied and restart are
// separate because a refused rate still asks for a restart without becoming the requested one.
struct RateCase {
    const char* name;
    uint32_t clock_caps;
    IOAudioSampleRate rate;
    bool applied;
    bool restart;
};

class FormatRates : public ::testing::TestWithParam<RateCase> {};

// The call reports success in every case, refused rates included, so the outcome has to be read
// from the manager's state. Stream and format are null because only the rate matters here.
TEST_P(FormatRates, ApplyOnlyRatesOnTheTableAndInTheMask) {
    DriverEngineFixture f;
    const RateCase& c = GetParam();
    f.manager().clock_caps = c.clock_caps;
    // The counter is compared by difference, so requests made while the fixture was being set up
    // do not count.
    const uint32_t requests = f.manager().restart_requests;
    f.bus_client().events.clear();
    EXPECT_EQ(f.engine().performFormatChange(nullptr, nullptr, &c.rate), kIOReturnSuccess);
    // A refused rate leaves the earlier request in place: 48000 with its table index 2.
    EXPECT_EQ(f.manager().requested_rate, c.applied ? c.rate.whole : 48000u);
    EXPECT_EQ(f.manager().requested_clock, c.applied ? SampleRateToIndex(c.rate.whole) : 2u);
    // Only an applied rate takes the interface out of its ready state. A refused one leaves it
    // ready even though a restart is requested.
    EXPECT_EQ(f.manager().InterfaceReady(), c.applied ? 0u : 1u);
    const std::vector<uint32_t> sent =
        c.applied ? std::vector<uint32_t>{BUS_NOTIFICATION_DEVICE, BUS_NOTIFICATION_CONFIG}
                  : std::vector<uint32_t>{};
    // The vectors are compared element by element, so the order counts as well: the device
    // notification comes before the configuration one, and a refused rate sends neither.
    EXPECT_EQ(f.bus_client().events, sent);
    EXPECT_EQ(f.manager().restart_requests - requests, c.restart ? 1u : 0u);
    EXPECT_EQ(f.manager().poke_daemon, c.restart ? 1 : 0);
    // The current settings wait for the restart.
    EXPECT_EQ(f.manager().current_rate, 48000u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatRates,
    ::testing::Values(
        RateCase{"Supported", 0x16, {96000, 0}, true, true},
        RateCase{"NotInTheMask", 0x16, {88200, 0}, false, true},
        // 50 kHz maps to the table's fallback index 6 (192 kHz); supported or not,
        // it is no rate of the table.
        RateCase{"OffTheTableWithTheFallbackIndexSupported", 0x7F, {50000, 0}, false, true},
        RateCase{"AFractionIsOffTheTable", 0x7F, {96000, 1}, false, true},
        RateCase{"TheRequestedRateChangesNothing", 0x7F, {48000, 0}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace audio_test
