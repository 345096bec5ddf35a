// Device descriptions from JSON: defaults, GUID composition, per-mode channel counts, faults,
// the clear errors for bad descriptions, and the shipped default configuration.
#include "FakeSimDeviceHost.h"
#include "SimTestSupport.h"
#include "sim/device/SimDescriptionError.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace olbin::sim::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The second argument is the path that error messages start with, so the expected texts below
// begin with devices[0]. Malformed JSON throws from json::parse instead, before the description
// code is reached.
SimDeviceDescription parse(const std::string& text) {
    return SimDeviceDescription::from_json(json::parse(text), "devices[0]");
}

// Turns the outcome into text that can be searched. A description that is wrongly accepted gives
// "(no error)", which then shows in the failure message. Only description errors are caught, so a
// typing slip in a test's own JSON surfaces as an unexpected exception.
std::string parse_error(const std::string& text) {
    try {
        parse(text);
    } catch (const SimDescriptionError& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(SimDescription, MinimalDescriptionTakesTheDefaults) {
    const SimDeviceDescription d = parse(R"({"product_id": 1})");
    // The vendor id sits from bit 40 up and the product id from bit 22: product 1 gives 1 << 22 =
    // 0x00400000 in the low half. The serial, left out here, is 0.
    EXPECT_EQ(d.guid, 0x0A0B0C0000400000ull);
    EXPECT_EQ(d.vendor_id(), 0x0A0B0Cu);
    EXPECT_EQ(d.product_id(), 1u);
    EXPECT_EQ(d.global_size, 95u);
    EXPECT_EQ(d.entry_size, 326u);
    // Bits 1, 2 and 4, one for each supported rate index.
    EXPECT_EQ(d.rate_mask, 0x16u);
    // Bits 8 and 12, one for each supported source index.
    EXPECT_EQ(d.source_mask, 0x1100u);
    // One name for each source index from 0 to 12, including the sources that the mask leaves out.
    EXPECT_EQ(d.source_names.size(), 13u);
    EXPECT_EQ(d.source_names[12], "Internal");
    EXPECT_EQ(d.lock_delay, std::chrono::milliseconds(100));
    EXPECT_FALSE(d.keep_owner.has_value());
    EXPECT_TRUE(d.transmitters.empty());
    EXPECT_TRUE(d.faults.rules.empty());
}

TEST(SimDescription, FullDescriptionReadsEveryField) {
    const SimDeviceDescription d = parse(R"({
        "product_id": 4, "serial": "0x2002", "vendor_id": "0x0A0B0C",
        "firmware_version": "0x01000A00", "global_size": 25, "entry_size": 325,
        "sections": {"global_offset": 12, "tx_offset": 40, "rx_offset": 400},
        "transmitters": [{"audio": {"low": 8, "mid": 4}, "midi": 1, "names": ["a", "b"]}],
        "receivers": [{"audio": 2}],
        "clock": {"rates": [1, 2], "sources": [8, 12], "source_names": ["X", "Y"]},
        "flags": ["dual_wire", "eap"], "bus_speed": 3,
        "input_latency_frames": 5, "output_latency_frames": 6, "sort_order": 9,
        "controller": 1, "nickname": "Rack", "keep_owner": "0xFFC2FFFFF0000200",
        "lock_delay_ms": "never",
        "faults": {"error_responses": [{"section": "tx", "response": "type_error"}],
                   "short_blocks": [{"register": "nickname", "returned_bytes": 8, "count": 1}],
                   "no_answers": [{"offset": 64, "length": 4, "access": "write"}],
                   "lock_never_reported": true}
    })");
    // Vendor, product and serial are given apart here and must compose to the same GUID as
    // make_guid builds. The serial is text because JSON has no hexadecimal numbers.
    EXPECT_EQ(d.guid, make_guid(0x0A0B0C, 4, 0x2002));
    EXPECT_EQ(d.firmware_version, 0x01000A00u);
    EXPECT_EQ(d.global_offset, 12u);
    EXPECT_EQ(d.tx_offset, 40u);
    EXPECT_EQ(d.rx_offset, 400u);
    ASSERT_EQ(d.transmitters.size(), 1u);
    EXPECT_EQ(d.transmitters[0].audio.low, 8u);
    EXPECT_EQ(d.transmitters[0].audio.mid, 4u);
    EXPECT_EQ(d.transmitters[0].audio.high, 4u); // follows mid
    EXPECT_EQ(d.transmitters[0].names, (std::vector<std::string>{"a", "b"}));
    // A plain number for audio applies to every rate mode.
    EXPECT_EQ(d.receivers[0].audio.high, 2u);
    EXPECT_EQ(d.rate_mask, 0x6u);
    EXPECT_EQ(d.source_mask, 0x1100u);
    // The list is taken as given: two names replace the thirteen defaults and are not padded.
    EXPECT_EQ(d.source_names, (std::vector<std::string>{"X", "Y"}));
    // Two flags, two bits: 0x4 + 0x1.
    EXPECT_EQ(d.device_flags, 0x5u);
    EXPECT_EQ(d.bus_speed, 3u);
    EXPECT_EQ(d.input_latency_frames, 5u);
    EXPECT_EQ(d.output_latency_frames, 6u);
    EXPECT_EQ(d.sort_order, 9u);
    EXPECT_EQ(d.controller, 1u);
    EXPECT_EQ(d.nickname, "Rack");
    EXPECT_EQ(d.keep_owner, 0xFFC2FFFFF0000200ull);
    // The word "never" leaves the delay without a value, the state in which the clock never locks.
    EXPECT_FALSE(d.lock_delay.has_value());
    // The three fault lists become one list of rules, in the order error_responses, short_blocks,
    // no_answers. That is not the sorted key order in which a json object is walked, so the order
    // has to come from the parser. lock_never_reported is a flag of its own and adds no rule.
    ASSERT_EQ(d.faults.rules.size(), 3u);
    EXPECT_EQ(d.faults.rules[0].response, SimResponse::type_error);
    // A rule without an access field matches reads and writes alike.
    EXPECT_EQ(d.faults.rules[0].access, kSimAccessAny);
    EXPECT_EQ(d.faults.rules[1].action, SimFaultAction::short_block);
    // A short block concerns returned data, so the rule is for reads without being told; giving
    // the field here is an error, as a case below shows.
    EXPECT_EQ(d.faults.rules[1].access, kSimAccessRead);
    EXPECT_EQ(d.faults.rules[1].count, 1u);
    EXPECT_EQ(d.faults.rules[2].action, SimFaultAction::no_answer);
    EXPECT_EQ(d.faults.rules[2].target.offset_bytes, 64u);
    EXPECT_EQ(d.faults.rules[2].access, kSimAccessWrite);
    EXPECT_TRUE(d.faults.lock_never_reported);
}

TEST(SimDescription, GuidGivenWholeMayBreakTheProductRules) {
    // Product id 12 and bit 32 set: a device the driver must refuse, still describable.
    const SimDeviceDescription d = parse(R"({"guid": "0x0A0B0C0103001234"})");
    EXPECT_EQ(d.guid, 0x0A0B0C0103001234ull);
    // The low half is 0x03001234. Shifted right by 22 bits it leaves 12, and the byte above it
    // holds the 1 that sets bit 32.
    EXPECT_EQ(d.product_id(), 12u);
}

// One bad description and a piece of the error it must give. Each should break a single rule,
// since parsing stops at the first error it throws.
struct ErrorCase {
    const char* name;
    const char* description;
    const char* message; // must appear in what()
};

class SimDescriptionErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SimDescriptionErrors, NameTheFieldAndTheProblem) {
    const ErrorCase& c = GetParam();
    const std::string what = parse_error(c.description);
    // A substring search, so a case can give the whole path or only the telling part. The full
    // message is printed on failure.
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
}

// Many cases sit one step past a limit, so a limit that moves shows up here. A global_size of 24
// is one under 25, rate index 7 one over 6, source index 13 one over 12, 14 source names one over
// 13, and the nickname has 64 characters for 63. In names_overflow, eight names of 31 characters
// take 32 bytes each, 256 in all. In guid_and_product_disagree the GUID's low half, 0x00401001,
// holds product 1 while the field says 4.
INSTANTIATE_TEST_SUITE_P(
    Bad, SimDescriptionErrors,
    ::testing::Values(
        ErrorCase{"not_an_object", R"([1])", "devices[0]: must be an object"},
        ErrorCase{"no_identity", R"({})", "devices[0].product_id: is required"},
        ErrorCase{"misspelt_field", R"({"product_id": 1, "nick_name": "x"})",
                  "devices[0].nick_name: is not a known field"},
        ErrorCase{"product_too_large", R"({"product_id": 1024})",
                  "devices[0].product_id: must be an integer from 0 to 1023, not 1024"},
        ErrorCase{"negative", R"({"product_id": 1, "sort_order": -1})", "not negative"},
        ErrorCase{"fraction", R"({"product_id": 1, "global_size": 25.5})",
                  "devices[0].global_size: must be an integer"},
        ErrorCase{"bad_hex", R"({"guid": "0xZZ"})", "is not a decimal or 0x-hexadecimal"},
        ErrorCase{"guid_and_product_disagree", R"({"guid": "0x0A0B0C0000401001", "product_id": 4})",
                  "devices[0].product_id: does not match"},
        ErrorCase{"global_too_small", R"({"product_id": 1, "global_size": 24})",
                  "devices[0].global_size: must be from 25"},
        ErrorCase{"entry_too_small", R"({"product_id": 1, "entry_size": 3})",
                  "devices[0].entry_size: must be from 4"},
        ErrorCase{"rate_index", R"({"product_id": 1, "clock": {"rates": [7]}})",
                  "devices[0].clock.rates[0]: must be an integer from 0 to 6"},
        ErrorCase{"source_index", R"({"product_id": 1, "clock": {"sources": [13]}})",
                  "devices[0].clock.sources[0]: must be an integer from 0 to 12"},
        ErrorCase{"too_many_source_names",
                  R"({"product_id": 1, "clock": {"source_names":
                     ["a","b","c","d","e","f","g","h","i","j","k","l","m","n"]}})",
                  "devices[0].clock.source_names: at most 13"},
        ErrorCase{"source_name_backslash",
                  R"({"product_id": 1, "clock": {"source_names": ["a\\b"]}})",
                  "devices[0].clock.source_names[0]: a name cannot hold a backslash"},
        ErrorCase{"channel_name_backslash",
                  R"({"product_id": 1, "transmitters": [{"audio": 1, "names": ["x\\y"]}]})",
                  "transmitters[0].names[0]: a name cannot hold a backslash"},
        ErrorCase{"names_overflow",
                  R"({"product_id": 1, "entry_size": 70,
                      "receivers": [{"audio": 2, "names": ["0123456789012345678901234567890",
                      "0123456789012345678901234567890", "0123456789012345678901234567890",
                      "0123456789012345678901234567890", "0123456789012345678901234567890",
                      "0123456789012345678901234567890", "0123456789012345678901234567890",
                      "0123456789012345678901234567890"]}]})",
                  "receivers[0].names: the names take 256 bytes"},
        ErrorCase{"too_many_channels",
                  R"({"product_id": 1, "receivers": [{"audio": {"low": 2, "high": 256}}]})",
                  "receivers[0].audio: at most 255"},
        ErrorCase{"audio_missing", R"({"product_id": 1, "receivers": [{"midi": 1}]})",
                  "devices[0].receivers[0].audio: is required"},
        ErrorCase{"nickname_too_long",
                  R"({"product_id": 1,
                      "nickname": "0123456789012345678901234567890123456789012345678901234567890123"})",
                  "nickname: at most 63 characters"},
        ErrorCase{"unknown_flag", R"({"product_id": 1, "flags": ["quad_wire"]})",
                  "\"quad_wire\" is not one of"},
        ErrorCase{"lock_delay_word", R"({"product_id": 1, "lock_delay_ms": "soon"})",
                  "devices[0].lock_delay_ms"},
        ErrorCase{"overlap", R"({"product_id": 1, "sections": {"tx_offset": 20}})",
                  "transmitter section at quadlet 20 overlaps the global section"},
        ErrorCase{"past_flash_loader",
                  R"({"product_id": 1, "sections": {"rx_offset": 262140},
                      "receivers": [{"audio": 1}]})",
                  "past the flash-loader block"},
        ErrorCase{"fault_unknown_section",
                  R"({"product_id": 1, "faults": {"error_responses": [{"section": "dsp"}]}})",
                  "devices[0].faults.error_responses[0]: section \"dsp\" is not one of"},
        // A rule is named by its own list and place, not counted across the lists.
        ErrorCase{"fault_target_in_a_later_list",
                  R"({"product_id": 1, "faults": {
                      "error_responses": [{"section": "tx"}],
                      "short_blocks": [{"section": "global", "returned_bytes": 4}],
                      "no_answers": [{"section": "rx", "entry": 3}]}})",
                  "devices[0].faults.no_answers[0]: section \"rx\" has no entry 3"},
        ErrorCase{"fault_bad_response",
                  R"({"product_id": 1, "faults": {"error_responses":
                     [{"section": "tx", "response": "oops"}]}})",
                  "faults.error_responses[0].response: must be"},
        ErrorCase{"fault_two_targets",
                  R"({"product_id": 1, "faults": {"no_answers":
                     [{"section": "tx", "register": "nickname"}]}})",
                  "give only one of"},
        ErrorCase{"fault_access_on_short_block",
                  R"({"product_id": 1, "faults": {"short_blocks":
                     [{"section": "tx", "returned_bytes": 4, "access": "write"}]}})",
                  "short_blocks[0].access: is not a known field"},
        ErrorCase{"fault_zero_count",
                  R"({"product_id": 1, "faults": {"no_answers": [{"count": 0}]}})",
                  "no_answers[0].count: must be an integer from 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first device is good and the second is not, so the path must carry the index of the failing
// entry and not just that of the list's start.
TEST(SimDescription, ListNamesTheFailingDevice) {
    const json config = json::parse(R"({"devices": [{"product_id": 1}, {"product_id": "x"}]})");
    try {
        SimDeviceDescription::list_from_json(config);
        // Reached only if nothing was thrown; without it an accepted list would pass the test.
        FAIL() << "no error";
    } catch (const SimDescriptionError& error) {
        EXPECT_NE(std::string(error.what()).find("devices[1].product_id"), std::string::npos)
            << error.what();
    }
    // A configuration without a devices list is refused, not read as an empty one.
    EXPECT_THROW(SimDeviceDescription::list_from_json(json::parse(R"({"bus": {}})")),
                 SimDescriptionError);
}

TEST(SimDescription, DescriptionBuiltInCodeIsValidatedByTheDevice) {
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    // Bit 7 is one past the highest rate index, 6.
    d.rate_mask = 0x80;
    // No JSON is involved, so the device's constructor must check the description by itself.
    EXPECT_THROW(SimDevice(d, host), SimDescriptionError);
}

// --- The shipped default configuration.

std::vector<SimDeviceDescription> default_config() {
    // The directory is a string literal joined to the file name by the compiler, so the macro must
    // expand to a quoted string.
    std::ifstream file(OLBIN_SIM_CONFIG_DIR "/default.json");
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. If the file
    // cannot be opened, the parse below throws and ends the test.
    EXPECT_TRUE(file.good());
    return SimDeviceDescription::list_from_json(json::parse(file));
}

TEST(SimDefaultConfig, HoldsAModelAAndAModelDOfOurVendor) {
    const std::vector<SimDeviceDescription> devices = default_config();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].product_id(), 1u);
    EXPECT_EQ(devices[1].product_id(), 4u);
    EXPECT_NE(devices[0].guid, devices[1].guid);
    for (const SimDeviceDescription& d : devices) {
        EXPECT_EQ(d.vendor_id(), 0x0A0B0Cu);
        // Bits 32 to 39 must be clear; the whole-GUID test above sets bit 32 for a device to be
        // refused.
        EXPECT_EQ((d.guid >> 32) & 0xFF, 0u);
        EXPECT_EQ(d.rate_mask, 1u << 1 | 1u << 2 | 1u << 4); // 44.1, 48, 96 kHz
        EXPECT_NE(d.source_mask & (1u << 8), 0u) << "non-master devices are set to source 8";
        EXPECT_NE(d.source_mask & (1u << 12), 0u);
        EXPECT_LE(d.transmitters.size(), 2u);
        EXPECT_LE(d.receivers.size(), 2u);
        EXPECT_FALSE(d.nickname.empty());
        FakeSimDeviceHost host;
        SimDevice device(d, host);
        // No time has been run on the host, so the device has to be locked from power-on.
        EXPECT_TRUE(device.locked());
    }
}

// Adds up the streams of both devices as if all ran at once, separately for each rate, since a
// higher rate can mean fewer channels but larger packets.
TEST(SimDefaultConfig, AllStreamsFitTheIsochronousBudgetAtEveryRate) {
    // Bytes per cycle the driver asks for one stream: SYT interval x data-block quadlets x 4 + 20;
    // at S400 one bandwidth allocation unit carries one byte, of 4915 units per cycle.
    constexpr uint32_t kBudgetUnits = 4915;
    // Indexed by rate index, 0 to 6; the loop's bound must match its length.
    constexpr uint32_t kSytInterval[] = {8, 8, 8, 16, 16, 32, 32};
    const std::vector<SimDeviceDescription> devices = default_config();
    for (uint32_t rate = 0; rate < 7; ++rate) {
        // Only the first device's rates are looked at. That is enough while both devices have the
        // same mask, which the test above requires.
        if ((devices[0].rate_mask & (1u << rate)) == 0) {
            continue;
        }
        uint32_t units = 0;
        for (const SimDeviceDescription& d : devices) {
            // Streams in both directions share the same bus, so receivers cost as much as
            // transmitters.
            for (const auto* entries : {&d.transmitters, &d.receivers}) {
                for (const SimStreamEntry& e : *entries) {
                    // MIDI ports share quadlets in groups of eight, rounded up: 0 ports take none,
                    // 1 to 8 take one, and 9 take two.
                    const uint32_t dbs = e.audio.in(rate_mode_of(rate)) + (e.midi + 7) / 8;
                    // Eight audio channels and one MIDI port make 9 quadlets. At rate index 4 that
                    // is 16 x 9 x 4 + 20 = 596 units, so eight such streams fit with 4768 and a
                    // ninth would not.
                    units += kSytInterval[rate] * dbs * 4 + 20;
                }
            }
        }
        EXPECT_LE(units, kBudgetUnits) << "rate index " << rate;
    }
}

} // namespace
} // namespace olbin::sim::test
