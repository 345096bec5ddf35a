// A talking local port running a send program: what goes on the wire, which DCL's time stamp
// is written and with what, and when a branch change takes effect.
#include "IsochTestSupport.h"

#include <gtest/gtest.h>
#include <ostream>

namespace olbin::firewire::test {
namespace {

// Holds one send stream on channel 3 with a listener on that channel and a tap on the bus, both
// recording. Tests build a ring, call start(), run cycles and compare what was recorded.
class SendProgram : public ::testing::Test, public IsochBusTest {
protected:
    // The default argument lets plain TEST_F tests construct the fixture without options, while a
    // derived fixture can choose the bus's starting cycle.
    explicit SendProgram(FireWireIsochBusOptions options = {}) : IsochBusTest(options) {}

    // Starts `ring` on channel 3 with a recording listener and tap on the bus side.
    void start(PacketRing& ring) {
        stream_ = open_stream(true, ring, 3, log_);
        ASSERT_NE(stream_.port, nullptr);
        // The listener and the tap are in place before the channel starts, so the first packet is
        // recorded as well.
        bus_->add_listener(3, listener_);
        bus_->add_tap(tap_);
        ASSERT_EQ(stream_.channel->allocateChannel(), kIOReturnSuccess);
        ASSERT_EQ(stream_.channel->start(), kIOReturnSuccess);
    }
    void TearDown() override {
        if (stream_.channel) {
            // The stream is released first, then the recorders leave the bus. They are members of
            // this fixture and are destroyed before the bus in the base class.
            stream_.channel->releaseChannel();
            bus_->remove_listener(3, listener_);
            bus_->remove_tap(tap_);
        }
    }

    std::vector<std::string> log_;
    Stream stream_;
    RecordingListener listener_;
    RecordingTap tap_;
};

TEST_F(SendProgram, OnePacketPerCycleFromConsecutiveDCLsAroundTheRing) {
    auto ring = make_send_ring(*bus_, 4, 16);
    start(*ring);
    run_cycles(10);
    ASSERT_EQ(listener_.packets.size(), 10u);
    for (size_t i = 0; i < listener_.packets.size(); ++i) {
        const RecordedPacket& packet = listener_.packets[i];
        EXPECT_EQ(packet.cycle, 1 + i) << "the first cycle after the start";
        // With four DCLs the index wraps: packet 9, sent in cycle 10, comes from buffer 1.
        EXPECT_EQ(packet.payload, ring->buffers[i % 4]) << "packet " << i;
        EXPECT_EQ(packet.header, isoch_header(16, 1, 3, 0));
    }
    EXPECT_EQ(tap_.packets.size(), 10u) << "the tap sees every packet";
    EXPECT_EQ(stream_.port->packetsSent(), 10u);
}

TEST_F(SendProgram, HeaderQuadletCarriesLengthTagChannelTcodeAndSy) {
    PacketRing ring;
    ring.pool.reset(bus_->createDCLPool());
    // Set before the DCL is allocated, since the pool's current tag and sync are meant for the
    // DCLs that follow.
    ring.pool->setCurrentTagAndSync(2, 0xB);
    std::vector<uint8_t> bytes(552, 0x5A);
    IOVirtualRange range{reinterpret_cast<IOVirtualAddress>(bytes.data()), bytes.size()};
    ring.pool->allocateSendPacket(1, &range);
    ring.leader.opcode = kDCLNuDCLLeaderOp;
    ring.leader.program = ring.pool.get();
    start(ring);
    run_cycles(1);
    ASSERT_EQ(listener_.packets.size(), 1u);
    // With 552 being 0x228, the fields combine to 0x022883AB: length in the upper half, then tag
    // 2, channel 3, tcode 0xA and sy 0xB.
    EXPECT_EQ(listener_.packets[0].header, 552u << 16 | 2u << 14 | 3u << 8 | 0xAu << 4 | 0xBu);
    EXPECT_EQ(listener_.packets[0].payload, bytes);
}

TEST_F(SendProgram, RangesAreReadAtTransmitTime) {
    auto ring = make_send_ring(*bus_, 2, 8);
    start(*ring);
    run_cycles(2); // cycles 1 and 2 sent buffers 0 and 1
    // Written after the DCL was set up and before its next cycle: goes out as written now.
    ring->buffers[0].assign(8, 0xAB);
    run_cycles(1);
    ASSERT_EQ(listener_.packets.size(), 3u);
    // The packet sent in cycle 1 keeps the old zeros. The third one is buffer 0 again, as the ring
    // has two DCLs, and carries the new bytes.
    EXPECT_EQ(listener_.packets[0].payload, std::vector<uint8_t>(8, 0x00));
    EXPECT_EQ(listener_.packets[2].payload, std::vector<uint8_t>(8, 0xAB));
}

TEST_F(SendProgram, MultipleRangesGoOutConcatenated) {
    auto ring = std::make_unique<PacketRing>();
    ring->pool.reset(bus_->createDCLPool());
    std::vector<uint8_t> a{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> b{9, 10, 11, 12};
    // Ranges of 8 and 4 bytes that lie apart in memory; they must leave as one 12-byte payload, in
    // array order.
    IOVirtualRange ranges[2] = {{reinterpret_cast<IOVirtualAddress>(a.data()), a.size()},
                                {reinterpret_cast<IOVirtualAddress>(b.data()), b.size()}};
    IOFWDCL* dcl = ring->pool->allocateSendPacket(2, ranges);
    dcl->setBranch(dcl);
    ring->leader.opcode = kDCLNuDCLLeaderOp;
    ring->leader.program = ring->pool.get();
    start(*ring);
    run_cycles(1);
    ASSERT_EQ(listener_.packets.size(), 1u);
    EXPECT_EQ(listener_.packets[0].payload,
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// The driver's shape: per packet a data DCL and a header-only DCL sharing one time-stamp word;
// the previous packet's two DCLs branch to whichever of them should go out.
struct DualRing {
    OSRef<IOFWDCLPool> pool;
    // Data payloads are 24 bytes and header-only ones 8, so the size of a recorded packet tells
    // which DCL was sent.
    std::vector<std::vector<uint8_t>> data;
    std::vector<std::vector<uint8_t>> header_only;
    // Plain pointers to DCLs made by the pool, indexed by packet like the other vectors.
    std::vector<IOFWDCL*> data_dcl;
    std::vector<IOFWDCL*> empty_dcl;
    // The DCLs hold pointers to these elements, so the vector must not be resized once they are
    // set.
    std::vector<UInt32> stamps;
    DCLNuDCLLeader leader;
};

std::unique_ptr<DualRing> make_dual_ring(FireWireIsochBus& bus, size_t packets) {
    auto ring = std::make_unique<DualRing>();
    ring->pool.reset(bus.createDCLPool());
    ring->pool->setCurrentTagAndSync(1, 0);
    // The vectors get their final size before the loop takes addresses of their contents; growing
    // them later could move the storage away from the ranges and time-stamp pointers.
    ring->data.assign(packets, std::vector<uint8_t>(24, 0xDD));
    ring->header_only.assign(packets, std::vector<uint8_t>(8, 0x11));
    ring->stamps.assign(packets, 0xFFFFFFFF);
    for (size_t i = 0; i < packets; ++i) {
        IOVirtualRange data{reinterpret_cast<IOVirtualAddress>(ring->data[i].data()), 24};
        IOVirtualRange empty{reinterpret_cast<IOVirtualAddress>(ring->header_only[i].data()), 8};
        ring->data_dcl.push_back(ring->pool->allocateSendPacket(1, &data));
        ring->empty_dcl.push_back(ring->pool->allocateSendPacket(1, &empty));
        ring->data_dcl[i]->setTimeStampPtr(&ring->stamps[i]);
        ring->empty_dcl[i]->setTimeStampPtr(&ring->stamps[i]);
    }
    // Every packet carries data at first.
    for (size_t i = 0; i < packets; ++i) {
        // The modulo closes the ring, so with four packets the last leads back to packet 0, and a
        // ring of one leads to itself. Both DCLs of a packet get the same successor, so the order
        // holds whichever of them ran.
        IOFWDCL* next = ring->data_dcl[(i + 1) % packets];
        ring->data_dcl[i]->setBranch(next);
        ring->empty_dcl[i]->setBranch(next);
    }
    ring->leader.opcode = kDCLNuDCLLeaderOp;
    ring->leader.program = ring->pool.get();
    return ring;
}

class DriverShapedSendProgram : public SendProgram {
protected:
    // start() takes a PacketRing, so the leader is copied into an otherwise empty one. The DCLs
    // stay with the DualRing and are reached through the leader's program.
    void start_dual(DualRing& ring) {
        PacketRing shell;
        shell.leader = ring.leader;
        start(shell);
    }
    // Points packet `i` at its header-only DCL (through the previous packet's two DCLs).
    void choose_empty(DualRing& ring, size_t i, bool tell_port) {
        // Adding the size before subtracting 1 keeps the unsigned index from wrapping: for i = 0
        // and four packets it gives 3.
        const size_t previous = (i + ring.data_dcl.size() - 1) % ring.data_dcl.size();
        ring.data_dcl[previous]->setBranch(ring.empty_dcl[i]);
        ring.empty_dcl[previous]->setBranch(ring.empty_dcl[i]);
        if (tell_port) {
            // The port is told about the DCLs whose branch changed, not about the one they now
            // lead to. Both are listed because either may be the one that runs.
            IOFWDCL* changed[2] = {ring.data_dcl[previous], ring.empty_dcl[previous]};
            ASSERT_EQ(stream_.port->notify(kFWNuDCLModifyJumpNotification, changed, 2),
                      kIOReturnSuccess);
        }
    }
};

TEST_F(DriverShapedSendProgram, OnlyTheDCLThatRanGetsItsTimeStampWithItsSendCycle) {
    auto ring = make_dual_ring(*bus_, 4);
    // Separate words per DCL show which one ran.
    std::vector<UInt32> data_stamps(4, 0xFFFFFFFF);
    std::vector<UInt32> empty_stamps(4, 0xFFFFFFFF);
    for (size_t i = 0; i < 4; ++i) {
        // Replaces the shared word set by make_dual_ring before the program starts, so each DCL
        // writes to a word of its own.
        ring->data_dcl[i]->setTimeStampPtr(&data_stamps[i]);
        ring->empty_dcl[i]->setTimeStampPtr(&empty_stamps[i]);
    }
    choose_empty(*ring, 2, false); // before the port exists: compiled with the program
    start_dual(*ring);
    run_cycles(4);

    ASSERT_EQ(tap_.packets.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const RecordedPacket& packet = tap_.packets[i];
        // Packet 1 branches to packet 2's header-only DCL, so 8 bytes go out there and the data
        // DCL is passed over. The ring then goes on with packet 3's data.
        if (i == 2) {
            EXPECT_EQ(packet.payload.size(), 8u);
            EXPECT_EQ(empty_stamps[i], packet.cycle_time);
            EXPECT_EQ(data_stamps[i], 0xFFFFFFFFu) << "the data DCL did not run";
        } else {
            EXPECT_EQ(packet.payload.size(), 24u);
            EXPECT_EQ(data_stamps[i], packet.cycle_time);
            EXPECT_EQ(empty_stamps[i], 0xFFFFFFFFu) << "the header-only DCL did not run";
        }
        EXPECT_EQ(packet.cycle_time, CycleTimer::register_value(1 + i));
    }
}

TEST_F(DriverShapedSendProgram, BranchChangeWithoutNotifyHasNoEffect) {
    auto ring = make_dual_ring(*bus_, 4);
    start_dual(*ring);
    run_cycles(1); // packet 0 went out; packet 1 goes out next
    // Changes the branches on the DCL objects while the port runs, without telling it. The eight
    // cycles that follow pass packet 3 twice, and both times its data must still go out.
    choose_empty(*ring, 3, false);
    run_cycles(8);
    ASSERT_EQ(tap_.packets.size(), 9u);
    for (const RecordedPacket& packet : tap_.packets) {
        EXPECT_EQ(packet.payload.size(), 24u) << "cycle " << packet.cycle;
    }
}

TEST_F(DriverShapedSendProgram, BranchChangeWithNotifyTakesEffectAtTheNextPass) {
    auto ring = make_dual_ring(*bus_, 4);
    start_dual(*ring);
    run_cycles(1);
    // Packet 2 has not run yet, so the new branch is already used in the current round: sends 3
    // and 7 carry 8 bytes.
    choose_empty(*ring, 3, true);
    run_cycles(8); // packets 1, 2, 3, 0, 1, 2, 3, 0
    ASSERT_EQ(tap_.packets.size(), 9u);
    for (size_t i = 0; i < tap_.packets.size(); ++i) {
        const bool is_packet3 = i % 4 == 3;
        EXPECT_EQ(tap_.packets[i].payload.size(), is_packet3 ? 8u : 24u) << "send " << i;
    }
}

TEST_F(DriverShapedSendProgram, NotifyRefusesDCLsOutsideTheProgramAndChangesNothing) {
    auto ring = make_dual_ring(*bus_, 2);
    // A separate pool on the same bus, so its DCL is valid in itself but no part of the running
    // program.
    auto other = make_dual_ring(*bus_, 1);
    start_dual(*ring);
    ring->data_dcl[0]->setBranch(ring->empty_dcl[1]);
    // The first entry is a legitimate change and the second is not. If the list were applied entry
    // by entry, the first would stick and 8-byte packets would appear, so the list has to be
    // checked as a whole.
    IOFWDCL* foreign[2] = {ring->data_dcl[0], other->data_dcl[0]};
    EXPECT_EQ(stream_.port->notify(kFWNuDCLModifyJumpNotification, foreign, 2),
              kIOReturnBadArgument);
    // Here the DCL belongs to the program but its new branch target does not, which is refused in
    // the same way.
    ring->data_dcl[1]->setBranch(other->data_dcl[0]);
    IOFWDCL* leaving[1] = {ring->data_dcl[1]};
    EXPECT_EQ(stream_.port->notify(kFWNuDCLModifyJumpNotification, leaving, 1),
              kIOReturnBadArgument);
    // The same list would be a bad argument for a branch change; getting kIOReturnUnsupported
    // shows that the unknown type is what decides.
    EXPECT_EQ(stream_.port->notify(static_cast<IOFWDCLNotificationType>(9), leaving, 1),
              kIOReturnUnsupported);
    // Four cycles pass both packets twice, so a change that had slipped through would be seen.
    run_cycles(4);
    for (const RecordedPacket& packet : tap_.packets) {
        EXPECT_EQ(packet.payload.size(), 24u) << "the refused change did not take effect";
    }
}

// Time stamps across the wraps: the bus starts a few cycles before them.
struct WrapCase {
    const char* name;
    // The first packet goes out one cycle after this one.
    uint64_t initial_cycle;
    friend void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }
};

class SendTimeStampsAcrossWrap : public SendProgram,
                                 public ::testing::WithParamInterface<WrapCase> {
protected:
    // The starting cycle must be known when the base class is constructed, so the parameter is
    // read in the constructor and not in a later setup step.
    SendTimeStampsAcrossWrap() : SendProgram({.initial_cycle = GetParam().initial_cycle}) {}
};

TEST_P(SendTimeStampsAcrossWrap, StampsAdvanceOneCycleOfTicksAtEveryPacket) {
    auto ring = make_send_ring(*bus_, 1, 8);
    // A single DCL that runs in each cycle overwrites the same stamp word, so the callback has to
    // save the value before the next packet.
    ring->dcls[0]->setBranch(ring->dcls[0]);
    std::vector<UInt32> seen;
    // A lambda without captures can serve as a plain function pointer. The vector to fill and the
    // word to read reach it through the refcon.
    ring->dcls[0]->setCallback([](void* refcon) {
        auto* context = static_cast<std::pair<std::vector<UInt32>*, UInt32*>*>(refcon);
        context->first->push_back(*context->second);
    });
    std::pair<std::vector<UInt32>*, UInt32*> context{&seen, &ring->stamps[0]};
    ring->dcls[0]->setRefcon(&context);
    start(*ring);
    run_cycles(12);

    // Without this check the loops below would pass on an empty list.
    ASSERT_GE(seen.size(), 10u);
    for (size_t i = 1; i < seen.size(); ++i) {
        // Adding kWrapTicks before the subtraction keeps the unsigned difference from going below
        // zero. From the last cycle before the wrap to tick 0 this gives 3072, one cycle's worth
        // of ticks, as for any other step.
        const uint32_t step =
            (ticks_mod_wrap(seen[i]) + kWrapTicks - ticks_mod_wrap(seen[i - 1])) % kWrapTicks;
        EXPECT_EQ(step, 3072u) << "stamp " << i;
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        // The steps alone would miss a constant offset, so each stamp is also compared with the
        // register value of its own cycle.
        EXPECT_EQ(seen[i], CycleTimer::register_value(GetParam().initial_cycle + 1 + i));
    }
}

// 8 seconds are 64000 cycles, and 128 seconds, where the register's seconds field wraps, are
// 1,024,000. Starting six cycles earlier puts the wrap at the sixth of twelve packets, with stamps
// on both sides.
INSTANTIATE_TEST_SUITE_P(Cases, SendTimeStampsAcrossWrap,
                         ::testing::Values(WrapCase{"EightSeconds", 64000 - 6},
                                           WrapCase{"RegisterSeconds128", 1'024'000 - 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendProgram, ProgramWithoutClosingBranchStopsSendingAtItsEnd) {
    auto ring = make_send_ring(*bus_, 3, 8);
    // Opens the ring at its last DCL. Three packets leave in the first three cycles, and the
    // remaining three cycles stay silent instead of starting over.
    ring->dcls.back()->setBranch(nullptr);
    start(*ring);
    run_cycles(6);
    EXPECT_EQ(listener_.packets.size(), 3u);
    // Tells a program that ran out of DCLs apart from a port that has merely sent nothing.
    EXPECT_TRUE(stream_.port->programEnded());
}

} // namespace
} // namespace olbin::firewire::test
