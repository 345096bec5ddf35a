// The restart's two waits, driven one at a time on the work loop in virtual time: up to 150 ms
// in 2 ms sleeps for the devices' clock confirmations, and up to 1000 ms from its start in 4 ms
// sleeps for the master's lock, looking at lock_status only after a lock notification.
#include "kext/OlbinFirewireAudio.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/OSAtomic.h"
#include "tests/kext/driver/RestartSupport.h"

#include <gtest/gtest.h>
#include <optional>

namespace olbin::driver_test {
namespace {

using namespace pelm::vorl;
using namespace vorl_regs;

struct ConfirmCase {
    const char* name;
    uint32_t outstanding;
    std::optional<uint32_t> confirm_at_ms; // one confirmation arrives then
    Nanos expected_ms_min;
    Nanos expected_ms_max;
    bool expected_log;
};

class ConfirmWaitTest : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(ConfirmWaitTest, WaitEndsWithTheLastConfirmationOrAfter150Ms) {
    const ConfirmCase& c = GetParam();
    DriverWorld world;
    Nanos took{0};
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) {
        __atomic_store_n(&gNATWFOlbinFirewire, c.outstanding, __ATOMIC_RELEASE);
        if (c.confirm_at_ms.has_value()) {
            const uint32_t at = *c.confirm_at_ms;
            world.machine().spawn("confirm", [at] {
                IOSleep(at);
                OSDecrementAtomic(&gNATWFOlbinFirewire);
            });
        }
        const Nanos start = world.now();
        m.WaitForClockConfirmations();
        took = world.now() - start;
    }));
    EXPECT_GE(took, c.expected_ms_min);
    EXPECT_LE(took, c.expected_ms_max);
    EXPECT_EQ(world.log_count(kNotConfirmedLine), c.expected_log ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmWaitTest,
    ::testing::Values(ConfirmCase{"allConfirmed", 0, std::nullopt, 0ms, 0ms, false},
                      ConfirmCase{"confirmsAt40Ms", 1, 40u, 40ms, 42ms, false},
                      ConfirmCase{"neverConfirms", 1, std::nullopt, 150ms, 150ms, true},
                      ConfirmCase{"oneOfTwoConfirms", 2, 10u, 150ms, 150ms, true},
                      ConfirmCase{"confirmsAt149Ms", 1, 149u, 149ms, 150ms, false},
                      ConfirmCase{"confirmsAt151Ms", 1, 151u, 150ms, 150ms, true}),
    [](const auto& info) { return info.param.name; });

// The master (one device) is taken off its clock at the start of the wait, as the restart's
// clock write does, and locks `lock_delay` after that write, or never.
struct LockCase {
    const char* name;
    std::optional<std::chrono::milliseconds> lock_delay;
    // Lock notifications counted before the wait starts (as during the confirmation wait),
    // with the master already locked and its clock left alone.
    uint32_t counted_before;
    bool expected_locked;
    Nanos expected_min;
    Nanos expected_max;
};

class LockWaitTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockWaitTest, WaitSeesTheLockWithinAThousandMillisecondsOfItsStart) {
    const LockCase& c = GetParam();
    DriverWorld world;
    sim::SimDeviceDescription d = Describe(1, 1);
    d.lock_delay = c.lock_delay;
    world.add_device(d);
    ASSERT_TRUE(world.settle(30s));

    const size_t timeouts = world.log_count(kNotLockedLine);
    bool locked = false;
    Nanos took{0};
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) {
        __atomic_store_n(&gMLNROlbinFirewire, c.counted_before, __ATOMIC_RELEASE);
        if (c.counted_before == 0) {
            // 44.1 kHz instead of 48: the device unlocks at once (a lock notification) and
            // locks after its delay.
            VORL_DEVICE_STRUCT& master = m.slots[m.MasterSlot()];
            const uint32_t setting = CLOCK_44100 << 8 | SYNC_INTERNAL;
            ASSERT_TRUE(master.unit->AsyncWrite(
                sizeof(setting), &setting, kDeviceSpaceHi,
                kDeviceSpaceLo + master.section_table[kGlobalOffset] * 4 + kClockSettingOffset));
        }
        const Nanos start = world.now();
        locked = m.WaitForMasterLock();
        took = world.now() - start;
    }));
    EXPECT_EQ(locked, c.expected_locked);
    EXPECT_GE(took, c.expected_min);
    EXPECT_LE(took, c.expected_max);
    EXPECT_EQ(world.log_count(kNotLockedLine) - timeouts, c.expected_locked ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockWaitTest,
    ::testing::Values(LockCase{"locksAt100Ms", 100ms, 0, true, 100ms, 104ms},
                      LockCase{"locksAt996Ms", 996ms, 0, true, 996ms, 1000ms},
                      // The wait ends at 1000 ms, plus the few microseconds its reads took.
                      LockCase{"locksAt1004Ms", 1004ms, 0, false, 1000ms, 1001ms},
                      LockCase{"neverLocks", std::nullopt, 0, false, 1000ms, 1001ms},
                      // A lock reported before the wait began is seen at its first look.
                      LockCase{"lockedDuringTheConfirmations", 100ms, 2, true, 4ms, 5ms}),
    [](const auto& info) { return info.param.name; });

TEST(LockWaitTest, MasterNeverReportingLockStillSettles) {
    DriverWorld world;
    sim::SimDeviceDescription d = Describe(1, 1);
    d.faults.lock_never_reported = true;
    world.add_device(d);
    ASSERT_TRUE(world.settle(30s));
    EXPECT_EQ(world.log_count(kNotLockedLine), 1u);
    EXPECT_EQ(world.manager()->InterfaceReady(), 1u);
    EXPECT_EQ(world.manager()->Slot(0).state, DEVICE_STATE_NORMAL);
}

TEST(ConfirmWaitTest, DeviceThatNeverConfirmsStillSettles) {
    DriverWorld world;
    AddAndSettle(world, Describe(1, 1));
    EXPECT_EQ(world.log_count(kNotConfirmedLine), 0u);
    // The second device cannot follow the host (no source 8): its setting is not taken.
    AddAndSettle(world, ClockDevice(1, 2, {1, 2, 4}, {12}));
    EXPECT_EQ(world.log_count(kNotConfirmedLine), 1u);
    EXPECT_EQ(world.manager()->InterfaceReady(), 1u);
    EXPECT_EQ(world.manager()->Slot(1).state, DEVICE_STATE_NORMAL);
}

} // namespace
} // namespace olbin::driver_test
