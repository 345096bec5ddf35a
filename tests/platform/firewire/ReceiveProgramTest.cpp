// A listening local port running a receive program: packet information and payload in each
// receive DCL's buffer, time stamps, and packets that do not fit.
#include "IsochTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <ostream>

namespace olbin::firewire::test {
namespace {

// Copies the four bytes with memcpy, so the offset needs no alignment and the value comes out in
// host byte order. There is no bounds check: offset + 4 must lie within the buffer.
uint32_t host_quadlet(const std::vector<uint8_t>& buffer, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, buffer.data() + offset, 4);
    return value;
}

// A device talker: on every cycle for which `sends` says so, a payload of `length` bytes whose
// first byte is the cycle number's low byte.
class DeviceTalker : public IsochTalker {
public:
    // Returning false means this talker puts no packet into the cycle. Otherwise it fills payload,
    // length, tag and sy itself; the tests rebuild the expected header from these same values.
    bool isoch_transmit(const IsochCycle& cycle, uint32_t, IsochPacketBuffer& packet) override {
        if (!sends(cycle.cycle)) {
            return false;
        }
        for (uint32_t i = 0; i < length; ++i) {
            // In cycle 1 the bytes are 1, 1, 2, 3 and so on up to 15. Byte 0 tells the cycles
            // apart, while the later bytes equal their own index and so reveal a shifted payload.
            packet.payload[i] = static_cast<uint8_t>(i == 0 ? cycle.cycle : i);
        }
        packet.length = length;
        // Tag 1 and sy 0 are what the expected isoch_header(16, 1, 5, 0) in the tests below is
        // built from.
        packet.tag = 1;
        packet.sy = 0;
        return true;
    }
    std::function<bool(uint64_t)> sends = [](uint64_t) { return true; };
    uint32_t length = 16;
};

// Holds the stream under test and one device talker, both on channel 5. A test builds its ring,
// may adjust device_, then calls start() and attach_device() before it runs cycles.
class ReceiveProgram : public ::testing::Test, public IsochBusTest {
protected:
    // Allocation has to come before the start, as the channel is settled there. A failing ASSERT
    // leaves just this helper, not the calling test, so the steps of the test still run after it.
    void start(PacketRing& ring) {
        stream_ = open_stream(false, ring, 5, log_);
        ASSERT_NE(stream_.port, nullptr);
        ASSERT_EQ(stream_.channel->allocateChannel(), kIOReturnSuccess);
        ASSERT_EQ(stream_.channel->getChannel(), 5u);
        ASSERT_EQ(stream_.channel->start(), kIOReturnSuccess);
    }
    // Runs after a failed test too, so it undoes just what was reached: the channel may be null,
    // and device_ may never have been attached. device_ is destroyed before the bus held by the
    // base class, so it has to be taken off the bus here.
    void TearDown() override {
        if (stream_.channel) {
            stream_.channel->releaseChannel();
        }
        if (device_attached_) {
            bus_->remove_talker(5, device_);
        }
    }
    void attach_device() {
        bus_->add_talker(5, device_);
        device_attached_ = true;
    }

    std::vector<std::string> log_;
    Stream stream_;
    DeviceTalker device_;
    bool device_attached_ = false;
};

TEST_F(ReceiveProgram, EachDCLGetsStatusHeaderAndPayload) {
    // Each buffer takes 8 bytes of packet information, status first and then the header, followed
    // by the talker's 16 payload bytes.
    auto ring = make_receive_ring(*bus_, 4, 8 + 16);
    start(*ring);
    attach_device();
    run_cycles(3); // cycles 1..3

    for (size_t i = 0; i < 3; ++i) {
        const uint64_t cycle = 1 + i;
        const std::vector<uint8_t>& buffer = ring->buffers[i];
        EXPECT_EQ(host_quadlet(buffer, 0), CycleTimer::cycle_time16(cycle)) << "status " << i;
        EXPECT_EQ(host_quadlet(buffer, 4), isoch_header(16, 1, 5, 0)) << "header " << i;
        EXPECT_EQ(buffer[8], static_cast<uint8_t>(cycle));
        EXPECT_EQ(buffer[8 + 15], 15u);
        // The time stamp is compared with the full register value of the cycle, whereas the status
        // quadlet is compared with the 16-bit cycle_time16 form.
        EXPECT_EQ(ring->stamps[i], CycleTimer::register_value(cycle));
    }
    // Three packets use three of the four DCLs, so the last buffer keeps its 0xEE fill over all 8
    // + 16 bytes and its stamp keeps the unwritten value 0xFFFFFFFF.
    EXPECT_EQ(ring->buffers[3], std::vector<uint8_t>(24, 0xEE)) << "the fourth DCL did not run";
    EXPECT_EQ(ring->stamps[3], 0xFFFFFFFFu);
}

TEST_F(ReceiveProgram, StatusCarriesSecondsAndCycleOfTheReceiveCycle) {
    FireWireIsochBusOptions options;
    // A second has 8000 cycles, so this is two cycles before second 14. 13 is 1101b and 14 is
    // 1110b; their low three bits, 5 and 6, are the seconds expected in the status.
    options.initial_cycle = 8000 * 13 + 7998; // 13 s into the register: seconds bits 101b
    // The bus is replaced before the ring and the stream are made, because the pool and the
    // channel both come from the bus.
    bus_ = std::make_unique<FireWireIsochBus>(machine_.scheduler(), options);
    auto ring = make_receive_ring(*bus_, 4, 24);
    start(*ring);
    attach_device();
    run_cycles(3); // cycles 7999 of second 13, then 0 and 1 of second 14

    // The seconds bits sit above a 13-bit cycle count, which goes from 7999 to 0 exactly where the
    // seconds go from 5 to 6.
    EXPECT_EQ(host_quadlet(ring->buffers[0], 0), 5u << 13 | 7999);
    EXPECT_EQ(host_quadlet(ring->buffers[1], 0), 6u << 13 | 0);
    EXPECT_EQ(host_quadlet(ring->buffers[2], 0), 6u << 13 | 1);
}

TEST_F(ReceiveProgram, DCLsAdvancePerPacketNotPerCycle) {
    auto ring = make_receive_ring(*bus_, 4, 24);
    device_.sends = [](uint64_t cycle) { return cycle % 3 == 0; };
    start(*ring);
    attach_device();
    run_cycles(9); // packets in cycles 3, 6, 9

    // The seconds are still 0, so the status equals the plain cycle number. The six silent cycles
    // used up no DCL: buffers 0 to 2 are filled without gaps.
    EXPECT_EQ(host_quadlet(ring->buffers[0], 0), 3u);
    EXPECT_EQ(host_quadlet(ring->buffers[1], 0), 6u);
    EXPECT_EQ(host_quadlet(ring->buffers[2], 0), 9u);
    EXPECT_EQ(stream_.port->packetsReceived(), 3u);
}

TEST_F(ReceiveProgram, LongPacketIsCutToTheRangeAndNothingBeyondIsWritten) {
    // The range covers 8 + 16 bytes of a 40-byte buffer; the rest must stay untouched.
    auto ring = std::make_unique<PacketRing>();
    ring->pool.reset(bus_->createDCLPool());
    ring->buffers.assign(1, std::vector<uint8_t>(40, 0xEE));
    IOVirtualRange range{reinterpret_cast<IOVirtualAddress>(ring->buffers[0].data()), 24};
    IOFWDCL* dcl = ring->pool->allocateReceivePacket(8, 1, &range);
    // Branching to itself makes a ring of one DCL. The leader is then filled in by hand, as this
    // ring is not built by make_receive_ring.
    dcl->setBranch(dcl);
    ring->leader.opcode = kDCLNuDCLLeaderOp;
    ring->leader.program = ring->pool.get();
    device_.length = 100;
    start(*ring);
    attach_device();
    run_cycles(1);

    const std::vector<uint8_t>& buffer = ring->buffers[0];
    // The header keeps the length 100 although 16 payload bytes were stored, so it can't be taken
    // as the number of valid bytes in the buffer.
    EXPECT_EQ(isoch_header_length(host_quadlet(buffer, 4)), 100u) << "the length on the bus";
    EXPECT_EQ(buffer[8 + 15], 15u);
    for (size_t i = 24; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], 0xEEu) << "byte " << i;
    }
}

// One choice of how much packet information a DCL stores, and where the payload must then begin.
// GoogleTest finds PrintTo through the argument's type and shows the name in failure output.
struct HeaderBytesCase {
    const char* name;
    UInt32 header_bytes;
    size_t payload_offset;
    friend void PrintTo(const HeaderBytesCase& c, std::ostream* os) { *os << c.name; }
};

class ReceiveHeaderBytes : public ReceiveProgram,
                           public ::testing::WithParamInterface<HeaderBytesCase> {};

TEST_P(ReceiveHeaderBytes, PayloadFollowsThePacketInformation) {
    const HeaderBytesCase& c = GetParam();
    auto ring = std::make_unique<PacketRing>();
    ring->pool.reset(bus_->createDCLPool());
    // Sized to hold the packet information and the full 16-byte payload with nothing to spare.
    ring->buffers.assign(1, std::vector<uint8_t>(c.payload_offset + 16, 0xEE));
    IOVirtualRange range{reinterpret_cast<IOVirtualAddress>(ring->buffers[0].data()),
                         ring->buffers[0].size()};
    IOFWDCL* dcl = ring->pool->allocateReceivePacket(c.header_bytes, 1, &range);
    ASSERT_NE(dcl, nullptr);
    dcl->setBranch(dcl);
    ring->leader.opcode = kDCLNuDCLLeaderOp;
    ring->leader.program = ring->pool.get();
    start(*ring);
    attach_device();
    run_cycles(1);

    const std::vector<uint8_t>& buffer = ring->buffers[0];
    // The header is the last quadlet of the information: at offset 4 for 8 bytes, at offset 0 for
    // 4. With 0 bytes there is none, and the unsigned subtraction would wrap, so the check is
    // skipped.
    if (c.header_bytes >= 4) {
        EXPECT_EQ(host_quadlet(buffer, c.header_bytes - 4), isoch_header(16, 1, 5, 0));
    }
    EXPECT_EQ(buffer[c.payload_offset], 1u) << "cycle 1's first payload byte";
    EXPECT_EQ(buffer[c.payload_offset + 1], 1u);
    EXPECT_EQ(buffer[c.payload_offset + 2], 2u);
}

// GoogleTest appends these names to the test name, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ReceiveHeaderBytes,
                         ::testing::Values(HeaderBytesCase{"StatusAndHeader", 8, 8},
                                           HeaderBytesCase{"HeaderOnly", 4, 4},
                                           HeaderBytesCase{"PayloadOnly", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveProgram, PacketsFromEveryTalkerOfTheChannelArriveInOrder) {
    auto ring = make_receive_ring(*bus_, 4, 24);
    DeviceTalker second;
    // A length other than the first talker's 16 makes the two packets distinguishable. Both are
    // sent in the same cycle and fill two DCLs, in the order the talkers were added.
    second.length = 12;
    start(*ring);
    attach_device();
    bus_->add_talker(5, second);
    run_cycles(1);
    EXPECT_EQ(isoch_header_length(host_quadlet(ring->buffers[0], 4)), 16u);
    EXPECT_EQ(isoch_header_length(host_quadlet(ring->buffers[1], 4)), 12u);
    // TearDown knows about device_ alone; this local talker has to leave the bus before it goes
    // out of scope.
    bus_->remove_talker(5, second);
}

// Each refused call changes one thing from the accepted one further down: the range's length or
// address, the header size, or the number of ranges.
TEST(ReceiveDCLAllocation, RefusesRangesThatCannotHoldTheHeaderOrAreMalformed) {
    kernel::Machine machine;
    kernel::Machine::Scope scope(machine);
    FireWireIsochBus bus(machine.scheduler());
    OSRef<IOFWDCLPool> pool(bus.createDCLPool());
    std::vector<uint8_t> bytes(16);
    const auto address = reinterpret_cast<IOVirtualAddress>(bytes.data());
    IOVirtualRange small{address, 4};
    IOVirtualRange nowhere{0, 16};
    IOVirtualRange fine{address, 16};
    EXPECT_EQ(pool->allocateReceivePacket(8, 1, &small), nullptr);
    // The range would be large enough, so it is the header size that is refused: 6 is not one of
    // the sizes 0, 4 and 8 used above.
    EXPECT_EQ(pool->allocateReceivePacket(6, 1, &fine), nullptr);
    EXPECT_EQ(pool->allocateReceivePacket(8, 1, &nowhere), nullptr);
    EXPECT_EQ(pool->allocateReceivePacket(8, 0, &fine), nullptr);
    // There is just one range behind this pointer, so the count has to be refused before the array
    // is read.
    EXPECT_EQ(pool->allocateReceivePacket(8, kFWDCLMaxRanges + 1, &fine), nullptr);
    EXPECT_EQ(pool->getDCLCount(), 0u) << "refusals leave no DCL behind";
    // The counterpart to the refusals: 8 header bytes in a valid 16-byte range are accepted.
    EXPECT_NE(pool->allocateReceivePacket(8, 1, &fine), nullptr);
    // The memory behind the address is 16 bytes long, so this must be refused by its stated
    // length, before any payload is read.
    IOVirtualRange huge{address, kMaxIsochPayloadBytes + 1};
    EXPECT_EQ(pool->allocateSendPacket(1, &huge), nullptr);
}

} // namespace
} // namespace olbin::firewire::test
