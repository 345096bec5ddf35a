// Creating and driving local ports: programs and options a port refuses, and the port's own
// allocation rules.
#include "IsochTestSupport.h"
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOMemoryMap.h"

#include <gtest/gtest.h>

namespace olbin::firewire::test {
namespace {

// Tests which DCL programs and options the bus accepts for a local port, and what a port answers
// once it exists. The refusal tests pass varied programs to a helper that tries a creation and
// drops the port at once, and some then look for the reason in the machine's log. The remaining
// tests hold on to a port and take it through allocation, start and release, or through the loss
// of its bus. Each test has its own machine and bus.
class LocalPort : public ::testing::Test, public IsochBusTest {
protected:
    bool creates(bool talking, DCLCommand* program, DCLTaskInfo* info = nullptr,
                 UInt32 startEvent = 0) {
        OSRef<IOFWLocalIsochPort> port(
            bus_->createLocalIsochPort(talking, program, info, startEvent));
        return port != nullptr;
    }
    // Tells only that the text is in the log, not which creation put it there.
    bool logged(const char* text) { return machine_.log().contains(text); }
};

TEST_F(LocalPort, RefusesProgramsItCannotRun) {
    auto ring = make_send_ring(*bus_, 2, 8);
    // The untouched ring is accepted first, so the refusals of its variants below come from what
    // was changed.
    EXPECT_TRUE(creates(true, &ring->leader));

    EXPECT_FALSE(creates(true, nullptr));
    DCLCommand other{nullptr, 3};
    EXPECT_FALSE(creates(true, &other));
    EXPECT_TRUE(logged("does not start with a DCL pool leader"));

    // The copy shares the accepted leader's pool and differs only in the command linked after it,
    // so a leader with a successor is refused.
    DCLNuDCLLeader chained = ring->leader;
    chained.pNextDCLCommand = &other;
    EXPECT_FALSE(creates(true, &chained));

    // Two stages of emptiness: first a leader with no pool at all, then one whose pool holds no
    // packets.
    DCLNuDCLLeader empty_leader;
    empty_leader.opcode = kDCLNuDCLLeaderOp;
    EXPECT_FALSE(creates(true, &empty_leader));
    OSRef<IOFWDCLPool> empty(bus_->createDCLPool());
    empty_leader.program = empty.get();
    EXPECT_FALSE(creates(true, &empty_leader));

    EXPECT_FALSE(creates(false, &ring->leader)) << "a listening port cannot send";
    EXPECT_TRUE(logged("may only receive packets"));
    EXPECT_FALSE(creates(true, &ring->leader, nullptr, 1)) << "no start events";
}

TEST_F(LocalPort, RefusesABranchOutOfTheProgram) {
    auto ring = make_send_ring(*bus_, 2, 8);
    auto other = make_send_ring(*bus_, 1, 8);
    // This replaces the branch that closed the ring. The other ring stays alive during the
    // creation, so the target is a real DCL that merely belongs to another pool.
    ring->dcls[1]->setBranch(other->dcls[0]);
    EXPECT_FALSE(creates(true, &ring->leader));
    EXPECT_TRUE(logged("outside the program"));
}

TEST_F(LocalPort, ChecksPortOptions) {
    auto ring = make_send_ring(*bus_, 2, 8);
    DCLTaskInfoAux aux;
    DCLTaskInfo info;
    info.auxInfo = &aux;
    aux.version = 1;
    EXPECT_FALSE(creates(true, &ring->leader, &info));
    aux.version = kDCLTaskInfoAuxVersion;
    EXPECT_TRUE(creates(true, &ring->leader, &info));
    aux.options = 1;
    EXPECT_FALSE(creates(true, &ring->leader, &info));
    aux.options = 0;
    // The address is only a non-null value and no work loop stands behind it, so creation has to
    // refuse it without calling through it.
    aux.workloop = reinterpret_cast<IOWorkLoop*>(&aux);
    EXPECT_FALSE(creates(true, &ring->leader, &info));
    EXPECT_TRUE(logged("isochronous completion context only"));
}

TEST_F(LocalPort, RefusesRangesOutsideTheNamedBuffer) {
    OSRef<IOBufferMemoryDescriptor> buffer(
        IOBufferMemoryDescriptor::withCapacity(4096, kIODirectionInOut));
    OSRef<IOMemoryMap> map(buffer->map());
    auto* bytes = static_cast<uint8_t*>(buffer->getBytesNoCopy());
    OSRef<IOFWDCLPool> pool(bus_->createDCLPool());
    // 4000 + 96 = 4096 ends exactly at the buffer's end and is accepted; 97 bytes reach one byte
    // past it.
    IOVirtualRange inside{reinterpret_cast<IOVirtualAddress>(bytes + 4000), 96};
    IOVirtualRange straddling{reinterpret_cast<IOVirtualAddress>(bytes + 4000), 97};
    IOFWDCL* dcl = pool->allocateSendPacket(1, &inside);
    DCLNuDCLLeader leader;
    leader.opcode = kDCLNuDCLLeaderOp;
    leader.program = pool.get();
    DCLTaskInfoAux aux;
    aux.version = kDCLTaskInfoAuxVersion;
    aux.bufferMemoryMap = map.get();
    DCLTaskInfo info;
    info.auxInfo = &aux;
    EXPECT_TRUE(creates(true, &leader, &info));
    // The DCL itself takes the bad range. The refusal comes when a port is created, where the
    // program meets the buffer map.
    ASSERT_EQ(dcl->setRanges(1, &straddling), kIOReturnSuccess);
    EXPECT_FALSE(creates(true, &leader, &info));
    EXPECT_TRUE(logged("outside the program's buffer"));
}

TEST_F(LocalPort, AllocationAndStartRules) {
    auto ring = make_send_ring(*bus_, 2, 8);
    OSRef<IOFWLocalIsochPort> port(bus_->createLocalIsochPort(true, &ring->leader));
    ASSERT_NE(port, nullptr);
    IOFWSpeed speed = kFWSpeedInvalid;
    UInt64 channels = 0;
    EXPECT_EQ(port->getSupported(speed, channels), kIOReturnSuccess);
    EXPECT_EQ(speed, kFWSpeed800MBit);
    EXPECT_EQ(channels, ~UInt64{0});

    EXPECT_EQ(port->start(), kIOReturnNotReady);
    // Channel numbers run from 0 to 63, so 64 is the first one out of range.
    EXPECT_EQ(port->allocatePort(kFWSpeed400MBit, 64), kIOReturnBadArgument);
    EXPECT_EQ(port->allocatePort(kFWSpeedMaximum, 1), kIOReturnBadArgument);
    ASSERT_EQ(port->allocatePort(kFWSpeed400MBit, 1), kIOReturnSuccess);
    ASSERT_EQ(port->start(), kIOReturnSuccess);
    EXPECT_EQ(port->allocatePort(kFWSpeed400MBit, 2), kIOReturnBusy);
    EXPECT_TRUE(bus_->cycling());
    // Releasing without a stop first is deliberate: it must also stop the port and, with no other
    // user, the bus cycles.
    EXPECT_EQ(port->releasePort(), kIOReturnSuccess);
    EXPECT_FALSE(port->isRunning()) << "release stops the port";
    EXPECT_FALSE(bus_->cycling());
    // All ones stands for no channel.
    EXPECT_EQ(port->getChannel(), 0xFFFFFFFFu);
}

TEST_F(LocalPort, OutlivingItsBusAnswersNotAttached) {
    auto ring = make_send_ring(*bus_, 2, 8);
    OSRef<IOFWLocalIsochPort> port(bus_->createLocalIsochPort(true, &ring->leader));
    OSRef<IOFireWireIsochChannel> channel(bus_->createIsochChannel(true, 100, kFWSpeed400MBit));
    channel->setTalker(port.get());
    ASSERT_EQ(channel->allocateChannel(), kIOReturnSuccess);
    ASSERT_EQ(channel->start(), kIOReturnSuccess);
    // The port and channel are still running and outlive the bus through their own references.
    // Afterwards starting and allocating fail, but releasing the channel still succeeds, so an
    // owner can clean up in the usual order.
    bus_.reset();
    EXPECT_FALSE(port->isRunning());
    EXPECT_EQ(port->start(), kIOReturnNotAttached);
    EXPECT_EQ(channel->start(), kIOReturnNotAttached);
    EXPECT_EQ(channel->releaseChannel(), kIOReturnSuccess);
    EXPECT_EQ(channel->allocateChannel(), kIOReturnNotAttached);
}

} // namespace
} // namespace olbin::firewire::test
