// The isochronous resource manager: bandwidth units by size and speed, and refusals of
// bandwidth and channels, alone and through a channel's allocation.
#include "IsochTestSupport.h"
#include "platform/firewire/IsochResourceManager.h"

#include <gtest/gtest.h>
#include <ostream>

namespace olbin::firewire::test {
namespace {

// One payload size and speed with the bandwidth units it must cost; bytes already includes the
// packet's overhead.
struct UnitsCase {
    const char* name;
    uint32_t bytes;
    uint32_t speed_code;
    uint32_t units;
    friend void PrintTo(const UnitsCase& c, std::ostream* os) { *os << c.name; }
};

class BandwidthUnits : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(BandwidthUnits, CostPerByteFollowsTheSpeed) {
    const UnitsCase& c = GetParam();
    EXPECT_EQ(IsochResourceManager::bandwidth_units(c.bytes, c.speed_code), c.units);
}

// One byte costs one unit at S400, two at S200, four at S100 and half a unit at S800, rounded up:
// 565 bytes cost 283. With 17 quadlets per block, 8 x 17 x 4 + 20 gives 564 and 32 x 17 x 4 + 20
// gives 2196. The unknown speed code 4 yields 0xFFFFFFFF, far above a cycle's budget.
INSTANTIATE_TEST_SUITE_P(Cases, BandwidthUnits,
                         ::testing::Values(
                             // The driver's streams: syt_interval x dbs x 4 + 20 bytes.
                             UnitsCase{"Dbs17At48kS400", 564, kFWSpeed400MBit, 564},
                             UnitsCase{"Dbs17At48kS800", 564, kFWSpeed800MBit, 282},
                             UnitsCase{"Dbs17At192kS400", 2196, kFWSpeed400MBit, 2196},
                             UnitsCase{"OddBytesAtS800RoundUp", 565, kFWSpeed800MBit, 283},
                             UnitsCase{"S200TwoPerByte", 100, kFWSpeed200MBit, 200},
                             UnitsCase{"S100FourPerByte", 100, kFWSpeed100MBit, 400},
                             UnitsCase{"Nothing", 0, kFWSpeed400MBit, 0},
                             UnitsCase{"UnknownSpeedCostsMoreThanACycle", 4, 4, 0xFFFFFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

// Streams of one size allocated one after another until the cycle is full.
struct FillCase {
    const char* name;
    uint32_t bytes;
    uint32_t speed_code;
    // The budget of 4915 units divided by the cost of one stream, rounded down: 4915 / 564 gives
    // 8, and 4915 / 282 gives 17.
    int streams_that_fit;
    friend void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }
};

class BandwidthFill : public ::testing::TestWithParam<FillCase> {};

// Fills the manager to the last stream that fits, then checks that a refusal is free of side
// effects and that one release makes room for exactly such a stream again.
TEST_P(BandwidthFill, RefusesTheFirstStreamThatNoLongerFits) {
    const FillCase& c = GetParam();
    IsochResourceManager irm;
    const uint32_t units = IsochResourceManager::bandwidth_units(c.bytes, c.speed_code);
    for (int i = 0; i < c.streams_that_fit; ++i) {
        ASSERT_EQ(irm.allocate_bandwidth(units), kIOReturnSuccess) << "stream " << i;
    }
    // For 564 units and 8 streams, 4512 are taken and 403 are left. The refused ninth must leave
    // those 403; releasing one stream raises them to 967, enough for the next allocation.
    const uint32_t left = irm.bandwidth_available();
    EXPECT_EQ(irm.allocate_bandwidth(units), kIOReturnNoSpace);
    EXPECT_EQ(irm.bandwidth_available(), left) << "a refusal takes nothing";
    EXPECT_EQ(irm.release_bandwidth(units), kIOReturnSuccess);
    EXPECT_EQ(irm.allocate_bandwidth(units), kIOReturnSuccess) << "released units are free again";
}

// 2196 bytes cost 1098 units at S800, so four streams fit instead of two. WholeCycle takes all
// 4915 units at once and leaves 0, the boundary where an allocation of the exact remainder must
// still succeed.
INSTANTIATE_TEST_SUITE_P(Cases, BandwidthFill,
                         ::testing::Values(FillCase{"Dbs17At48kS400", 564, kFWSpeed400MBit, 8},
                                           FillCase{"Dbs17At48kS800", 564, kFWSpeed800MBit, 17},
                                           FillCase{"Dbs17At192kS400", 2196, kFWSpeed400MBit, 2},
                                           FillCase{"Dbs17At192kS800", 2196, kFWSpeed800MBit, 4},
                                           FillCase{"WholeCycle", 4915, kFWSpeed400MBit, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsochResourceManager, ReleasingMoreThanAllocatedIsRefused) {
    IsochResourceManager irm;
    ASSERT_EQ(irm.allocate_bandwidth(100), kIOReturnSuccess);
    // One unit more than is held. The whole release is refused rather than cut down to 100, so the
    // available amount stays at the budget minus 100.
    EXPECT_EQ(irm.release_bandwidth(101), kIOReturnBadArgument);
    EXPECT_EQ(irm.bandwidth_available(), kIsochBandwidthUnitsPerCycle - 100);
}

TEST(IsochResourceManager, HandsOutEachChannelOnceLowestFirst) {
    IsochResourceManager irm;
    for (uint32_t expected = 0; expected < kIsochChannelCount; ++expected) {
        // 99 is no valid channel number, so a call that reports success without writing the result
        // would show up.
        uint32_t channel = 99;
        // The mask has one bit per channel; with all bits set, the choice depends just on what is
        // still free.
        ASSERT_EQ(irm.allocate_any_channel(~uint64_t{0}, channel), kIOReturnSuccess);
        EXPECT_EQ(channel, expected);
    }
    uint32_t channel = 99;
    EXPECT_EQ(irm.allocate_any_channel(~uint64_t{0}, channel), kIOReturnNoResources);
    // With all channels taken, 17 becomes the single free one, so the next allocation has to find
    // it in the middle of the range.
    EXPECT_EQ(irm.release_channel(17), kIOReturnSuccess);
    ASSERT_EQ(irm.allocate_any_channel(~uint64_t{0}, channel), kIOReturnSuccess);
    EXPECT_EQ(channel, 17u);
}

// Separates the two kinds of refusal: a bad argument for a number out of range or a release of
// something not held, and no resources for a valid channel that is already taken.
TEST(IsochResourceManager, ChannelRefusals) {
    IsochResourceManager irm;
    EXPECT_EQ(irm.allocate_channel(64), kIOReturnBadArgument);
    EXPECT_EQ(irm.allocate_channel(5), kIOReturnSuccess);
    EXPECT_EQ(irm.allocate_channel(5), kIOReturnNoResources);
    uint32_t channel = 99;
    // Bit 5 is the one candidate and channel 5 is taken, so nothing matches. The result variable
    // must keep its 99 on failure.
    EXPECT_EQ(irm.allocate_any_channel(uint64_t{1} << 5, channel), kIOReturnNoResources);
    EXPECT_EQ(channel, 99u);
    EXPECT_EQ(irm.release_channel(6), kIOReturnBadArgument);
}

// Runs channel allocation against the resource manager of a real bus with fake remote ports, whose
// calls are written to a log so that tests can compare their order.
class ChannelAllocation : public ::testing::Test, public IsochBusTest {};

TEST_F(ChannelAllocation, RefusedBandwidthLeavesPortsAndManagerUntouched) {
    // Declared before the channels and so destroyed after them: the ports the channels hold write
    // to this log while they are torn down.
    std::vector<std::string> log;
    std::vector<OSRef<IOFireWireIsochChannel>> channels;
    // 2196 bytes at S400: two fit in 4915 units, the third is refused.
    for (int i = 0; i < 3; ++i) {
        channels.emplace_back(bus_->createIsochChannel(true, 2196, kFWSpeed400MBit));
        auto* device = new FakeRemotePort("d" + std::to_string(i), log);
        channels.back()->setTalker(device);
        // Drops the reference from new right after setTalker. The port lives on through the
        // channel, which still calls it in the allocations below.
        device->release();
    }
    EXPECT_EQ(channels[0]->allocateChannel(), kIOReturnSuccess);
    EXPECT_EQ(channels[1]->allocateChannel(), kIOReturnSuccess);
    // 4915 - 2 x 2196 leaves 523 units, well short of a third stream.
    const uint32_t left = bus_->resource_manager().bandwidth_available();
    const uint64_t taken = bus_->resource_manager().allocated_channels();
    // Clears the calls of the first two channels, so that the log shows just what the refused
    // allocation did.
    log.clear();

    EXPECT_EQ(channels[2]->allocateChannel(), kIOReturnNoSpace);
    EXPECT_FALSE(channels[2]->isAllocated());
    // The port is asked what it supports before bandwidth is reserved, and allocatePort would come
    // after that. The refusal in between therefore leaves this one entry.
    EXPECT_EQ(log, std::vector<std::string>{"d2.getSupported"}) << "no port was allocated";
    EXPECT_EQ(bus_->resource_manager().bandwidth_available(), left);
    EXPECT_EQ(bus_->resource_manager().allocated_channels(), taken);

    // Gives 2196 units back, 2719 in all, so the channel that was refused can be allocated with a
    // second attempt on the same object.
    ASSERT_EQ(channels[0]->releaseChannel(), kIOReturnSuccess);
    EXPECT_EQ(channels[2]->allocateChannel(), kIOReturnSuccess);
}

// The masks allow channels 5 to 7 and 6 to 7, which leaves 6 and 7 in common. Channel 6 is taken
// at the manager beforehand, so 7 is the lowest one left.
TEST_F(ChannelAllocation, SpeedIsTheSlowestAndChannelTheLowestAllAccept) {
    std::vector<std::string> log;
    OSRef<IOFireWireIsochChannel> channel(bus_->createIsochChannel(true, 564, kFWSpeed800MBit));
    auto* talker = new FakeRemotePort("talker", log);
    auto* listener = new FakeRemotePort("listener", log);
    talker->speed = kFWSpeed800MBit;
    talker->channels = 0b1110'0000;
    listener->speed = kFWSpeed400MBit;
    listener->channels = 0b1100'0000;
    channel->setTalker(talker);
    channel->addListener(listener);
    ASSERT_EQ(bus_->resource_manager().allocate_channel(6), kIOReturnSuccess);

    ASSERT_EQ(channel->allocateChannel(), kIOReturnSuccess);
    EXPECT_EQ(channel->getChannel(), 7u);
    EXPECT_EQ(channel->getSpeed(), kFWSpeed400MBit);
    // The cost follows the agreed speed, not the requested one: 564 units at S400, where S800
    // would have cost 282.
    EXPECT_EQ(channel->getBandwidthUnits(), 564u);
    // Both ports are queried before either is allocated, because speed and channel depend on all
    // answers. The logged arguments are the speed code 2 for S400 and the channel 7.
    EXPECT_EQ(log,
              (std::vector<std::string>{"talker.getSupported", "listener.getSupported",
                                        "talker.allocatePort(2,7)", "listener.allocatePort(2,7)"}));
    EXPECT_TRUE(bus_->resource_manager().channel_allocated(7));
    talker->release();
    listener->release();
}

TEST_F(ChannelAllocation, NoCommonChannelIsRefusedWithNoResources) {
    std::vector<std::string> log;
    OSRef<IOFireWireIsochChannel> channel(bus_->createIsochChannel(true, 564, kFWSpeed400MBit));
    auto* talker = new FakeRemotePort("talker", log);
    auto* listener = new FakeRemotePort("listener", log);
    // Bit 0 against bit 1: the masks share no channel, although both channels are free at the
    // manager.
    talker->channels = 0b01;
    listener->channels = 0b10;
    channel->setTalker(talker);
    channel->addListener(listener);
    EXPECT_EQ(channel->allocateChannel(), kIOReturnNoResources);
    // The full budget must be available after the refusal, so no bandwidth may stay reserved for a
    // channel that could not be set up.
    EXPECT_EQ(bus_->resource_manager().bandwidth_available(), kIsochBandwidthUnitsPerCycle);
    talker->release();
    listener->release();
}

TEST_F(ChannelAllocation, PortRefusalUndoesEveryEarlierStep) {
    std::vector<std::string> log;
    OSRef<IOFireWireIsochChannel> channel(bus_->createIsochChannel(true, 564, kFWSpeed400MBit));
    auto* talker = new FakeRemotePort("talker", log);
    auto* listener = new FakeRemotePort("listener", log);
    // The talker is allocated first, so a refusal by the listener comes when bandwidth, channel
    // number and talker port are already held and have to be given back.
    listener->allocate_result = kIOReturnNoDevice;
    channel->setTalker(talker);
    channel->addListener(listener);

    // The caller gets the port's own error code, not a general one.
    EXPECT_EQ(channel->allocateChannel(), kIOReturnNoDevice);
    EXPECT_FALSE(talker->allocated);
    EXPECT_EQ(log.back(), "talker.releasePort");
    EXPECT_EQ(bus_->resource_manager().allocated_channels(), 0u);
    EXPECT_EQ(bus_->resource_manager().bandwidth_available(), kIsochBandwidthUnitsPerCycle);
    // The test keeps its references until here because it reads talker->allocated after the
    // allocation has failed.
    talker->release();
    listener->release();
}

TEST_F(ChannelAllocation, StartsListenersFirstStopsTalkerFirstReleasesEverything) {
    std::vector<std::string> log;
    OSRef<IOFireWireIsochChannel> channel(bus_->createIsochChannel(true, 564, kFWSpeed400MBit));
    auto* talker = new FakeRemotePort("talker", log);
    auto* listener = new FakeRemotePort("listener", log);
    channel->setTalker(talker);
    channel->addListener(listener);
    // Starting needs a successful allocation first; the log is cleared afterwards so that the
    // comparison covers start and release alone.
    EXPECT_EQ(channel->start(), kIOReturnNotReady) << "not allocated yet";
    ASSERT_EQ(channel->allocateChannel(), kIOReturnSuccess);
    log.clear();

    ASSERT_EQ(channel->start(), kIOReturnSuccess);
    // Called on a running channel with no stop() before it, so the release has to stop the ports
    // itself. Listeners are ready before the talker sends and stop after it, and the ports are
    // released in the reverse of their allocation order.
    ASSERT_EQ(channel->releaseChannel(), kIOReturnSuccess);
    EXPECT_EQ(log, (std::vector<std::string>{"listener.start", "talker.start", "talker.stop",
                                             "listener.stop", "listener.releasePort",
                                             "talker.releasePort"}));
    EXPECT_EQ(bus_->resource_manager().allocated_channels(), 0u);
    EXPECT_EQ(bus_->resource_manager().bandwidth_available(), kIsochBandwidthUnitsPerCycle);
    talker->release();
    listener->release();
}

// The inner block ends with the channel still allocated and running, so dropping its last
// reference has to do the work of releaseChannel(). The log stays outside the block because the
// port writes to it during that destruction.
TEST_F(ChannelAllocation, FreeingAnAllocatedChannelGivesItsResourcesBack) {
    std::vector<std::string> log;
    {
        OSRef<IOFireWireIsochChannel> channel(
            bus_->createIsochChannel(true, 1000, kFWSpeed400MBit));
        auto* talker = new FakeRemotePort("talker", log);
        channel->setTalker(talker);
        // Leaves the channel as the port's owner, so that the test's own reference plays no part
        // in the teardown.
        talker->release();
        ASSERT_EQ(channel->allocateChannel(), kIOReturnSuccess);
        ASSERT_EQ(channel->start(), kIOReturnSuccess);
    }
    EXPECT_EQ(log.back(), "talker.releasePort");
    EXPECT_EQ(bus_->resource_manager().allocated_channels(), 0u);
    EXPECT_EQ(bus_->resource_manager().bandwidth_available(), kIsochBandwidthUnitsPerCycle);
}

} // namespace
} // namespace olbin::firewire::test
