// The bus side end to end: a host send program reaches a simulated device, the device's
// packets reach a host receive program, and the tap sees every packet carried.
#include "IsochTestSupport.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>

namespace olbin::firewire::test {
namespace {

// Listens on one channel and sends every packet back on another, oldest first.
class LoopbackDevice : public IsochListener, public IsochTalker {
public:
    // Copies the payload into the queue that the transmit side drains, so a packet can be sent
    // after this call has returned.
    void isoch_receive(const IsochCycle&, const IsochPacketView& packet) override {
        queue.emplace_back(packet.payload.begin(), packet.payload.end());
    }
    bool isoch_transmit(const IsochCycle&, uint32_t, IsochPacketBuffer& packet) override {
        // With nothing waiting, the device sends no packet in this cycle.
        if (queue.empty()) {
            return false;
        }
        std::memcpy(packet.payload.data(), queue.front().data(), queue.front().size());
        packet.length = static_cast<uint32_t>(queue.front().size());
        // The same tag the host's send ring puts on its packets.
        packet.tag = 1;
        queue.pop_front();
        return true;
    }
    std::deque<std::vector<uint8_t>> queue;
};

class Loopback : public ::testing::Test, public IsochBusTest {};

TEST_F(Loopback, HostPacketsMakeARoundTripThroughADevice) {
    std::vector<std::string> log;
    auto send = make_send_ring(*bus_, 4, 32);
    for (size_t i = 0; i < 4; ++i) {
        for (size_t b = 0; b < 32; ++b) {
            // Gives each of the 128 bytes its own value, so a swapped packet or shifted byte shows
            // up: packet 2, byte 5 holds 69.
            send->buffers[i][b] = static_cast<uint8_t>(i * 32 + b);
        }
    }
    // Each buffer has room for the 8 header bytes the receive DCL stores ahead of the 32 payload
    // bytes.
    auto receive = make_receive_ring(*bus_, 4, 8 + 32);
    Stream out = open_stream(true, *send, 1, log);
    Stream in = open_stream(false, *receive, 2, log);
    LoopbackDevice device;
    RecordingTap tap;
    bus_->add_listener(1, device);
    bus_->add_talker(2, device);
    bus_->add_tap(tap);
    ASSERT_EQ(out.channel->allocateChannel(), kIOReturnSuccess);
    ASSERT_EQ(in.channel->allocateChannel(), kIOReturnSuccess);
    // The receiving side starts first so that it is already listening when the device returns the
    // first packet.
    ASSERT_EQ(in.channel->start(), kIOReturnSuccess);
    ASSERT_EQ(out.channel->start(), kIOReturnSuccess);

    run_cycles(4);
    // Channel 1 carries the host's packets in cycles 1..4. Channel 2 comes after channel 1
    // within a cycle, so the device sends each packet back in the cycle it arrived in.
    for (size_t i = 0; i < 4; ++i) {
        // Skips the 8 header bytes and compares the payload alone.
        EXPECT_EQ(std::vector<uint8_t>(receive->buffers[i].begin() + 8, receive->buffers[i].end()),
                  send->buffers[i])
            << "packet " << i;
    }
    // Four cycles with one packet on each of two channels.
    ASSERT_EQ(tap.packets.size(), 8u);
    for (size_t i = 0; i < tap.packets.size(); ++i) {
        // Even entries are the host's packets and odd ones the device's answers. Entry 5, for
        // example, is on channel 2 in cycle 1 + 5 / 2 = 3.
        EXPECT_EQ(isoch_header_channel(tap.packets[i].header), i % 2 == 0 ? 1u : 2u);
        EXPECT_EQ(tap.packets[i].cycle, 1 + i / 2);
    }

    out.channel->releaseChannel();
    in.channel->releaseChannel();
    // The device and tap are locals and the bus belongs to the fixture, so they must be
    // unregistered before the test body ends.
    bus_->remove_listener(1, device);
    bus_->remove_talker(2, device);
    bus_->remove_tap(tap);
    EXPECT_FALSE(bus_->cycling());
}

TEST_F(Loopback, OversizedDevicePacketIsDroppedAndCounted) {
    ScriptedTalker talker([](const IsochCycle&, IsochPacketBuffer& packet) {
        // Four bytes over the limit. Only the length is set, as the packet should be dropped on
        // that alone.
        packet.length = kMaxIsochPayloadBytes + 4;
        return true;
    });
    RecordingListener listener;
    bus_->add_talker(4, talker);
    bus_->add_listener(4, listener);
    run_cycles(2);
    EXPECT_TRUE(listener.packets.empty());
    // The talker is asked once in each of the two cycles, and each answer counts as one drop.
    EXPECT_EQ(bus_->packets_dropped(), 2u);
    EXPECT_EQ(bus_->packets_carried(), 0u);
    bus_->remove_talker(4, talker);
    bus_->remove_listener(4, listener);
}

TEST_F(Loopback, EndpointRemovedDuringACycleIsNotCalledAgain) {
    RecordingListener late;
    bool removed = false;
    ScriptedTalker first([&](const IsochCycle&, IsochPacketBuffer& packet) {
        // The script runs in the middle of a cycle, before its packet is delivered, so the
        // listener disappears while that packet is on its way. The flag keeps later cycles from
        // removing it a second time.
        if (!removed) {
            bus_->remove_listener(6, late);
            removed = true;
        }
        packet.length = 4;
        return true;
    });
    bus_->add_talker(6, first);
    bus_->add_listener(6, late);
    // The first cycle covers the removal under way, the other two the time after it.
    run_cycles(3);
    EXPECT_TRUE(late.packets.empty());
    bus_->remove_talker(6, first);
}

TEST_F(Loopback, RegistrationMistakesAreRefusedClearly) {
    RecordingListener listener;
    ScriptedTalker talker([](const IsochCycle&, IsochPacketBuffer&) { return false; });
    EXPECT_THROW(bus_->add_listener(64, listener), std::invalid_argument);
    // This talker has not been added yet, so there is nothing to remove.
    EXPECT_THROW(bus_->remove_talker(1, talker), std::invalid_argument);
    bus_->add_talker(1, talker);
    // A channel that already has a talker refuses another registration, even of the same object.
    EXPECT_THROW(bus_->add_talker(1, talker), std::logic_error);
    bus_->remove_talker(1, talker);
}

} // namespace
} // namespace olbin::firewire::test
