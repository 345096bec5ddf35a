/*
 * Checks how a JSON configuration becomes a SimComputerConfig through three entrances: from_json
 * for parsed values, from_text for raw text with a name to blame, and from_file for a path.
 * Accepted input is checked for device order, controller count, seed and per-device streaming
 * options. Refused input must raise SimDescriptionError with text that leads to the offending
 * field, and through from_text and from_file that text starts with the given name or path. Most
 * rules are tables of cases run by parameterized suites, so a new rule usually means a new row.
 */
#include "sim/computer/SimComputerConfig.h"

#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimRandom.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <unistd.h>

namespace olbin::sim {
namespace {

TEST(SimComputerConfig, ShippedConfigsRead) {
    const SimComputerConfig standard =
        SimComputerConfig::from_file(OLBIN_SIM_CONFIG_DIR "/default.json");
    // The size is asserted, not just expected, because the indexing below would run past the end
    // of a shorter list.
    ASSERT_EQ(standard.devices.size(), 2u);
    EXPECT_EQ(standard.devices[0].product_id(), 1u);
    EXPECT_EQ(standard.devices[1].product_id(), 4u);
    EXPECT_EQ(standard.controllers, 1u);

    const SimComputerConfig elsewhere =
        SimComputerConfig::from_file(OLBIN_SIM_CONFIG_DIR "/owned-elsewhere.json");
    ASSERT_EQ(elsewhere.devices.size(), 2u);
    EXPECT_FALSE(elsewhere.devices[0].keep_owner.has_value());
    ASSERT_TRUE(elsewhere.devices[1].keep_owner.has_value());
    // Only presence and difference from this one value are required, so the shipped file may name
    // another owner address without breaking the test.
    EXPECT_NE(*elsewhere.devices[1].keep_owner, 0xFFFF000000000000ull);
}

struct ControllerCase {
    const char* json;
    uint32_t controllers;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failing case would be shown as raw bytes instead of its JSON.
void PrintTo(const ControllerCase& c, std::ostream* out) {
    *out << c.json;
}

class SimComputerConfigControllers : public testing::TestWithParam<ControllerCase> {};

// Without a "controllers" field the count is the highest device controller plus one, and at least
// 1. Devices on controllers 0 and 2 give 3, so the unused controller 1 exists too; a lone device
// on 7 gives 8. A given count wins when it covers the devices: 4 stays 4 with one device on
// controller 0.
TEST_P(SimComputerConfigControllers, FollowTheDevicesUnlessGiven) {
    const SimComputerConfig config =
        SimComputerConfig::from_json(nlohmann::json::parse(GetParam().json));
    EXPECT_EQ(config.controllers, GetParam().controllers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimComputerConfigControllers,
    testing::Values(ControllerCase{R"({"devices": []})", 1},
                    ControllerCase{R"({"devices": [{"product_id": 1}]})", 1},
                    ControllerCase{
                        R"({"devices": [{"product_id": 1}, {"product_id": 2, "controller": 2}]})",
                        3},
                    ControllerCase{R"({"devices": [{"product_id": 1}], "controllers": 4})", 4},
                    ControllerCase{R"({"devices": [{"product_id": 1, "controller": 7}]})", 8}));

struct BadConfig {
    const char* json;
    // A fragment that must occur somewhere in the error text, not the whole text.
    const char* message;
};

void PrintTo(const BadConfig& c, std::ostream* out) {
    *out << c.json;
}

class SimComputerConfigRefused : public testing::TestWithParam<BadConfig> {};

TEST_P(SimComputerConfigRefused, NamingTheField) {
    try {
        SimComputerConfig::from_json(nlohmann::json::parse(GetParam().json));
        // FAIL records the failure and returns from the test, so an accepted configuration does
        // not reach the catch block.
        FAIL() << "accepted";
    } catch (const SimDescriptionError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << error.what();
    }
}

// Controller counts 0 and 9 are refused at the edges of the range 1 to 8. A device on controller 8
// would need a ninth controller, so it is refused even when no count is given. Controller
// 4294967295 guards the plus one in the derived count, which would wrap to 0 in 32 bits. The
// ppm_offset case puts its bad value in the second device to prove that the index in the path is
// the real one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimComputerConfigRefused,
    testing::Values(
        BadConfig{R"([])", "\"devices\" list"},
        BadConfig{R"({"controllers": 1})", "\"devices\" list"},
        BadConfig{R"({"devices": [], "buses": 2})", "configuration.buses: is not a known field"},
        BadConfig{R"({"devices": [], "controllers": 0})", "configuration.controllers"},
        BadConfig{R"({"devices": [], "controllers": 9})", "configuration.controllers"},
        BadConfig{R"({"devices": [], "controllers": "two"})", "configuration.controllers"},
        BadConfig{R"({"devices": [], "seed": -1})", "configuration.seed"},
        BadConfig{R"({"devices": [], "seed": "many"})", "configuration.seed"},
        BadConfig{R"({"devices": [{"product_id": 1, "controller": 1}], "controllers": 1})",
                  "devices[0].controller: 1 is not one of the 1 controllers"},
        BadConfig{R"({"devices": [{"product_id": 1, "controller": 8}]})",
                  "devices[0].controller: 8 is not one of the 8 controllers"},
        BadConfig{R"({"devices": [{"product_id": 1, "controller": 4294967295}]})",
                  "devices[0].controller"},
        BadConfig{R"({"devices": [{"product_id": 1, "colour": "red"}]})", "devices[0].colour"},
        BadConfig{R"({"devices": [{"product_id": 1},
                                  {"product_id": 2, "streaming": {"clock": {"ppm_offset": 2000}}}]})",
                  "devices[1].streaming.clock.ppm_offset"},
        BadConfig{R"({"devices": [{"product_id": 1, "streaming": {"colour": "red"}}]})",
                  "devices[0].streaming.colour"},
        BadConfig{R"({"devices": [{"product_id": 1, "streaming": []}]})", "devices[0].streaming"}));

// A fixed default makes runs without a "seed" repeatable. A seed may be a JSON number or a
// hexadecimal string: "0x2A" is 2 * 16 + 10 = 42.
TEST(SimComputerConfig, TheSeedIsFixedUnlessGiven) {
    EXPECT_EQ(SimComputerConfig::from_json(nlohmann::json::parse(R"({"devices": []})")).seed,
              SimRandom::kDefaultSeed);
    EXPECT_EQ(
        SimComputerConfig::from_json(nlohmann::json::parse(R"({"devices": [], "seed": "0x2A"})"))
            .seed,
        42u);
    // The largest unsigned 64-bit value must survive exactly; reading it through a signed integer
    // or a double would change it.
    EXPECT_EQ(SimComputerConfig::from_json(
                  nlohmann::json::parse(R"({"devices": [], "seed": 18446744073709551615})"))
                  .seed,
              UINT64_MAX);
}

TEST(SimComputerConfig, EachDeviceStreamsAsItsEntrySays) {
    const SimComputerConfig config = SimComputerConfig::from_json(nlohmann::json::parse(R"({
        "devices": [
            {"product_id": 1},
            {"product_id": 4, "nickname": "late",
             "streaming": {"clock": {"ppm_offset": -100},
                           "transmitters": [{}, {"dbc_gaps": [{"at_us": 5, "blocks": 8}]}]}}
        ]})"));
    ASSERT_EQ(config.devices.size(), 2u);
    // streaming runs parallel to devices: entry i belongs to device i, and a device without a
    // "streaming" object still has an entry, holding defaults.
    ASSERT_EQ(config.streaming.size(), 2u);
    EXPECT_EQ(config.streaming[0].clock.ppm_offset, 0);
    EXPECT_TRUE(config.streaming[0].transmit_faults.empty());
    EXPECT_EQ(config.devices[1].nickname, "late") << "the rest of the entry is the device's";
    EXPECT_EQ(config.streaming[1].clock.ppm_offset, -100);
    // Transmitters are matched by position, so the empty object holds place 0 and the gap lands on
    // transmitter 1.
    ASSERT_EQ(config.streaming[1].transmit_faults.size(), 2u);
    ASSERT_EQ(config.streaming[1].transmit_faults[1].dbc_gaps.size(), 1u);
    EXPECT_EQ(config.streaming[1].transmit_faults[1].dbc_gaps[0].blocks, 8u);

    const SimComputerConfig gap =
        SimComputerConfig::from_file(OLBIN_SIM_CONFIG_DIR "/dbc-gap.json");
    ASSERT_EQ(gap.streaming.size(), 2u);
    ASSERT_EQ(gap.streaming[0].transmit_faults.size(), 1u);
    EXPECT_EQ(gap.streaming[0].transmit_faults[0].dbc_gaps.size(), 1u);
}

struct BadText {
    const char* what;
    // Owned text, since some cases are put together at run time.
    std::string text;
    const char* message; // what the error says after the name
};

void PrintTo(const BadText& c, std::ostream* out) {
    *out << c.what;
}

// 63 devices on controller 0: one more than the node numbers the local node leaves.
std::string sixty_three_devices() {
    // The inner pair starts with a string, so the library builds an object with one "devices" key,
    // not an array.
    nlohmann::json config = {{"devices", nlohmann::json::array()}};
    // Serials 0 to 62 keep the devices distinct, so the count is what gets refused, at index 62.
    for (int i = 0; i < 63; ++i) {
        config["devices"].push_back({{"product_id", 1}, {"serial", i}});
    }
    return config.dump();
}

class SimComputerConfigText : public testing::TestWithParam<BadText> {};

TEST_P(SimComputerConfigText, IsRefusedWithTheName) {
    try {
        SimComputerConfig::from_text(GetParam().text, "config.json");
        FAIL() << "accepted";
    } catch (const SimDescriptionError& error) {
        // rfind with position 0 matches only at the start, so the name must come first and the
        // message directly after it.
        EXPECT_EQ(std::string(error.what()).rfind(std::string("config.json: ") + GetParam().message, 0),
                  0u)
            << error.what();
    }
}

// 1e400 is well-formed but exceeds the largest double, about 1.8e308, and counts as invalid JSON.
// The depth limit of 32 applies to the whole text: 40 brackets inside a device are refused
// although the outer levels are shallow, and 200000 must end in an error rather than a crash.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimComputerConfigText,
    testing::Values(
        BadText{"syntax", R"({"devices": [)", "not valid JSON"},
        BadText{"number past a double", R"({"devices": [], "x": 1e400})", "not valid JSON"},
        BadText{"nesting that would exhaust the stack",
                R"({"devices": [], "x": )" + std::string(200000, '[') + std::string(200000, ']') +
                    "}",
                "nests deeper than 32 levels"},
        BadText{"nesting inside a device",
                R"({"devices": [{"product_id": 1, "faults": )" + std::string(40, '[') +
                    std::string(40, ']') + "}]}",
                "nests deeper than 32 levels"},
        BadText{"a field", R"({"devices": [], "controllers": 0})", "configuration.controllers"},
        BadText{"a device past the bus's node numbers", sixty_three_devices(),
                "devices[62]: at most 62 devices fit on the bus of controller 0"}));

// Named by process: other builds may run these tests at the same time.
std::string temp_file(const std::string& name) {
    return testing::TempDir() + "simhost-" + std::to_string(::getpid()) + "-" + name;
}

TEST(SimComputerConfig, FileErrorsNameTheFile) {
    const std::string missing = testing::TempDir() + "simhost-no-such-config.json";
    // A file left under this fixed name would make the path readable and spoil the case.
    std::remove(missing.c_str());
    EXPECT_THROW(
        {
            try {
                SimComputerConfig::from_file(missing);
            } catch (const SimDescriptionError& error) {
                EXPECT_EQ(std::string(error.what()), missing + ": cannot be read");
                // The handler checks the text, then rethrows so that EXPECT_THROW can also see the
                // type.
                throw;
            }
        },
        SimDescriptionError);

    const std::string broken = temp_file("broken-config.json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before from_file reads it.
    std::ofstream(broken) << R"({"devices": [)";
    try {
        SimComputerConfig::from_file(broken);
        FAIL() << "accepted";
    } catch (const SimDescriptionError& error) {
        EXPECT_EQ(std::string(error.what()).rfind(broken + ": not valid JSON", 0), 0u)
            << error.what();
    }

    const std::string wrong = temp_file("wrong-config.json");
    // Valid JSON with a bad value: the path must also precede errors found after parsing.
    std::ofstream(wrong) << R"({"devices": [{"product_id": 1}], "controllers": 0})";
    try {
        SimComputerConfig::from_file(wrong);
        FAIL() << "accepted";
    } catch (const SimDescriptionError& error) {
        EXPECT_EQ(std::string(error.what()).rfind(wrong + ": configuration.controllers", 0), 0u)
            << error.what();
    }
}

} // namespace
} // namespace olbin::sim
