// Clock selection: which clock_setting writes the device accepts, the "clock accepted" and
// "lock changed" notifications, the lock delay, a clock that follows the host's stream, and
// channel counts that change with the rate mode.
#include "FakeSimDeviceHost.h"
#include "SimTestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace olbin::sim::test {
namespace {

using namespace std::chrono_literals;

// A device of the baseline description owned by our host.
struct OwnedDevice {
    // Takes ownership of the device with our address, which is where the tests then expect each
    // notification. The section offset is read from the device itself, so the tests do not depend
    // on where a description places the global section.
    explicit OwnedDevice(SimDeviceDescription d = baseline_description())
        : device(std::move(d), host) {
        global = global_offset_bytes(device);
        device.compare_swap64(kBase + global + kOwner, kNoOwner, kOurAddress);
    }
    // Returns the bus response only. A refused setting is also answered with complete, so a test
    // must read the register back to learn whether it was taken.
    SimResponse write_clock(uint32_t setting) {
        return write_quadlets(device, global + kClockSettingField, {setting});
    }
    uint32_t field(uint32_t offset) { return read_quadlet(device, global + offset); }

    // Must stay above the device: members are built in this order and destroyed in reverse, and
    // the device is constructed with a reference to this host.
    FakeSimDeviceHost host;
    SimDevice device;
    uint32_t global = 0;
};

struct ClockWriteCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    uint32_t setting;
    bool accepted;
    // Notifications sent at once (the lock notification of a clock that loses lock included).
    std::vector<uint32_t> immediate;
};

class SimClockWrite : public ::testing::TestWithParam<ClockWriteCase> {};

TEST_P(SimClockWrite, AcceptsOnlySupportedRatesAndSources) {
    const ClockWriteCase& c = GetParam();
    OwnedDevice d;
    const uint32_t initial = clock_setting_of(2, 12);
    ASSERT_EQ(d.field(kClockSettingField), initial);

    // The response is the same for good and bad settings; only the register and the notifications
    // tell them apart.
    EXPECT_EQ(d.write_clock(c.setting), SimResponse::complete);
    EXPECT_EQ(d.field(kClockSettingField), c.accepted ? c.setting : initial);
    // Notifications wait in host timers due at the current time. Running just those leaves the
    // clock at 0, well before the lock report at 50 ms, so only the immediate ones are compared.
    d.host.run_due();
    EXPECT_EQ(d.host.sent_values(), c.immediate);
    for (const auto& write : d.host.sent) {
        EXPECT_EQ(write.destination, kOurAddress);
    }
}

// The expected lists are compared in order, so clock selected must come before the lock change. In
// the last case clock_setting_of(2, 0) is accepted on its own, as new_source shows, so the refusal
// comes from the extra bit 16 alone.
INSTANTIATE_TEST_SUITE_P(
    Settings, SimClockWrite,
    ::testing::Values(
        ClockWriteCase{
            "new_rate", clock_setting_of(1, 12), true, {kNotifyClockSelected, kNotifyLock}},
        ClockWriteCase{
            "new_source", clock_setting_of(2, 0), true, {kNotifyClockSelected, kNotifyLock}},
        ClockWriteCase{"same_setting_confirms_without_relocking",
                       clock_setting_of(2, 12),
                       true,
                       {kNotifyClockSelected}},
        ClockWriteCase{"rate_not_supported", clock_setting_of(3, 12), false, {}},
        ClockWriteCase{"rate_index_beyond_the_table", clock_setting_of(7, 12), false, {}},
        ClockWriteCase{"source_not_supported", clock_setting_of(2, 7), false, {}},
        ClockWriteCase{"source_index_beyond_the_table", clock_setting_of(2, 13), false, {}},
        ClockWriteCase{"bits_above_the_fields", 0x10000 | clock_setting_of(2, 0), false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimClock, LocksAfterTheLockDelayAndSaysSo) {
    OwnedDevice d;
    ASSERT_EQ(d.write_clock(clock_setting_of(1, 12)), SimResponse::complete);
    // Lock is dropped inside the write itself: no timer has run yet.
    EXPECT_EQ(d.field(kLockStatusField), 0u);
    EXPECT_EQ(d.field(kMeasuredRateField), 0u);

    d.host.run_for(49ms);
    EXPECT_EQ(d.field(kLockStatusField), 0u);
    // Clock selected and lock lost so far; the third write must be the lock report.
    EXPECT_EQ(d.host.sent.size(), 2u);

    // 49 + 1 = 50 ms. run_for includes timers due exactly at its end, so the report fires here.
    d.host.run_for(1ms);
    EXPECT_EQ(d.field(kLockStatusField), 1u);
    EXPECT_EQ(d.field(kMeasuredRateField), 44100u);
    ASSERT_EQ(d.host.sent.size(), 3u);
    EXPECT_EQ(d.host.sent[2].value, kNotifyLock);
    EXPECT_EQ(d.host.sent[2].time, SimDuration(50ms));
}

// The first setting would lock at 50 ms. The second, written at 30 ms, moves that to 80 ms, so the
// check at 79 ms would fail if the old timer still counted.
TEST(SimClock, ANewSettingWhileLockingRestartsTheDelay) {
    OwnedDevice d;
    d.write_clock(clock_setting_of(1, 12));
    d.host.run_for(30ms);
    d.write_clock(clock_setting_of(4, 12));
    d.host.run_for(49ms);
    EXPECT_EQ(d.field(kLockStatusField), 0u);
    d.host.run_for(1ms);
    EXPECT_EQ(d.field(kLockStatusField), 1u);
    EXPECT_EQ(d.field(kMeasuredRateField), 96000u);
    // One lock report only: the timer of the abandoned setting never fires its report.
    EXPECT_EQ(d.host.sent_values(), (std::vector<uint32_t>{kNotifyClockSelected, kNotifyLock,
                                                           kNotifyClockSelected, kNotifyLock}));
}

TEST(SimClock, ClockThatNeverLocksStillAcceptsSettings) {
    SimDeviceDescription desc = baseline_description();
    // No value means that the clock never locks, as opposed to a delay of zero.
    desc.lock_delay.reset();
    OwnedDevice d(desc);
    EXPECT_EQ(d.field(kLockStatusField), 0u); // not even at power-on
    d.write_clock(clock_setting_of(1, 12));
    d.host.run_for(10s);
    EXPECT_EQ(d.field(kClockSettingField), clock_setting_of(1, 12));
    EXPECT_EQ(d.field(kLockStatusField), 0u);
    // No lock notification follows, because there was no lock to lose.
    EXPECT_EQ(d.host.sent_values(), (std::vector<uint32_t>{kNotifyClockSelected}));
}

TEST(SimClock, FollowingTheHostStaysUnlockedUntilTheHostStreamExists) {
    OwnedDevice d;
    d.write_clock(clock_setting_of(2, 8));
    // Twenty times the lock delay, so it is the absent stream and not the delay that keeps the
    // device unlocked.
    d.host.run_for(1s);
    EXPECT_EQ(d.field(kLockStatusField), 0u);

    // The lock delay counts from the stream's arrival, not from the clock write one second
    // earlier.
    d.device.host_stream_present(true);
    d.host.run_for(49ms);
    EXPECT_EQ(d.field(kLockStatusField), 0u);
    d.host.run_for(1ms);
    EXPECT_EQ(d.field(kLockStatusField), 1u);
    EXPECT_EQ(d.field(kInputStatusField), 1u << 6); // ARX 1

    d.host.sent.clear();
    d.device.host_stream_present(false);
    // The status falls at once, while the notification waits for the due timers.
    EXPECT_EQ(d.field(kLockStatusField), 0u);
    d.host.run_due();
    EXPECT_EQ(d.host.sent_values(), (std::vector<uint32_t>{kNotifyLock}));
}

// The device is still on its power-on source, 12, so neither change may disturb the lock or send
// anything.
TEST(SimClock, HostStreamDoesNotMatterOnOtherSources) {
    OwnedDevice d;
    d.device.host_stream_present(true);
    d.device.host_stream_present(false);
    d.host.run_for(1s);
    EXPECT_EQ(d.field(kLockStatusField), 1u);
    EXPECT_TRUE(d.host.sent.empty());
}

TEST(SimClock, InputStatusShowsTheInputTheClockIsLockedTo) {
    struct Case {
        uint32_t source;
        uint32_t input_status;
    };
    // The bit is not the source number: source 5 sets bit 4, and source 8 in the test above sets
    // bit 6. Source 12 sets none.
    for (const Case c : {Case{0, 0x1}, Case{5, 0x10}, Case{12, 0x0}}) {
        OwnedDevice d;
        d.write_clock(clock_setting_of(2, c.source));
        d.host.run_for(50ms);
        EXPECT_EQ(d.field(kInputStatusField), c.input_status) << "source " << c.source;
    }
}

TEST(SimClock, ChannelCountsFollowTheRateMode) {
    SimDeviceDescription desc = baseline_description();
    // Audio channels for the low, mid and high rate modes.
    desc.transmitters[0].audio = {4, 2, 1};
    OwnedDevice d(desc);
    // The quadlet at byte 8 gives the transmitter section's offset in quadlets, and the first
    // entry's audio count lies 12 bytes into that section. An offset of 40 would give 160 + 12 =
    // 172.
    const uint32_t tx_audio = read_quadlet(d.device, 8) * 4 + 8 + 4;
    ASSERT_EQ(read_quadlet(d.device, tx_audio), 4u);

    d.write_clock(clock_setting_of(4, 12)); // 96 kHz: mid
    EXPECT_EQ(read_quadlet(d.device, tx_audio), 2u);
    d.host.run_due();
    EXPECT_EQ(d.host.sent_values(),
              (std::vector<uint32_t>{kNotifyClockSelected, kNotifyLock, kNotifyTx}));

    d.host.sent.clear();
    d.write_clock(clock_setting_of(1, 12)); // 44.1 kHz: low again
    EXPECT_EQ(read_quadlet(d.device, tx_audio), 4u);
    d.host.run_due();
    // No lock change this time: the clock has stood still since the first write, so the device
    // never regained the lock it would lose.
    EXPECT_EQ(d.host.sent_values(), (std::vector<uint32_t>{kNotifyClockSelected, kNotifyTx}));
}

// The host keeps the callbacks after the device is gone, so they must find that out before
// touching it.
TEST(SimClock, PendingTimersOfADestroyedDeviceDoNothing) {
    FakeSimDeviceHost host;
    {
        SimDevice device(baseline_description(), host);
        device.compare_swap64(kBase + global_offset_bytes(device) + kOwner, kNoOwner, kOurAddress);
        write_quadlets(device, global_offset_bytes(device) + kClockSettingField,
                       {clock_setting_of(1, 12)});
    }
    // Makes sure that a callback is really left to run; otherwise the test would prove nothing.
    ASSERT_GT(host.pending_timers(), 0u);
    host.run_for(1s);
    EXPECT_TRUE(host.sent.empty());
}

} // namespace
} // namespace olbin::sim::test
