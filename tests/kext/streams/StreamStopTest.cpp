// Stopping the streams of real devices: what each kind of stop writes into the devices, the
// resources given back, the bounded wait for callbacks in progress, and the idle counters the
// watchdog keeps for streams that went quiet.
#include "platform/firewire/IOFireWireIsochChannel.h"
#include "tests/kext/streams/StreamWorld.h"

#include <gtest/gtest.h>

namespace olbin::driver_streams_test {
namespace {

// All ones, the value a device's channel register reads when the entry has no channel.
constexpr uint32_t kNoChannel = 0xFFFFFFFF;

// Two devices that have already streamed for 300 ms. The order matters: the devices must settle
// before streams are allocated, and connect_devices reads the channels that start_streaming had
// written into them.
struct Streaming {
    Streaming() {
        w.add_device(Device(1, {Entry(8, 1)}, {Entry(8, 1), Entry(2)}));
        w.add_device(Device(2, {Entry(2)}, {Entry(2)}));
        EXPECT_TRUE(w.settle());
        w.start_streaming();
        w.connect_devices();
        w.run_for(300ms);
        // Detaches the test's ends while the driver's streams keep running, so a test starts with
        // the host as the one sender. A test that needs packets from the devices has to connect
        // again.
        w.disconnect_devices();
    }
    // The driver picks its own slot numbers, so the test's device index is matched through the
    // GUID. Slots without a unit are skipped whatever GUID they hold; kNoSlot means no match.
    uint32_t SlotOf(size_t device) {
        for (uint32_t i = 0; i < kMaxDeviceSlots; ++i) {
            if (w.manager().slots[i].unit != nullptr &&
                w.manager().slots[i].guid64 == w.node(device).device().guid()) {
                return i;
            }
        }
        return kNoSlot;
    }
    // Checks both directions and stops at the first entry that still holds a channel. For device 0
    // that is one transmitter and two receiver entries.
    bool AllChannelsReleased(size_t device) {
        const sim::SimDevice& d = w.node(device).device();
        for (uint32_t e = 0; e < d.description().transmitters.size(); ++e) {
            if (d.tx_channel(e) != kNoChannel) {
                return false;
            }
        }
        for (uint32_t e = 0; e < d.description().receivers.size(); ++e) {
            if (d.rx_channel(e) != kNoChannel) {
                return false;
            }
        }
        return true;
    }
    StreamWorld w;
};

TEST(StopStreaming, WithoutDisablingTheDevicesNoRegisterIsWritten) {
    Streaming t;
    firewire::IsochResourceManager& irm = t.w.isoch().resource_manager();
    // Without a channel held at this point, the zero expected after the stop would prove nothing.
    ASSERT_NE(irm.allocated_channels(), 0u);
    // Drops the writes made by the setup, so what the log holds afterwards came from the stop.
    t.w.bus().transfer_log().clear();
    t.w.stop_streaming(false);
    EXPECT_EQ(t.w.bus().transfer_log().size(), 0u) << "no register transfer at all";
    const OlbinFirewire& m = t.w.manager();
    EXPECT_EQ(gSAOlbinFirewire, 0);
    EXPECT_EQ(m.send_stream_count, 0u);
    EXPECT_EQ(m.recv_stream_count, 0u);
    EXPECT_EQ(irm.allocated_channels(), 0u);
    EXPECT_EQ(irm.bandwidth_available(), firewire::kIsochBandwidthUnitsPerCycle);
    EXPECT_TRUE(t.w.node(0).device().stream_enabled()) << "the devices keep streaming";
    // Sampled after the stop. The 10 ms that follow span 80 bus cycles of 125 µs, so a port still
    // sending would raise the count.
    const uint64_t carried = t.w.isoch().packets_carried();
    t.w.run_for(10ms);
    EXPECT_EQ(t.w.isoch().packets_carried(), carried) << "no host port sends any more";
}

// The two flags are put on the second device's slot; the first device stays present in all cases.
struct DisableCase {
    const char* name;
    bool suspend_b;
    bool remove_b;
};

class StopDisabling : public ::testing::TestWithParam<DisableCase> {};

// Expected for the second device: AllPresent clears stream enable and channels, OneSuspended
// clears stream enable but keeps the channels, OneRemoved keeps both.
TEST_P(StopDisabling, StreamEnableAndChannelsAreWrittenBackExceptToAbsentDevices) {
    const DisableCase& c = GetParam();
    Streaming t;
    const uint32_t b = t.SlotOf(1);
    ASSERT_NE(b, kNoSlot);
    // Kept for comparison after the stop. It must be a real channel, or "unchanged" could not be
    // told from "released".
    const uint32_t bChannel = t.w.node(1).device().rx_channel(0);
    ASSERT_NE(bChannel, kNoChannel);
    // Just the driver's flags change; the device stays plugged into the simulated bus, so a write
    // to it would still show up in the transfer log.
    t.w.on_work_loop([&](OlbinFirewire& m) {
        m.slot_suspended[b] = c.suspend_b ? 1 : 0;
        m.slot_removed[b] = c.remove_b ? 1 : 0;
    });
    t.w.bus().transfer_log().clear();
    t.w.stop_streaming(true);
    EXPECT_FALSE(t.w.node(0).device().stream_enabled());
    EXPECT_TRUE(t.AllChannelsReleased(0));
    const sim::SimDevice& device = t.w.node(1).device();
    if (c.remove_b) {
        EXPECT_TRUE(t.w.writes_to(1).empty()) << "nothing is written to a removed device";
        EXPECT_TRUE(device.stream_enabled());
    } else {
        EXPECT_FALSE(device.stream_enabled());
    }
    if (c.suspend_b || c.remove_b) {
        EXPECT_EQ(device.rx_channel(0), bChannel) << "its channels stay as they were";
    } else {
        EXPECT_TRUE(t.AllChannelsReleased(1));
    }
    EXPECT_EQ(t.w.manager().release_writes, 1) << "back to its default after the stop";
    // Takes the marks off again before the world's destructor runs its own stop.
    t.w.on_work_loop([&](OlbinFirewire& m) {
        m.slot_suspended[b] = 0;
        m.slot_removed[b] = 0;
    });
}

INSTANTIATE_TEST_SUITE_P(Devices, StopDisabling,
                         ::testing::Values(DisableCase{"AllPresent", false, false},
                                           DisableCase{"OneSuspended", true, false},
                                           DisableCase{"OneRemoved", false, true}),
                         [](const ::testing::TestParamInfo<DisableCase>& info) {
                             // The name becomes part of the test's name, so it has to be unique in
                             // the table and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// A callback that never finishes: the stop gives up after its bound, frees nothing a callback
// may touch, and the next allocation frees it once the callback is done.
TEST(StopStreaming, CallbacksStillRunningKeepTheBuffersUntilTheyAreDone) {
    Streaming t;
    const OlbinFirewire& m = t.w.manager();
    // Taken before the stop, which sets both counts to zero; m is a live view of the manager, not
    // a snapshot.
    const uint32_t streams = m.send_stream_count + m.recv_stream_count;
    const kernel::Nanos before = t.w.machine().now();
    // Stands for a callback that was entered and does not return: nothing takes this count back
    // down, so the wait runs to its limit.
    gCACOlbinFirewire = 1;
    t.w.stop_streaming(false);
    EXPECT_GE(t.w.machine().now() - before, std::chrono::milliseconds(kCallbackWaitLimitMs));
    // The upper bound shows that the limit covers the whole stop. Waiting anew for each of the
    // streams would take at least twice as long.
    EXPECT_LT(t.w.machine().now() - before, std::chrono::milliseconds(2 * kCallbackWaitLimitMs));
    EXPECT_EQ(t.w.log_count("callbacks still running"), 1u);
    EXPECT_EQ(m.retained_stream_count, streams);
    // Memory a late callback could reach is still there, while the channel and the engine's
    // position are already gone.
    for (uint32_t i = 0; i < m.retained_stream_count; ++i) {
        EXPECT_NE(m.retained_streams[i].buffer, nullptr);
        EXPECT_NE(m.retained_streams[i].groups, nullptr);
        EXPECT_EQ(m.retained_streams[i].position_valid, 0) << "the engine lets go first";
        EXPECT_EQ(m.retained_streams[i].channel, nullptr) << "the channel went back";
    }
    EXPECT_EQ(t.w.isoch().resource_manager().allocated_channels(), 0u);

    // The callback is done. start_streaming finds the streams stopped, so it goes straight to the
    // allocation, which frees the retained ones.
    gCACOlbinFirewire = 0;
    t.w.start_streaming();
    EXPECT_EQ(m.retained_stream_count, 0u);
    EXPECT_EQ(m.send_stream_count + m.recv_stream_count, streams);
    // Connected after the restart, because the channels are read from the devices and the stream
    // formats from the new records. The lock shows that the restarted streams work, not just that
    // they exist.
    t.w.connect_devices();
    t.w.run_for(500ms);
    EXPECT_EQ(m.timing.reference_locked, 1);
}

// The watchdog counts every receive stream's quiet ticks; each group callback clears them, so a
// stream counts as dead only when its device stopped sending.
TEST(IdleTicks, OnlyAStreamThatWentQuietCountsUp) {
    Streaming t;
    // The fixture left the transmitters detached; without this both streams would go quiet.
    t.w.connect_devices();
    t.w.run_for(2s);
    const OlbinFirewire& m = t.w.manager();
    ASSERT_EQ(m.recv_stream_count, 2u);
    // One tick is allowed, since the watchdog may have run after the latest group callback.
    EXPECT_LE(m.recv_streams[0].idle_ticks, 1u);
    EXPECT_LE(m.recv_streams[1].idle_ticks, 1u);
    t.w.streams(1).transmitters[0]->set_silent(true);
    // Two periods more than the limit, so the count gets strictly above it even if a tick is lost
    // at the edges of the interval.
    t.w.run_for(std::chrono::milliseconds(kWatchdogPeriodUs / 1000 * (kStreamIdleLimit + 2)));
    EXPECT_LE(m.recv_streams[0].idle_ticks, 1u);
    EXPECT_GT(m.recv_streams[1].idle_ticks, kStreamIdleLimit);
    t.w.streams(1).transmitters[0]->set_silent(false);
    t.w.run_for(50ms);
    // The count falls from above the limit straight to zero once packets return; it is not worked
    // off tick by tick.
    EXPECT_EQ(m.recv_streams[1].idle_ticks, 0u);
}

} // namespace
} // namespace olbin::driver_streams_test
