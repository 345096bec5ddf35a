// Fitting the clock to the master: its capability word becomes the supported-rate and
// supported-source masks, an unsupported rate or source falls back to one the master has (and
// only a found one is waited for), and its clock-source names become the bus's.
#include "tests/kext/driver/RestartSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace olbin::driver_test {
namespace {

using namespace pelm::vorl;

struct CapsCase {
    const char* name;
    std::vector<uint32_t> rates;
    std::vector<uint32_t> sources;
    uint32_t expected_clock_caps;
    uint32_t expected_sync_caps;
};

class CapsTest : public ::testing::TestWithParam<CapsCase> {};

TEST_P(CapsTest, MasterCapsBecomeTheBusMasks) {
    const CapsCase& c = GetParam();
    DriverWorld world;
    world.add_device(ClockDevice(1, 1, c.rates, c.sources));
    ASSERT_TRUE(world.settle());
    ioctl::BUS_CONFIG config;
    uint32_t count = 0;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) { count = m.GetConfigInfo(&config); }));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(config.clock_caps, c.expected_clock_caps);
    EXPECT_EQ(config.sync_caps, c.expected_sync_caps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapsTest,
    ::testing::Values(CapsCase{"defaultModels", {1, 2, 4}, {0, 5, 7, 8, 12}, 0x16, 0x10A1},
                      CapsCase{"everything",
                               {0, 1, 2, 3, 4, 5, 6},
                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                               0x7F,
                               0x10FF},
                      // The host-stream sources 8 to 11 are never offered by a master.
                      CapsCase{"onlyHostStreamSources", {3}, {8, 9, 10, 11}, 0x08, 0x0000},
                      CapsCase{"nothing", {}, {}, 0x00, 0x0000}),
    [](const auto& info) { return info.param.name; });

// A second restart requests `clock` and `sync`; the first one left the bus on whatever the
// fallbacks chose for 48 kHz and the internal clock. When the second restart falls back to the
// value it wrote before, only a fallback that found a supported value arms the lock wait, and
// the master, whose clock does not change, never reports lock: the wait runs out.
struct FallbackCase {
    const char* name;
    std::vector<uint32_t> rates;
    std::vector<uint32_t> sources;
    uint32_t clock;
    uint32_t sync;
    uint32_t expected_clock;
    uint32_t expected_rate;
    uint32_t expected_sync;
    bool expected_lock_wait_runs_out;
    bool expected_config;
};

class FallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackTest, UnsupportedRateOrSourceFallsBackToTheMasters) {
    const FallbackCase& c = GetParam();
    DriverWorld world;
    world.add_device(ClockDevice(1, 1, c.rates, c.sources));
    ASSERT_TRUE(world.settle());
    RecordingUserClient* client = world.connect();
    ASSERT_NE(client, nullptr);
    const size_t timeouts = world.log_count(kNotLockedLine);
    ASSERT_EQ(Restarts(world), 1u);

    Request(world, c.clock, c.sync);
    ASSERT_TRUE(world.settle());

    const OlbinFirewire* m = world.manager();
    EXPECT_EQ(m->CurrentClock(), c.expected_clock);
    EXPECT_EQ(m->RequestedClock(), c.expected_clock);
    EXPECT_EQ(m->current_rate, c.expected_rate);
    EXPECT_EQ(m->requested_rate, c.expected_rate);
    EXPECT_EQ(m->current_sync, c.expected_sync);
    EXPECT_EQ(m->requested_sync, c.expected_sync);
    EXPECT_EQ(world.log_count(kNotLockedLine) - timeouts, c.expected_lock_wait_runs_out ? 1u : 0u);
    EXPECT_EQ(Count(client->events, BUS_NOTIFICATION_CONFIG), c.expected_config ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FallbackTest,
    ::testing::Values(
        FallbackCase{"lowestFrom44k1", {1, 4}, {12}, CLOCK_48000, 12, 1, 44100, 12, true, true},
        FallbackCase{"aboveTheRequested", {3, 5}, {12}, CLOCK_192000, 12, 3, 88200, 12, true, true},
        // 32 kHz is chosen only when it is all the master has, and then it is waited for.
        FallbackCase{"only32k", {0}, {12}, CLOCK_96000, 12, 0, 32000, 12, true, true},
        // No rate at all: 44.1 kHz, nothing to wait for.
        FallbackCase{"noRate", {}, {12}, CLOCK_96000, 12, 1, 44100, 12, false, true},
        FallbackCase{"indexBeyondTheTable", {1, 4}, {12}, 9, 12, 1, 44100, 12, true, true}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Sources, FallbackTest,
    ::testing::Values(
        FallbackCase{"highestIsInternal",
                     {2},
                     {0, 1, 2, 3, 4, 5, 6, 7, 12},
                     CLOCK_48000,
                     SYNC_ARX_2,
                     2,
                     48000,
                     12,
                     true,
                     true},
        FallbackCase{
            "highestBelowInternal", {2}, {0, 3}, CLOCK_48000, SYNC_ARX_2, 2, 48000, 3, true, true},
        // Only sources 8 to 11: none is offered, so the internal clock, not waited for.
        FallbackCase{"noSource", {2}, {8}, CLOCK_48000, SYNC_ARX_2, 2, 48000, 12, false, true},
        FallbackCase{
            "indexBeyondTheMask", {2}, {0, 12}, CLOCK_48000, 40, 2, 48000, 12, true, true}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Supported, FallbackTest,
    // A supported change moves the master's clock: the wait ends with its lock.
    ::testing::Values(FallbackCase{
        "rateAndSource", {1, 2, 4}, {0, 12}, CLOCK_96000, SYNC_AES_1, 4, 96000, 0, false, false}),
    [](const auto& info) { return info.param.name; });

struct NamesCase {
    const char* name;
    std::string list;                  // up to 256 bytes; the rest of the field is NUL
    std::vector<std::string> expected; // names 0.. of the result; later ones keep the defaults
};

class NamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(NamesTest, BackslashSeparatedNamesAreTakenAndAlwaysTerminated) {
    const NamesCase& c = GetParam();
    DriverWorld world;
    char field[vorl_regs::kClockSourceNamesBytes] = {};
    std::memcpy(field, c.list.data(), std::min(c.list.size(), sizeof(field)));
    std::vector<std::string> names;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) {
        m.CopyClockSourceNames(field);
        for (uint32_t i = 0; i < kSyncCount; ++i) {
            names.emplace_back(m.sync_names[i], strnlen(m.sync_names[i], ::kSyncNameBytes));
        }
    }));
    for (uint32_t i = 0; i < kSyncCount; ++i) {
        const std::string expected = i < c.expected.size() ? c.expected[i] : kDefaultSyncNames[i];
        EXPECT_EQ(names[i], expected) << "name " << i;
    }
}

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

std::string Numbered(uint32_t count) {
    std::string list;
    for (uint32_t i = 0; i < count; ++i) {
        list += "n" + std::to_string(i) + "\\";
    }
    return list;
}

std::vector<std::string> NumberedNames(uint32_t count) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        names.push_back("n" + std::to_string(i));
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamesTest,
    // The NUL bytes after the last backslash still reach the next name and empty it.
    ::testing::Values(NamesCase{"twoNames", "A\\B\\", {"A", "B", ""}},
                      NamesCase{"emptyNames", "\\\\Z\\", {"", "", "Z", ""}},
                      NamesCase{"lastWithoutBackslash", "A\\B", {"A", "B"}},
                      // A whole field without a backslash: one name, cut and terminated.
                      NamesCase{"noBackslash", Repeat('x', 256), {Repeat('x', 255)}},
                      NamesCase{"thirteenEndTheCopy", Numbered(14), NumberedNames(13)},
                      NamesCase{"deviceList", "AES 1\\Mic\\\\", {"AES 1", "Mic", "", ""}}),
    [](const auto& info) { return info.param.name; });

TEST(NamesTest, MastersOwnNamesReachTheBusConfiguration) {
    DriverWorld world;
    sim::SimDeviceDescription d = ClockDevice(1, 1, {2}, {0, 12});
    d.source_names = {"Digital In", "Second", "", "", "", "", "", "", "", "", "", "", "Crystal"};
    world.add_device(d);
    ASSERT_TRUE(world.settle());
    ioctl::BUS_CONFIG config;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) { m.GetConfigInfo(&config); }));
    EXPECT_STREQ(config.sync_names[0], "Digital In");
    EXPECT_STREQ(config.sync_names[1], "Second");
    EXPECT_STREQ(config.sync_names[2], "");
    EXPECT_STREQ(config.sync_names[12], "Crystal");
}

} // namespace
} // namespace olbin::driver_test
