// Cost of the simulated bus's isochronous cycles, in ns of real time per 125 us bus cycle.
//
// Idle: no port and no talker, so the bus schedules nothing; a millisecond of machine time
// costs only the scheduler's clock jump. FourStreams: the driver's shape at 48 kHz, DBS 17 —
// two host send programs (10 groups of 8 packets, a data DCL of 552 bytes and a header-only
// DCL per packet, every fourth packet empty, each group's callback re-pointing and notifying
// the branches of its 8 packets) into two device listeners, and two device talkers of 552-byte
// packets into two host receive programs (10 groups of 8, a callback per group reading each
// packet's header). Both run the machine in virtual time, 8 cycles an iteration.
#include "platform/firewire/FireWireIsochBus.h"
#include "platform/firewire/IOFWDCL.h"
#include "platform/firewire/IOFWDCLPool.h"
#include "platform/firewire/IOFWIsochPort.h"
#include "platform/firewire/IOFWLocalIsochPort.h"
#include "platform/firewire/IOFireWireIsochChannel.h"
#include "platform/kernel/Machine.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using olbin::firewire::FireWireIsochBus;
using olbin::firewire::IsochCycle;
using olbin::firewire::IsochPacketBuffer;
using olbin::firewire::IsochPacketView;

using Clock = std::chrono::steady_clock;

constexpr size_t kGroups = 10;
constexpr size_t kPacketsPerGroup = 8;
constexpr size_t kPackets = kGroups * kPacketsPerGroup;
// 8 blocks of 17 quadlets are 544 bytes, and the 8-byte CIP header makes 552.
constexpr size_t kPayloadBytes = 8 * 17 * 4 + 8;
// 568 bytes, 16 more than a packet's payload, to leave room for what the receive DCL stores ahead
// of it.
constexpr size_t kReceiveBytes = 8 * 17 * 4 + 24;
constexpr auto kIteration = std::chrono::milliseconds(1);
// One millisecond holds 8 cycles of 125 us. This must change together with kIteration, or
// ns_per_cycle comes out wrong.
constexpr double kCyclesPerIteration = 8;

// A device's end of a channel that accepts whatever the channel picks.
class DevicePort : public IOFWIsochPort {
public:
    DevicePort() { init(); }
    IOReturn getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported) override {
        maxSpeed = kFWSpeed400MBit;
        // All 64 channel bits are set, so this end never narrows the choice.
        chanSupported = ~UInt64{0};
        return kIOReturnSuccess;
    }
    IOReturn allocatePort(IOFWSpeed, UInt32) override { return kIOReturnSuccess; }
    IOReturn releasePort() override { return kIOReturnSuccess; }
    IOReturn start() override { return kIOReturnSuccess; }
    IOReturn stop() override { return kIOReturnSuccess; }
};

// Sends a full 552-byte packet in each cycle it is asked, with no empty ones, unlike the host's
// send programs. The payload is filled with the low byte of the cycle number.
class DeviceTalker : public olbin::firewire::IsochTalker {
public:
    bool isoch_transmit(const IsochCycle& cycle, uint32_t, IsochPacketBuffer& packet) override {
        std::memset(packet.payload.data(), static_cast<int>(cycle.cycle), kPayloadBytes);
        packet.length = kPayloadBytes;
        packet.tag = 1;
        return true;
    }
};

class DeviceListener : public olbin::firewire::IsochListener {
public:
    void isoch_receive(const IsochCycle&, const IsochPacketView& packet) override {
        bytes += packet.payload.size();
    }
    // Lets the benchmark check that the host's packets really arrived.
    uint64_t bytes = 0;
};

struct SendStream;
// The refcon of a group's callback. The DCLs keep its address, so the vector holding these must
// not be resized after open_send.
struct SendGroup {
    SendStream* stream = nullptr;
    size_t index = 0;
};

// One host send program. Each packet has a 560-byte slot, 552 for the data form and 8 for the
// header-only form, and two DCLs, of which one is sent per lap.
struct SendStream {
    IOFWDCLPool* pool = nullptr;
    std::vector<uint8_t> memory = std::vector<uint8_t>(kPackets * (kPayloadBytes + 8));
    std::vector<IOFWDCL*> data;
    std::vector<IOFWDCL*> empty;
    std::vector<UInt32> stamps = std::vector<UInt32>(kPackets, 0xFFFFFFFF);
    std::vector<SendGroup> groups = std::vector<SendGroup>(kGroups);
    std::vector<IOFWDCL*> jumps = std::vector<IOFWDCL*>(2 * kPacketsPerGroup);
    IOFWLocalIsochPort* port = nullptr;
    IOFireWireIsochChannel* channel = nullptr;
    // Counts packets over all callbacks, so the one-in-four pattern does not restart with each
    // group.
    uint64_t filled = 0;
};

// What the driver's send callback does per packet: choose data or empty, re-point the previous
// packet's two DCLs, then notify the port of the group's branches.
void send_group_done(void* refcon) {
    auto* group = static_cast<SendGroup*>(refcon);
    SendStream& s = *group->stream;
    for (size_t i = 0; i < kPacketsPerGroup; ++i) {
        const size_t packet = group->index * kPacketsPerGroup + i;
        // The packet before this one in the ring; for packet 0 that is packet 79, and for a
        // group's first packet it lies in the group before.
        const size_t previous = (packet + kPackets - 1) % kPackets;
        // Counts 3, 7, 11 and so on choose the header-only packet, so a group of 8 gets two.
        IOFWDCL* target = (s.filled++ % 4 == 3) ? s.empty[packet] : s.data[packet];
        // Either form of the previous packet may be the one that is sent, so both must lead to the
        // same target.
        s.data[previous]->setBranch(target);
        s.empty[previous]->setBranch(target);
        s.jumps[2 * i] = s.data[previous];
        s.jumps[2 * i + 1] = s.empty[previous];
    }
    // The port is already running, so it has to be told which DCLs had their branches changed: 16
    // entries, two for each of the 8 packets.
    s.port->notify(kFWNuDCLModifyJumpNotification, s.jumps.data(),
                   static_cast<UInt32>(s.jumps.size()));
}

struct ReceiveStream {
    IOFWDCLPool* pool = nullptr;
    std::vector<uint8_t> memory = std::vector<uint8_t>(kPackets * kReceiveBytes);
    std::vector<IOFWDCL*> dcls;
    IOFWLocalIsochPort* port = nullptr;
    IOFireWireIsochChannel* channel = nullptr;
    // Gives the header reads a visible result, so they are not optimised away, and shows
    // afterwards that packets came in.
    uint64_t length_sum = 0;
};

struct ReceiveGroup {
    ReceiveStream* stream = nullptr;
    size_t index = 0;
};

void receive_group_done(void* refcon) {
    auto* group = static_cast<ReceiveGroup*>(refcon);
    ReceiveStream& s = *group->stream;
    for (size_t i = 0; i < kPacketsPerGroup; ++i) {
        uint32_t header = 0;
        // The second 32-bit word of the slot is the isochronous header, whose top 16 bits are the
        // data length: 552 for each packet from DeviceTalker.
        std::memcpy(&header,
                    s.memory.data() + (group->index * kPacketsPerGroup + i) * kReceiveBytes + 4, 4);
        s.length_sum += header >> 16;
    }
}

// Wraps a pool in the leader command from which a port is created. The callers set up all DCLs and
// branches first.
DCLNuDCLLeader leader_of(IOFWDCLPool* pool) {
    DCLNuDCLLeader leader;
    leader.opcode = kDCLNuDCLLeaderOp;
    leader.program = pool;
    return leader;
}

// Builds the send ring in order: DCLs, branches, group callbacks, then port and channel. The
// stream must stay at its address afterwards, because the DCLs point at its memory, stamps and
// groups.
void open_send(FireWireIsochBus& bus, SendStream& s) {
    s.pool = bus.createDCLPool(2 * kPackets);
    // Set before the DCLs are allocated, since the pool applies the current tag to those that
    // follow. Tag 1 marks packets with a CIP header.
    s.pool->setCurrentTagAndSync(1, 0);
    for (size_t p = 0; p < kPackets; ++p) {
        uint8_t* slot = s.memory.data() + p * (kPayloadBytes + 8);
        IOVirtualRange data{reinterpret_cast<IOVirtualAddress>(slot), kPayloadBytes};
        IOVirtualRange empty{reinterpret_cast<IOVirtualAddress>(slot + kPayloadBytes), 8};
        s.data.push_back(s.pool->allocateSendPacket(1, &data));
        s.empty.push_back(s.pool->allocateSendPacket(1, &empty));
        // The two forms share one stamp, as only one of them is sent in a lap.
        s.data[p]->setTimeStampPtr(&s.stamps[p]);
        s.empty[p]->setTimeStampPtr(&s.stamps[p]);
    }
    for (size_t p = 0; p < kPackets; ++p) {
        // At first each packet leads to the next data packet and the last back to packet 0.
        // Header-only packets come in only once send_group_done re-points branches.
        s.data[p]->setBranch(s.data[(p + 1) % kPackets]);
        s.empty[p]->setBranch(s.data[(p + 1) % kPackets]);
    }
    for (size_t k = 0; k < kGroups; ++k) {
        s.groups[k] = {&s, k};
        // Group 1 ends at packet 15. Both of its forms get the callback, so it runs whichever one
        // is sent.
        const size_t last = (k + 1) * kPacketsPerGroup - 1;
        for (IOFWDCL* dcl : {s.data[last], s.empty[last]}) {
            dcl->setRefcon(&s.groups[k]);
            dcl->setCallback(send_group_done);
        }
    }
    DCLNuDCLLeader leader = leader_of(s.pool);
    s.port = bus.createLocalIsochPort(true, &leader);
    s.channel = bus.createIsochChannel(true, 8 * 17 * 4 + 20, kFWSpeed400MBit);
    auto* device = new DevicePort;
    s.channel->setTalker(s.port);
    s.channel->addListener(device);
    device->release();
    // Both ends are attached by now, so the channel number can suit talker and listener.
    // FourStreams reads it through getChannel afterwards.
    s.channel->allocateChannel();
}

// The receive counterpart of open_send, with one DCL per packet. The groups vector belongs to the
// caller and must already hold kGroups entries, because the DCLs keep pointers to them.
void open_receive(FireWireIsochBus& bus, ReceiveStream& s, std::vector<ReceiveGroup>& groups) {
    s.pool = bus.createDCLPool(kPackets);
    for (size_t p = 0; p < kPackets; ++p) {
        IOVirtualRange range{
            reinterpret_cast<IOVirtualAddress>(s.memory.data() + p * kReceiveBytes), kReceiveBytes};
        s.dcls.push_back(s.pool->allocateReceivePacket(8, 1, &range));
    }
    // The other DCLs run on in the order of allocation; this one branch closes the ring.
    s.dcls.back()->setBranch(s.dcls.front());
    for (size_t k = 0; k < kGroups; ++k) {
        groups[k] = {&s, k};
        IOFWDCL* last = s.dcls[(k + 1) * kPacketsPerGroup - 1];
        last->setRefcon(&groups[k]);
        last->setCallback(receive_group_done);
    }
    DCLNuDCLLeader leader = leader_of(s.pool);
    s.port = bus.createLocalIsochPort(false, &leader);
    s.channel = bus.createIsochChannel(true, 8 * 17 * 4 + 20, kFWSpeed400MBit);
    auto* device = new DevicePort;
    s.channel->setTalker(device);
    s.channel->addListener(s.port);
    device->release();
    s.channel->allocateChannel();
}

// Undoes the opening in reverse: the channel goes before the port it uses, and the port before the
// pool with its program. It serves both stream types because their members have the same names.
template <typename Stream> void close_stream(Stream& s) {
    s.channel->releaseChannel();
    s.channel->release();
    s.port->release();
    s.pool->release();
}

// Real time per bus cycle of machine time.
void SetCycleCounter(benchmark::State& state, Clock::duration elapsed) {
    // 1000 iterations stand for 8000 cycles.
    const double cycles = kCyclesPerIteration * static_cast<double>(state.iterations());
    state.counters["ns_per_cycle"] =
        std::chrono::duration<double, std::nano>(elapsed).count() / cycles;
}

void Idle(benchmark::State& state) {
    olbin::kernel::Machine machine;
    olbin::kernel::Machine::Scope scope(machine);
    FireWireIsochBus bus(machine.scheduler());
    const auto start = Clock::now();
    for (auto _ : state) {
        machine.run_for(kIteration);
    }
    const Clock::duration elapsed = Clock::now() - start;
    // If the bus had run any cycle, the figure would no longer be the cost of an idle bus.
    if (bus.cycles_run() != 0) {
        state.SkipWithError("an idle bus ran cycles");
    }
    SetCycleCounter(state, elapsed);
}
BENCHMARK(Idle);

void FourStreams(benchmark::State& state) {
    olbin::kernel::Machine machine;
    olbin::kernel::Machine::Scope scope(machine);
    FireWireIsochBus bus(machine.scheduler());
    SendStream send[2];
    ReceiveStream receive[2];
    std::vector<ReceiveGroup> receive_groups[2] = {std::vector<ReceiveGroup>(kGroups),
                                                   std::vector<ReceiveGroup>(kGroups)};
    DeviceListener listeners[2];
    DeviceTalker talkers[2];
    for (int i = 0; i < 2; ++i) {
        open_send(bus, send[i]);
        open_receive(bus, receive[i], receive_groups[i]);
        // The device ends can only join now, because the channel numbers are known once the
        // streams are open.
        bus.add_listener(send[i].channel->getChannel(), listeners[i]);
        bus.add_talker(receive[i].channel->getChannel(), talkers[i]);
        receive[i].channel->start();
        send[i].channel->start();
    }
    // Past the first pass of every ring, so every group's callback runs in the timed part.
    machine.run_for(std::chrono::milliseconds(20));
    // The 20 ms before this are 160 cycles, two laps of the 80-packet rings.
    const auto start = Clock::now();
    for (auto _ : state) {
        machine.run_for(kIteration);
    }
    const Clock::duration elapsed = Clock::now() - start;
    benchmark::DoNotOptimize(receive[0].length_sum + receive[1].length_sum);
    // Checks one stream in each direction, so that a run without traffic is not reported as a fast
    // one.
    if (listeners[0].bytes == 0 || receive[0].length_sum == 0) {
        state.SkipWithError("no packets carried");
    }
    for (int i = 0; i < 2; ++i) {
        // The device ends leave first, since close_stream releases the channel that getChannel is
        // called on.
        bus.remove_listener(send[i].channel->getChannel(), listeners[i]);
        bus.remove_talker(receive[i].channel->getChannel(), talkers[i]);
        close_stream(send[i]);
        close_stream(receive[i]);
    }
    SetCycleCounter(state, elapsed);
}
BENCHMARK(FourStreams);

} // namespace

BENCHMARK_MAIN();
