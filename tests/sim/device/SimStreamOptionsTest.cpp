// The streaming options record read from JSON: every field lands where it belongs, defaults
// fill what is left out, and each malformed value is refused naming its field.
#include "sim/device/SimStreamOptions.h"

#include "sim/device/SimDescriptionError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>

namespace olbin::sim {
namespace {

using nlohmann::json;

// Feeds JSON text and hand-built records to SimStreamOptions and checks what comes out. Good input
// goes through from_json and is compared field by field, either with the numbers in the text or
// with a default-constructed record. Malformed input runs as a parameterised suite: each row is
// parsed under the path devices[1].streaming, and the SimDescriptionError it raises must contain
// the row's expected name. The last test calls validate() directly, so the limits are also checked
// for records that did not come from JSON.
TEST(StreamOptions, ReadsEveryField) {
    const SimStreamOptions o = SimStreamOptions::from_json(json::parse(R"({
        "clock": {"ppm_offset": -87.5, "jitter_ns": 300, "seed": "0x10"},
        "transfer_delay_ticks": 12000,
        "receive": {"syt_lead_min_ticks": -100, "syt_lead_max_ticks": 9000},
        "transmitters": [
            {},
            {"dropped_packets": [{"at_us": 5, "packets": 2}],
             "dbc_gaps": [{"at_us": 30000000, "blocks": 8}],
             "skipped_cycles": [{"at_us": 7}],
             "drop_probability": 0.25}
        ],
        "seed": 42
    })"),
                                                           "streaming");
    EXPECT_DOUBLE_EQ(o.clock.ppm_offset, -87.5);
    EXPECT_EQ(o.clock.jitter_ns, 300u);
    // The clock seed is written as the hex string "0x10" and must arrive as 16, while the
    // top-level seed is the plain number 42, so both spellings are covered.
    EXPECT_EQ(o.clock.seed, 16u);
    EXPECT_EQ(o.transfer_delay_ticks, 12000u);
    EXPECT_EQ(o.receive.syt_lead_min_ticks, -100);
    EXPECT_EQ(o.receive.syt_lead_max_ticks, 9000);
    // The empty object still takes up index 0. If it were left out, the second transmitter's
    // faults would move to the first.
    ASSERT_EQ(o.transmit_faults.size(), 2u);
    EXPECT_TRUE(o.transmit_faults[0].empty());
    const SimTransmitFaults& f = o.transmit_faults[1];
    ASSERT_EQ(f.dropped_packets.size(), 1u);
    EXPECT_EQ(f.dropped_packets[0].at_us, 5u);
    EXPECT_EQ(f.dropped_packets[0].packets, 2u);
    ASSERT_EQ(f.dbc_gaps.size(), 1u);
    EXPECT_EQ(f.dbc_gaps[0].at_us, 30000000u);
    EXPECT_EQ(f.dbc_gaps[0].blocks, 8u);
    ASSERT_EQ(f.skipped_cycles.size(), 1u);
    EXPECT_EQ(f.skipped_cycles[0].cycles, 1u) << "default";
    EXPECT_DOUBLE_EQ(f.drop_probability, 0.25);
    EXPECT_EQ(o.seed, 42u);
}

TEST(StreamOptions, AnEmptyObjectGivesTheDefaults) {
    const SimStreamOptions o = SimStreamOptions::from_json(json::object(), "streaming");
    // Comparing with a default-constructed record keeps the test valid when a default changes.
    const SimStreamOptions d;
    EXPECT_EQ(o.clock.ppm_offset, d.clock.ppm_offset);
    EXPECT_EQ(o.clock.jitter_ns, d.clock.jitter_ns);
    EXPECT_EQ(o.transfer_delay_ticks, d.transfer_delay_ticks);
    EXPECT_EQ(o.receive.syt_lead_max_ticks, d.receive.syt_lead_max_ticks);
    EXPECT_TRUE(o.transmit_faults.empty());
}

struct BadCase {
    const char* json;
    const char* names; // the field the error must name
};

// GoogleTest finds this by argument-dependent lookup and shows the JSON text for a failing row
// instead of the struct's raw bytes.
void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.json;
}

class StreamOptionsErrors : public testing::TestWithParam<BadCase> {};

TEST_P(StreamOptionsErrors, NameTheFieldThatIsWrong) {
    try {
        SimStreamOptions::from_json(json::parse(GetParam().json), "devices[1].streaming");
        // Reached when from_json returns without throwing. An exception of another type is not
        // caught here, and GoogleTest reports it as a failure.
        FAIL() << "accepted";
    } catch (const SimDescriptionError& error) {
        // A substring match lets most rows give just the end of the path, while the first row pins
        // the full path, including the prefix passed in.
        EXPECT_NE(std::string(error.what()).find(GetParam().names), std::string::npos)
            << error.what();
    }
}

// The rows cover values out of range, wrong types, unknown keys, a missing at_us and a minimum
// above its maximum, which is reported on the enclosing receive object. 18446744073709551615 is
// 2^64 - 1, which would turn into -1 if it were cast to a signed 64-bit integer unchecked.
INSTANTIATE_TEST_SUITE_P(
    Fields, StreamOptionsErrors,
    testing::Values(
        BadCase{R"({"clock": {"ppm_offset": 1500}})", "devices[1].streaming.clock.ppm_offset"},
        BadCase{R"({"clock": {"ppm_offset": "fast"}})", "clock.ppm_offset"},
        BadCase{R"({"clock": {"jitter_ns": 20000}})", "clock.jitter_ns"},
        BadCase{R"({"clock": {"speed": 1}})", "speed"},
        BadCase{R"({"transfer_delay_ticks": 100})", "transfer_delay_ticks"},
        BadCase{R"({"receive": {"syt_lead_min_ticks": 500, "syt_lead_max_ticks": 400}})",
                "streaming.receive"},
        BadCase{R"({"receive": {"syt_lead_max_ticks": 1.5}})", "syt_lead_max_ticks"},
        BadCase{R"({"receive": {"syt_lead_min_ticks": 18446744073709551615}})",
                "syt_lead_min_ticks"},
        BadCase{R"({"transmitters": {}})", "transmitters"},
        BadCase{R"({"transmitters": [{"dbc_gaps": [{"blocks": 8}]}]})",
                "transmitters[0].dbc_gaps[0].at_us"},
        BadCase{R"({"transmitters": [{"dbc_gaps": [{"at_us": 1, "blocks": 256}]}]})", "blocks"},
        BadCase{R"({"transmitters": [{"dropped_packets": [{"at_us": 1, "packets": 0}]}]})",
                "packets"},
        BadCase{R"({"transmitters": [{"drop_probability": 2}]})", "drop_probability"},
        BadCase{R"({"transmitters": [{"dropped": []}]})", "dropped"},
        BadCase{R"({"ppm": 3})", "ppm"}));

TEST(StreamOptions, ValidateRefusesARecordBuiltInCode) {
    SimStreamOptions o;
    o.transmit_faults.resize(1);
    o.transmit_faults[0].drop_probability = -0.1;
    EXPECT_THROW(o.validate(), SimDescriptionError);
    // Back to a valid value, so that the next throw can come from the gap alone.
    o.transmit_faults[0].drop_probability = 0;
    o.transmit_faults[0].dbc_gaps = {{0, 256}};
    EXPECT_THROW(o.validate(), SimDescriptionError) << "a 256-block gap is no gap at all";
    // The block counter has eight bits, so 255 is the largest jump that still shows; 256 wraps
    // round to 0.
    o.transmit_faults[0].dbc_gaps = {{0, 255}};
    EXPECT_NO_THROW(o.validate());
}

} // namespace
} // namespace olbin::sim
