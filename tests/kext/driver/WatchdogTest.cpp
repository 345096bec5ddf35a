// The debounce: restart requests are absorbed into one restart two quiet watchdog ticks after
// the tick that saw the first of them, and the restart applies the settings requested last.
#include "tests/kext/driver/DriverWorld.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace olbin::driver_test {
namespace {

constexpr const char kRestartLine[] = "OlbinFirewire::RestartStreaming (";

// Runs in 1 ms steps until another restart has been logged; its time, or a negative time.
Nanos TimeOfNextRestart(DriverWorld& world, Nanos limit = 2s) {
    const size_t before = world.log_count(kRestartLine);
    const Nanos end = world.now() + limit;
    while (world.now() < end) {
        world.run_for(1ms);
        if (world.log_count(kRestartLine) > before) {
            return world.now();
        }
    }
    return Nanos(-1);
}

void RequestRate(DriverWorld& world, uint32_t clock, uint32_t rate) {
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) {
        m.requested_clock = clock;
        m.requested_rate = rate;
        m.RequestStreamingRestart(true);
    }));
}

TEST(WatchdogTest, FirstDeviceIsRestartedOnceAndSettles) {
    DriverWorld world;
    RecordingUserClient* client = world.connect();
    ASSERT_NE(client, nullptr);
    world.add_device(Describe(1, 1));

    ASSERT_TRUE(world.settle());

    EXPECT_EQ(world.log_count(kRestartLine), 1u);
    EXPECT_EQ(world.manager()->InterfaceReady(), 1u);
    // The device's clock confirmation reaches the clients after the restart, so the ready
    // notification is the last bus event but not the last event.
    const std::vector<uint32_t>& events = client->events;
    const auto ready =
        std::find(events.begin(), events.end(), pelm::vorl::BUS_NOTIFICATION_INTERFACE_READY);
    ASSERT_NE(ready, events.end());
    EXPECT_EQ(
        std::count(events.begin(), events.end(), pelm::vorl::BUS_NOTIFICATION_INTERFACE_READY), 1);
    EXPECT_TRUE(std::all_of(ready + 1, events.end(), [](uint32_t event) {
        return event == pelm::vorl::BUS_NOTIFICATION_DEVICE;
    }));
}

TEST(WatchdogTest, ChangesHundredMillisecondsApartMakeOneRestartWithTheLastValues) {
    DriverWorld world;
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    const size_t restarts = world.log_count(kRestartLine);

    const Nanos first = world.now();
    RequestRate(world, 1, 44100);
    world.run_for(100ms);
    RequestRate(world, 3, 88200);
    world.run_for(100ms);
    RequestRate(world, 4, 96000);
    const Nanos restartAt = TimeOfNextRestart(world);
    ASSERT_TRUE(world.settle());
    world.run_for(2s);

    EXPECT_EQ(world.log_count(kRestartLine), restarts + 1);
    EXPECT_EQ(world.log_count("RestartStreaming (sr 96000"), 1u);
    EXPECT_EQ(world.manager()->current_rate, 96000u);
    EXPECT_EQ(world.manager()->CurrentClock(), 4u);
    // Seen at the next tick (within 200 ms), restarted two ticks later: the later requests
    // neither postpone it nor add another. The restart is found within one 1 ms step.
    EXPECT_GE(restartAt - first, 400ms);
    EXPECT_LE(restartAt - first, 601ms);
}

TEST(WatchdogTest, ReadyWordDropsWhileAChangeIsPending) {
    DriverWorld world;
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    world.add_device(Describe(2, 2));
    ASSERT_TRUE(world.run_until([&] { return world.device_count() == 2; }));
    EXPECT_EQ(world.manager()->InterfaceReady(), 0u);
    ASSERT_TRUE(world.settle());
    EXPECT_EQ(world.manager()->InterfaceReady(), 1u);
}

TEST(WatchdogTest, RequestWithoutDevicesStopsAndLeavesNoCountdown) {
    DriverWorld world;
    RecordingUserClient* client = world.connect();
    ASSERT_NE(client, nullptr);
    const size_t restarts = world.log_count(kRestartLine);

    ASSERT_TRUE(world.on_work_loop([](OlbinFirewire& m) {
        m.RequestStreamingRestart(false);
        OlbinFirewire::TimerFired(&m, nullptr);
        EXPECT_EQ(m.settle_ticks_left, 0);
        OlbinFirewire::TimerFired(&m, nullptr);
        OlbinFirewire::TimerFired(&m, nullptr);
    }));

    EXPECT_EQ(world.log_count(kRestartLine), restarts);
    EXPECT_TRUE(client->events.empty());
}

TEST(WatchdogTest, IdleTicksCountReceiveStreamsOnlyWhenQuiet) {
    DriverWorld world;
    ASSERT_TRUE(world.on_work_loop([](OlbinFirewire& m) {
        m.recv_stream_count = 2;
        OlbinFirewire::TimerFired(&m, nullptr);
        OlbinFirewire::TimerFired(&m, nullptr);
        EXPECT_EQ(m.recv_streams[0].idle_ticks, 2u);
        EXPECT_EQ(m.recv_streams[1].idle_ticks, 2u);
        EXPECT_EQ(m.recv_streams[2].idle_ticks, 0u);
        m.recv_stream_count = 0;
    }));
}

} // namespace
} // namespace olbin::driver_test
