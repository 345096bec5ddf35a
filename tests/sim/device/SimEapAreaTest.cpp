// The EAP area of a simulated device: its section table and capabilities, which requests it
// takes, the command handshake with its opcodes and fault, the current configuration per rate
// mode and how a replaced stream configuration becomes the device's own, and the peak meters.
#include "FakeSimDeviceHost.h"
#include "SimTestSupport.h"
#include "shared/vorl_enums.h"
#include "sim/device/SimDescriptionError.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace olbin::sim::test {
namespace {

using namespace std::chrono_literals;

// Byte offset of the area from kBase. The helpers write_quadlets and read_quadlet take offsets
// without kBase, while direct calls of device.read and compare_swap64 have to add it.
constexpr uint32_t kArea = 0x200000;
// Top bit of the command quadlet. It reads back as set while a command runs and clears when the
// command is done, leaving the opcode in the low bits.
constexpr uint32_t kExecute = 0x80000000;
// Mode flags in the command quadlet: this bit picks rate mode 0 and the next one rate mode 1. They
// can be combined, so kExecute | kModeLow | kModeMid | 1 is 0x80030001.
constexpr uint32_t kModeLow = 0x10000;
constexpr uint32_t kModeMid = 0x20000;

// The order is that of the section table, since the value is used as an index: pair p has its
// offset at table[2 * p] and its size at table[2 * p + 1], both in quadlets. Nine pairs make the
// 18 quadlets that Area reads.
enum Pair : uint32_t {
    kCaps,
    kCommand,
    kMixer,
    kPeak,
    kNewRouting,
    kNewStreams,
    kCurrent,
    kStandalone,
    kApplication
};

// Two transmitters (8 + 8 channels, 4 in the middle mode) and two receivers (8 + 2), as the
// default Model D.
SimDeviceDescription eap_description() {
    // The channel counts drive the default router checked below: 8 + 8 transmitted and 8 + 2
    // received channels in mode 0, but 8 + 4 transmitted ones in mode 1.
    SimDeviceDescription d = baseline_description();
    d.transmitters = {{{8, 8, 8}, 1, {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8"}},
                      {{8, 4, 4}, 0, {"D1", "D2", "D3", "D4", "D5", "D6", "D7", "D8"}}};
    d.receivers = {{{8, 8, 8}, 1, {"M1", "M2", "O3", "O4", "O5", "O6", "O7", "O8"}},
                   {{2, 2, 2}, 0, {"P1", "P2"}}};
    // The baseline has no EAP area; this flag gives the device one.
    d.device_flags = pelm::vorl::DEVICE_FLAG_EAP;
    return d;
}

// Writes in blocks of at most 512 bytes, as the host does.
SimResponse write_blocks(SimDevice& device, uint32_t offset, const std::vector<uint32_t>& values) {
    // 128 quadlets are 512 bytes. A stream block with four entries has 2 + 4 * 67 = 270 quadlets
    // and goes out as 128, 128 and 14, at byte offsets 0, 512 and 1024. The first refused block
    // ends the loop, with the earlier ones already sent.
    for (size_t i = 0; i < values.size(); i += 128) {
        const std::vector<uint32_t> block(values.begin() + i,
                                          values.begin() + std::min(values.size(), i + 128));
        const SimResponse response = write_quadlets(device, offset + uint32_t(i) * 4, block);
        if (response != SimResponse::complete) {
            return response;
        }
    }
    return SimResponse::complete;
}

// A device with its host and the section table it reported. Tests find addresses through the
// table, not through fixed numbers, so a section may move without breaking them.
struct Area {
    explicit Area(SimDeviceDescription d = eap_description()) : device(std::move(d), host) {
        table = read_quadlets(device, kArea, 18);
    }
    // Turns a quadlet inside a section into a byte offset for the helpers. With a section offset
    // of 48, quadlet 1 gives kArea + 49 * 4 = 0x2000C4.
    uint32_t at(Pair pair, uint32_t quadlet = 0) const {
        return kArea + (table[2 * pair] + quadlet) * 4;
    }
    // Each rate mode has a block of 0x2000 bytes in the current configuration: the route count at
    // 0, the routes from 4, the transmitter and receiver counts at 0x1000 and the stream entries
    // from 0x1008. Here `byte` counts bytes, unlike the quadlet argument of at().
    uint32_t mode(uint32_t m, uint32_t byte) const { return at(kCurrent) + m * 0x2000 + byte; }
    // The count has to be read first, as it sets how many of the quadlets behind it are routes in
    // force.
    std::vector<uint32_t> routes(uint32_t m) {
        const uint32_t count = read_quadlet(device, mode(m, 0));
        return read_quadlets(device, mode(m, 4), count);
    }
    // Writes `value` into the command quadlet and lets the device finish it.
    void command(uint32_t value) {
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(write_quadlets(device, at(kCommand), {value}), SimResponse::complete);
        // Longer than the 2 ms a command takes by default, so the busy bit is clear when the next
        // command is written.
        host.run_for(10ms);
    }
    // Puts our address in the owner register by a compare-and-swap that expects no owner yet. The
    // tests that look at sent notifications call it before they change anything.
    void take_ownership() {
        ASSERT_EQ(
            device
                .compare_swap64(kBase + global_offset_bytes(device) + kOwner, kNoOwner, kOurAddress)
                .response,
            SimResponse::complete);
    }

    // Must stay above `device`: members are built in the order of their declaration, and the
    // device's constructor is handed this host.
    FakeSimDeviceHost host;
    SimDevice device;
    std::vector<uint32_t> table;
};

TEST(SimEapArea, DefaultAreaDescribesSixteenOutputsOfEighteenInputsAndSixtyFourRoutes) {
    Area area;
    EXPECT_EQ(area.table[2 * kCaps + 1], 4u);
    // One status quadlet, then a coefficient for each of 16 outputs times 18 inputs, which makes
    // 289.
    EXPECT_EQ(area.table[2 * kMixer + 1], 1u + 16 * 18);
    // One peak quadlet for each possible route, whether or not the router uses it.
    EXPECT_EQ(area.table[2 * kPeak + 1], 64u);
    EXPECT_EQ(area.table[2 * kStandalone + 1], 16u);
    EXPECT_EQ(area.table[2 * kApplication + 1], 8u);
    // The first quadlet has the most routes in its upper half (0x00400001). The second has the
    // mixer's outputs in the top byte and its inputs in the next (0x10120001).
    EXPECT_EQ(
        read_quadlets(area.device, area.at(kCaps), 4),
        (std::vector<uint32_t>{64u << 16 | 1, 16u << 24 | 18u << 16 | 1, 1 | 2 << 4 | 4 << 8, 0}));
    EXPECT_EQ(read_quadlet(area.device, area.at(kMixer)), 0u);
    EXPECT_EQ(read_quadlet(area.device, area.at(kCommand)), 0u);
}

TEST(SimEapArea, WithoutApplicationSpaceTheLastPairReadsZero) {
    SimDeviceDescription d = eap_description();
    // The optional has to hold a value before a field of it can be set; the other fields keep
    // their defaults.
    d.eap = SimEapDescription{};
    d.eap->app_space_words = 0;
    Area area(d);
    // Index 16 is 2 * kApplication. The offset is zero as well as the size, so a host can't take
    // it for an empty section at some address.
    EXPECT_EQ(area.table[16], 0u);
    EXPECT_EQ(area.table[17], 0u);
}

TEST(SimEapArea, DefaultRoutesCarryEveryChannelAndMixerOutputPerMode) {
    Area area;
    std::vector<uint32_t> low;
    // A route has its source in the high byte and its destination in the low byte. Device input 0
    // to transmitted channel 0 is 0x40b0, and channel 15 gives 0x4fbf.
    for (uint32_t c = 0; c < 16; ++c) {
        low.push_back((0x40 + c) << 8 | (0xb0 + c));
    }
    // The way back: the ten received channels go to device outputs, from 0xb040 to 0xb949.
    for (uint32_t c = 0; c < 10; ++c) {
        low.push_back((0xb0 + c) << 8 | (0x40 + c));
    }
    // The sixteen mixer outputs come last, from 0x2000 to 0x2f0f, which brings mode 0 to 16 + 10 +
    // 16 = 42 routes. The order matters because the peak meters are numbered by route.
    for (uint32_t o = 0; o < 16; ++o) {
        low.push_back((0x20 + o) << 8 | o);
    }
    EXPECT_EQ(area.routes(0), low);
    EXPECT_EQ(area.routes(1).size(), 12u + 10 + 16);
    EXPECT_EQ(read_quadlets(area.device, area.mode(0, 0x1000), 2), (std::vector<uint32_t>{2, 2}));
    // Mode 1's second transmitter reports its 4 middle-rate channels.
    EXPECT_EQ(read_quadlet(area.device, area.mode(1, 0x1008 + 268)), 4u);
    // Names start 8 bytes into an entry and fill 64 quadlets. A backslash follows each name, the
    // last one too.
    EXPECT_EQ(host_text(read_quadlets(area.device, area.mode(0, 0x1008 + 8), 64)),
              "A1\\A2\\A3\\A4\\A5\\A6\\A7\\A8\\");
}

TEST(SimEapArea, RequestsOutsideTheSectionsOrToReadOnlySectionsAreRefused) {
    Area area;
    struct Case {
        const char* name;
        uint32_t offset;
        SimResponse write;
        SimResponse read;
    };
    // The command quadlet is left out because a write there can start a command. The mixer shows
    // that access can differ inside one section: its first quadlet is read-only, the coefficients
    // behind it are writable.
    const std::vector<Case> cases = {
        {"section table", kArea, SimResponse::type_error, SimResponse::complete},
        {"gap after the table", kArea + 18 * 4, SimResponse::address_error,
         SimResponse::address_error},
        {"capabilities", area.at(kCaps), SimResponse::type_error, SimResponse::complete},
        {"mixer status", area.at(kMixer), SimResponse::type_error, SimResponse::complete},
        {"coefficient", area.at(kMixer, 1), SimResponse::complete, SimResponse::complete},
        {"peak", area.at(kPeak), SimResponse::type_error, SimResponse::complete},
        {"new routing", area.at(kNewRouting), SimResponse::complete, SimResponse::complete},
        {"new streams", area.at(kNewStreams), SimResponse::complete, SimResponse::complete},
        {"current configuration", area.at(kCurrent), SimResponse::type_error,
         SimResponse::complete},
        {"stand-alone", area.at(kStandalone), SimResponse::complete, SimResponse::complete},
        {"application space", area.at(kApplication), SimResponse::complete, SimResponse::complete},
        {"past the area", area.at(kApplication, 8), SimResponse::address_error,
         SimResponse::address_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_quadlets(area.device, c.offset, {0}), c.write);
        EXPECT_EQ(area.device.read(kBase + c.offset, 4).response, c.read);
    }
    // The coefficient, new routing, new streams, stand-alone and application space writes. Refused
    // writes don't count.
    EXPECT_EQ(area.device.eap_area()->accepted_writes(), 5u);
}

TEST(SimEapArea, DeviceWithoutTheFlagAnswersAddressErrorAndCountsTheRequests) {
    FakeSimDeviceHost host;
    SimDevice device(baseline_description(), host);
    EXPECT_EQ(device.eap_area(), nullptr);
    EXPECT_EQ(device.read(kBase + kArea + 0x40, 4).response, SimResponse::address_error);
    EXPECT_EQ(write_quadlets(device, kArea, {1}), SimResponse::address_error);
    // One read and one write. The device counts them itself, since there is no area object to do
    // it.
    EXPECT_EQ(device.eap_requests(), 2u);
}

TEST(SimEapArea, CommandStaysBusyItsTimeThenClears) {
    Area area;
    ASSERT_EQ(write_quadlets(area.device, area.at(kCommand), {kExecute | 5}),
              SimResponse::complete);
    EXPECT_EQ(read_quadlet(area.device, area.at(kCommand)), kExecute | 5);
    // A write during a running command is refused and must not start the time anew: the first
    // command still ends 2 ms after it was written.
    EXPECT_EQ(write_quadlets(area.device, area.at(kCommand), {kExecute | 5}),
              SimResponse::conflict_error);
    area.host.run_for(1ms);
    EXPECT_EQ(read_quadlet(area.device, area.at(kCommand)), kExecute | 5);
    area.host.run_for(1ms);
    // The execute bit alone is cleared; opcode 5 stays readable.
    EXPECT_EQ(read_quadlet(area.device, area.at(kCommand)), 5u);
    EXPECT_EQ(area.device.eap_area()->stores(), 1u);
    // The refused second write is not recorded, and the first is kept as written, with its execute
    // bit.
    EXPECT_EQ(area.device.eap_area()->commands(), (std::vector<uint32_t>{kExecute | 5}));
}

TEST(SimEapArea, CommandFaultHoldsTheBusyBit) {
    struct Case {
        const char* name;
        const char* fault;
        uint32_t first_clear_ms; // 0: never within a second
        uint32_t second_clear_ms;
    };
    // The second case shows that a counted fault runs out: the first command takes 50 ms, the next
    // one the default 2 ms.
    const std::vector<Case> cases = {
        {"never", R"({"busy_ms": "never"})", 0, 0},
        {"slow once", R"({"busy_ms": 50, "count": 1})", 50, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDeviceDescription d = eap_description();
        d.faults.eap_command = SimEapCommandFault::from_json(nlohmann::json::parse(c.fault), "f");
        Area area(d);
        for (const uint32_t clear_ms : {c.first_clear_ms, c.second_clear_ms}) {
            if (clear_ms == 0) {
                ASSERT_EQ(write_quadlets(area.device, area.at(kCommand), {kExecute | 5}),
                          SimResponse::complete);
                area.host.run_for(1s);
                EXPECT_EQ(read_quadlet(area.device, area.at(kCommand)), kExecute | 5);
                // The register is still busy, so a second command would be answered with a
                // conflict. For this case second_clear_ms is not looked at.
                break;
            }
            ASSERT_EQ(write_quadlets(area.device, area.at(kCommand), {kExecute | 5}),
                      SimResponse::complete);
            // Checks both sides of the limit: still busy after 49 ms and clear at 50, then busy
            // after 1 ms and clear at 2.
            area.host.run_for(std::chrono::milliseconds(clear_ms - 1));
            EXPECT_EQ(read_quadlet(area.device, area.at(kCommand)), kExecute | 5);
            area.host.run_for(1ms);
            EXPECT_EQ(read_quadlet(area.device, area.at(kCommand)), 5u);
        }
    }
}

TEST(SimEapArea, ApplyRouterTakesTheNewRoutingIntoTheFlaggedModesOnly) {
    Area area;
    // Kept from before the command, to prove that a mode without its flag is left alone.
    const std::vector<uint32_t> mode2 = area.routes(2);
    // The new routing starts with its count, here 3, followed by that many routes. Writing it
    // changes nothing in force until a command takes it.
    ASSERT_EQ(write_quadlets(area.device, area.at(kNewRouting), {3, 0x40b0, 0xb024, 0x2040}),
              SimResponse::complete);
    area.command(kExecute | kModeLow | kModeMid | 1);
    EXPECT_EQ(area.routes(0), (std::vector<uint32_t>{0x40b0, 0xb024, 0x2040}));
    EXPECT_EQ(area.routes(1), (std::vector<uint32_t>{0x40b0, 0xb024, 0x2040}));
    EXPECT_EQ(area.routes(2), mode2);

    // A count above the most routes is not taken.
    ASSERT_EQ(write_quadlets(area.device, area.at(kNewRouting), {65}), SimResponse::complete);
    // The command still runs to its end and clears its busy bit, so a host sees the refusal only
    // in the unchanged routes. 65 is one more than the 64 of the capabilities.
    area.command(kExecute | kModeLow | 1);
    EXPECT_EQ(area.routes(0).size(), 3u);
}

// Builds a new stream configuration: both counts, then the transmitter entries, then the receiver
// entries without a gap. The arguments give the audio channels of each entry, and all entries get
// the same two names.
std::vector<uint32_t> stream_block(const std::vector<uint32_t>& tx_audio,
                                   const std::vector<uint32_t>& rx_audio) {
    std::vector<uint32_t> block = {uint32_t(tx_audio.size()), uint32_t(rx_audio.size())};
    for (const auto* list : {&tx_audio, &rx_audio}) {
        for (const uint32_t audio : *list) {
            // 67 quadlets, or 268 bytes, is the step between entries in the area. What isn't set
            // below stays zero, which also ends the name text.
            std::vector<uint32_t> entry(67, 0);
            entry[0] = audio;
            // The first character goes in the lowest byte, so the quadlet is 0x5C595C58.
            entry[2] = 'X' | '\\' << 8 | 'Y' << 16 | '\\' << 24; // "X\Y\"
            block.insert(block.end(), entry.begin(), entry.end());
        }
    }
    return block;
}

TEST(SimEapArea, NewStreamConfigurationOfTheCurrentModeBecomesTheDevicesOwn) {
    Area area;
    area.take_ownership();
    const std::vector<uint32_t> routes = area.routes(0);
    // Mode 0's own routes are written back as the new routing, count first, so that the streams
    // are the one thing this command can change.
    ASSERT_EQ(write_quadlets(area.device, area.at(kNewRouting), {uint32_t(routes.size())}),
              SimResponse::complete);
    ASSERT_EQ(write_quadlets(area.device, area.at(kNewRouting, 1), routes), SimResponse::complete);
    ASSERT_EQ(write_blocks(area.device, area.at(kNewStreams), stream_block({8, 8}, {8, 4})),
              SimResponse::complete);
    area.command(kExecute | kModeLow | 3);

    EXPECT_EQ(read_quadlets(area.device, area.mode(0, 0x1000), 2), (std::vector<uint32_t>{2, 2}));
    // Entry 3 is the second receiver, as the two transmitters come first. Its channels went from 2
    // to 4.
    EXPECT_EQ(read_quadlet(area.device, area.mode(0, 0x1008 + 3 * 268)), 4u);
    // The same change seen through the device's ordinary receiver section. Its offset is at byte
    // 16 of the main section table, in quadlets.
    const uint32_t rx = read_quadlet(area.device, 16) * 4;
    const uint32_t entry_size = read_quadlet(area.device, rx + 4);
    // Entries begin after the count and the entry size. The size is in quadlets and is read from
    // the device, since these entries are laid out differently from the 268-byte ones of the area.
    const uint32_t entry1 = rx + 8 + entry_size * 4;
    EXPECT_EQ(read_quadlet(area.device, entry1 + 8), 4u);
    EXPECT_EQ(host_text(read_quadlets(area.device, entry1 + 16, 64)), "X\\Y\\");
    // Every entry got new names, so both sections changed.
    EXPECT_EQ(area.host.sent_values(), (std::vector<uint32_t>{kNotifyRx | kNotifyTx}));

    // The same configuration again changes nothing and tells nothing.
    area.command(kExecute | kModeLow | 3);
    EXPECT_EQ(area.host.sent_values().size(), 1u);
}

TEST(SimEapArea, StreamConfigurationOfAnotherModeOrAboveTheCapabilitiesLeavesTheDevice) {
    Area area;
    area.take_ownership();
    // Stored for mode 1 while the device runs in mode 0: the area shows the new counts, but the
    // streams in use don't change, so no notification goes out.
    ASSERT_EQ(write_blocks(area.device, area.at(kNewStreams), stream_block({8}, {4})),
              SimResponse::complete);
    area.command(kExecute | kModeMid | 3);
    EXPECT_EQ(read_quadlets(area.device, area.mode(1, 0x1000), 2), (std::vector<uint32_t>{1, 1}));
    EXPECT_TRUE(area.host.sent_values().empty());

    // Three transmitters are too many. The command must leave even the area's own copy for mode 0
    // as it was, with two and two.
    ASSERT_EQ(write_blocks(area.device, area.at(kNewStreams), stream_block({1, 1, 1}, {1})),
              SimResponse::complete);
    area.command(kExecute | kModeLow | 3);
    EXPECT_EQ(read_quadlets(area.device, area.mode(0, 0x1000), 2), (std::vector<uint32_t>{2, 2}));
    EXPECT_TRUE(area.host.sent_values().empty());
}

TEST(SimEapArea, RateChangeBringsTheNewModesReplacedStreams) {
    Area area;
    area.take_ownership();
    // Prepared while mode 0 is in use. The values show up in the device's own sections after the
    // clock moves to a rate of mode 1.
    ASSERT_EQ(write_blocks(area.device, area.at(kNewStreams), stream_block({6}, {2})),
              SimResponse::complete);
    area.command(kExecute | kModeMid | 3);
    ASSERT_EQ(write_quadlets(area.device, global_offset_bytes(area.device) + kClockSettingField,
                             {clock_setting_of(4, 12)}),
              SimResponse::complete);
    area.host.run_due();
    const uint32_t tx = read_quadlet(area.device, 8) * 4;
    EXPECT_EQ(read_quadlet(area.device, tx), 1u);      // isoc_channels
    EXPECT_EQ(read_quadlet(area.device, tx + 12), 6u); // audio of entry 0
    const std::vector<uint32_t> sent = area.host.sent_values();
    // Searched for, not compared with the whole list, because a clock change can send
    // notifications of its own.
    EXPECT_NE(std::find(sent.begin(), sent.end(), kNotifyTx | kNotifyRx), sent.end());
}

TEST(SimEapArea, PeaksHoldTheHighestLevelSinceTheLastReadUnderFiller) {
    Area area;
    SimEapMeters& meters = area.device.eap_area()->meters();
    // Device input 2 (route 2 of the default router) at level 0xABC, then lower.
    const std::vector<int32_t> frames = {0, 0, 0xABC << 11, 0, 0, 0x100 << 11};
    meters.device_inputs(0, 3, frames);
    const uint32_t quadlet = read_quadlet(area.device, area.at(kPeak, 2));
    EXPECT_EQ(quadlet >> 16 & 0xFFF, 0xABCu);
    // The mask covers the bits around the 12-bit level. They are not zero, so a reader that
    // forgets to mask gets a wrong level.
    EXPECT_NE(quadlet & 0xF000FFFF, 0u);
    // The read above emptied the meter.
    EXPECT_EQ(read_quadlet(area.device, area.at(kPeak, 2)) >> 16 & 0xFFF, 0u);
    // Full scale is capped at 4095; a negative sample counts by its size.
    meters.device_inputs(2, 1, std::vector<int32_t>{-(1 << 23)});
    EXPECT_EQ(read_quadlet(area.device, area.at(kPeak, 2)) >> 16 & 0xFFF, 4095u);
}

TEST(SimEapArea, MixerOutputPeakIsItsCoefficientsShareOfTheRoutedInput) {
    SimDeviceDescription d = eap_description();
    d.eap = SimEapDescription{};
    // Host channel 0 into mixer input 3; mixer output 1 read by route 1; route 2 silent.
    d.eap->modes[0].routes = std::vector<uint32_t>{0xb023, 0x2101, 0x9000};
    // One row for each mixer output, indexed by input: output 0 has no entries, output 1 takes
    // input 3 at 0x2000. Full share is 0x4000, so a level of 0x800 comes out as 0x800 * 0x2000 /
    // 0x4000 = 0x400.
    d.eap->coefficients = {{}, {0, 0, 0, 0x2000}};
    Area area(d);
    area.device.eap_area()->meters().host_channels(0, 1, std::vector<int32_t>{0x800 << 11});
    EXPECT_EQ(read_quadlet(area.device, area.at(kPeak, 0)) >> 16 & 0xFFF, 0x800u);
    EXPECT_EQ(read_quadlet(area.device, area.at(kPeak, 1)) >> 16 & 0xFFF, 0x400u);
    EXPECT_EQ(read_quadlet(area.device, area.at(kPeak, 2)) >> 16 & 0xFFF, 0u);

    // A coefficient written by the host changes the share.
    ASSERT_EQ(write_quadlets(area.device, area.at(kMixer, 1 + 18 + 3), {0x4000}),
              SimResponse::complete);
    // Fed again because the reads above emptied the peaks.
    area.device.eap_area()->meters().host_channels(0, 1, std::vector<int32_t>{0x800 << 11});
    EXPECT_EQ(read_quadlet(area.device, area.at(kPeak, 1)) >> 16 & 0xFFF, 0x800u);
}

TEST(SimEapArea, FaultRulesTargetTheAreaAndItsSections) {
    const nlohmann::json faults = nlohmann::json::parse(R"({
        "error_responses": [{"eap_section": "command", "access": "write",
                             "response": "data_error"}],
        "no_answers": [{"section": "eap", "access": "read"}]})");
    SimDeviceDescription d = eap_description();
    d.faults = SimDeviceFaults::from_json(faults, "faults");
    // Area can't be used here: its constructor reads the section table, and these faults leave
    // reads of the area without an answer.
    FakeSimDeviceHost host;
    SimDevice device(d, host);
    EXPECT_EQ(device.read(kBase + kArea, 4).response, SimResponse::none);
    EXPECT_EQ(device.read(kBase, 4).response, SimResponse::complete);
    // The offset is written out because the table can't be read. The write rule must hit this
    // quadlet but not the one at 65 below, which takes its write as usual.
    const uint32_t command = kArea + 48 * 4;
    EXPECT_EQ(write_quadlets(device, command, {kExecute | 5}), SimResponse::data_error);
    EXPECT_EQ(write_quadlets(device, kArea + 64 * 4 + 4, {1}), SimResponse::complete);

    SimDeviceDescription plain = baseline_description();
    plain.faults = SimDeviceFaults::from_json(faults, "faults");
    // The same rules name sections that a device without the EAP flag doesn't have, so the
    // description is refused before any device is built from it.
    EXPECT_THROW(plain.validate(), SimDescriptionError);
}

TEST(SimEapArea, DescriptionReadsTheEapObjectStrictly) {
    // Builds the smallest description around the object under test, so that a throw comes from the
    // object or from the flags beside it.
    const auto parse = [](const char* eap, const char* flags) {
        nlohmann::json device = nlohmann::json::parse(R"({"product_id": 4})");
        device["flags"] = nlohmann::json::parse(flags);
        if (eap != nullptr) {
            device["eap"] = nlohmann::json::parse(eap);
        }
        return SimDeviceDescription::from_json(device, "devices[0]");
    };
    const SimDeviceDescription d = parse(
        R"({"most_routes": 32, "command_ms": 5, "modes": [{"routes": ["0x40b0"]}]})", R"(["eap"])");
    ASSERT_TRUE(d.eap.has_value());
    EXPECT_EQ(d.eap->most_routes, 32u);
    EXPECT_EQ(d.eap->command, 5ms);
    // Routes may be given as hexadecimal text; the cases below also use plain numbers.
    EXPECT_EQ(*d.eap->modes[0].routes, (std::vector<uint32_t>{0x40b0}));

    struct Case {
        const char* name;
        const char* eap;
        const char* flags;
    };
    // Each case has one mistake. For the entries, 15 + 1 = 16 would need 8 + 16 * 268 = 4296
    // bytes, more than the 4096 between a mode's stream part at 0x1000 and the next mode at
    // 0x2000.
    for (const Case& c : std::vector<Case>{
             {"unknown key", R"({"most_route": 3})", R"(["eap"])"},
             {"without the flag", R"({})", R"([])"},
             {"too many routes", R"({"most_routes": 2, "modes": [{"routes": [1, 2, 3]}]})",
              R"(["eap"])"},
             {"too many entries", R"({"most_tx": 15, "most_rx": 1})", R"(["eap"])"},
             {"busy never is a fault, not a time", R"({"command_ms": "never"})", R"(["eap"])"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(parse(c.eap, c.flags), SimDescriptionError);
    }
}

} // namespace
} // namespace olbin::sim::test
