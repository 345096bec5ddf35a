// The streaming options of the round trip read from JSON: the audio loopback (on by its
// presence, with its delay) and the host packets a receiver loses; malformed values are refused
// naming their field.
#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimStreamOptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>

namespace olbin::sim {
namespace {

using nlohmann::json;

TEST(LoopbackOptions, ReadTheLoopbackAndTheLostPackets) {
    // The second argument is the path that error messages put before a field's name.
    const SimStreamOptions o = SimStreamOptions::from_json(json::parse(R"({
        "loopback": {"delay_frames": 37},
        "receivers": [
            {},
            {"lost_packets": [{"at_us": 6000000}, {"at_us": 7000000, "packets": 3}]}
        ]
    })"),
                                                           "streaming");
    EXPECT_TRUE(o.loopback.enabled);
    EXPECT_EQ(o.loopback.delay_frames, 37u);
    ASSERT_EQ(o.lost_host_packets.size(), 2u);
    // An entry without losses still keeps its place, so the list's index stays the receiver's
    // number.
    EXPECT_TRUE(o.lost_host_packets[0].empty());
    ASSERT_EQ(o.lost_host_packets[1].size(), 2u);
    EXPECT_EQ(o.lost_host_packets[1][0].at_us, 6000000u);
    // A drop that gives no count loses one packet.
    EXPECT_EQ(o.lost_host_packets[1][0].packets, 1u);
    EXPECT_EQ(o.lost_host_packets[1][1].packets, 3u);

    // An empty object is enough to switch the loopback on, with no delay; without the key it stays
    // off.
    const SimStreamOptions plain =
        SimStreamOptions::from_json(json::parse(R"({"loopback": {}})"), "streaming");
    EXPECT_TRUE(plain.loopback.enabled);
    EXPECT_EQ(plain.loopback.delay_frames, 0u);
    EXPECT_FALSE(SimStreamOptions::from_json(json::object(), "streaming").loopback.enabled);
}

// One refused JSON text and the path its error message has to contain.
struct BadOptions {
    const char* text;
    const char* field;
};

void PrintTo(const BadOptions& b, std::ostream* out) {
    *out << b.text;
}

class LoopbackOptionsRefused : public testing::TestWithParam<BadOptions> {};

// Only SimDescriptionError is caught, so any other exception fails the test. The path is looked
// for as a substring: "streaming.loopback" would also match a message naming
// "streaming.loopback.delay_frames".
TEST_P(LoopbackOptionsRefused, NamingTheField) {
    try {
        SimStreamOptions::from_json(json::parse(GetParam().text), "streaming");
        FAIL() << "accepted";
    } catch (const SimDescriptionError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().field), std::string::npos) << e.what();
    }
}

// A bad value is named by its own path, and so is the missing at_us, which has no default. An
// unknown key, such as "delay" or "lost", is expected under the path of the object holding it.
INSTANTIATE_TEST_SUITE_P(
    Values, LoopbackOptionsRefused,
    testing::Values(
        BadOptions{R"({"loopback": {"delay_frames": 65537}})", "streaming.loopback.delay_frames"},
        BadOptions{R"({"loopback": {"delay_frames": -1}})", "streaming.loopback.delay_frames"},
        BadOptions{R"({"loopback": {"delay": 3}})", "streaming.loopback"},
        BadOptions{R"({"loopback": true})", "streaming.loopback"},
        BadOptions{R"({"receivers": {}})", "streaming.receivers"},
        BadOptions{R"({"receivers": [{"lost_packets": [{"packets": 1}]}]})",
                   "streaming.receivers[0].lost_packets[0].at_us"},
        BadOptions{R"({"receivers": [{"lost_packets": [{"at_us": 1, "packets": 0}]}]})",
                   "streaming.receivers[0].lost_packets[0].packets"},
        BadOptions{R"({"receivers": [{"lost": []}]})", "streaming.receivers[0]"}));

// Options filled in by code never pass through from_json, so validate() has to refuse bad values
// itself.
TEST(LoopbackOptions, ValidateRefusesWhatCodeCanBuild) {
    SimStreamOptions o;
    o.loopback = {true, 70000};
    EXPECT_THROW(o.validate(), SimDescriptionError);
    // A delay of 10 replaces the refused 70000, so the second throw can only come from the drop of
    // zero packets.
    o.loopback = {true, 10};
    o.lost_host_packets = {{SimPacketDrop{5, 0}}};
    EXPECT_THROW(o.validate(), SimDescriptionError);
}

} // namespace
} // namespace olbin::sim
