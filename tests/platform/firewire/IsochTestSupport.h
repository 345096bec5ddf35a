// Shared pieces of the isochronous tests: a virtual-time machine with one isochronous bus,
// recording endpoints for the bus side, a stand-in for a device's end of a channel, and DCL
// program builders shaped like the driver's (a ring of packets with per-packet time stamps).
#pragma once

#include "platform/firewire/FireWireIsochBus.h"
#include "platform/firewire/IOFWDCL.h"
#include "platform/firewire/IOFWDCLPool.h"
#include "platform/firewire/IOFWIsochPort.h"
#include "platform/firewire/IOFWLocalIsochPort.h"
#include "platform/firewire/IOFireWireIsochChannel.h"
#include "platform/kernel/Machine.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace olbin::firewire::test {

using namespace std::chrono_literals;

// Releases a kernel object when it goes out of scope.
struct OSReleaser {
    void operator()(const OSObject* object) const {
        if (object != nullptr) {
            object->release();
        }
    }
};
template <typename T> using OSRef = std::unique_ptr<T, OSReleaser>;

// Cycle-timer register value -> ticks modulo 8 s, as the driver's tick arithmetic has it.
inline constexpr uint32_t kWrapTicks = 0xBB80000;
inline uint32_t ticks_mod_wrap(uint32_t cycle_time) {
    const uint32_t seconds = cycle_time >> 25;
    const uint32_t cycle = cycle_time >> 12 & 0x1FFF;
    const uint32_t offset = cycle_time & 0xFFF;
    return ((seconds * 8000 + cycle) * 3072 + offset) % kWrapTicks;
}

struct RecordedPacket {
    uint64_t cycle = 0;
    uint32_t cycle_time = 0;
    uint32_t header = 0;
    std::vector<uint8_t> payload;
};

// A copy of `packet` as it went by in `cycle`.
inline RecordedPacket recorded_packet(const IsochCycle& cycle, const IsochPacketView& packet) {
    return {cycle.cycle,
            cycle.cycle_time,
            packet.header,
            {packet.payload.begin(), packet.payload.end()}};
}

class RecordingListener : public IsochListener {
public:
    void isoch_receive(const IsochCycle& cycle, const IsochPacketView& packet) override {
        packets.push_back(recorded_packet(cycle, packet));
    }
    std::vector<RecordedPacket> packets;
};

class RecordingTap : public IsochTap {
public:
    void isoch_packet(const IsochCycle& cycle, const IsochPacketView& packet) override {
        packets.push_back(recorded_packet(cycle, packet));
    }
    std::vector<RecordedPacket> packets;
};

// Sends what `script` writes; answers false (no packet) when the script does.
class ScriptedTalker : public IsochTalker {
public:
    using Script = std::function<bool(const IsochCycle&, IsochPacketBuffer&)>;
    explicit ScriptedTalker(Script script) : script_(std::move(script)) {}
    bool isoch_transmit(const IsochCycle& cycle, uint32_t, IsochPacketBuffer& packet) override {
        return script_(cycle, packet);
    }

private:
    Script script_;
};

// A device's end of a channel, as a driver writes it: says what it supports and records what
// the channel asks of it, in one log shared by all ports of a test.
class FakeRemotePort : public IOFWIsochPort {
public:
    FakeRemotePort(std::string name, std::vector<std::string>& log)
        : name_(std::move(name)), log_(log) {
        init();
    }

    IOReturn getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported) override {
        log_.push_back(name_ + ".getSupported");
        maxSpeed = speed;
        chanSupported = channels;
        return supported_result;
    }
    IOReturn allocatePort(IOFWSpeed s, UInt32 chan) override {
        log_.push_back(name_ + ".allocatePort(" + std::to_string(s) + "," + std::to_string(chan) +
                       ")");
        if (allocate_result == kIOReturnSuccess) {
            allocated = true;
        }
        return allocate_result;
    }
    IOReturn releasePort() override {
        log_.push_back(name_ + ".releasePort");
        allocated = false;
        return kIOReturnSuccess;
    }
    IOReturn start() override {
        log_.push_back(name_ + ".start");
        return start_result;
    }
    IOReturn stop() override {
        log_.push_back(name_ + ".stop");
        return kIOReturnSuccess;
    }

    IOFWSpeed speed = kFWSpeed400MBit;
    UInt64 channels = ~UInt64{0};
    IOReturn supported_result = kIOReturnSuccess;
    IOReturn allocate_result = kIOReturnSuccess;
    IOReturn start_result = kIOReturnSuccess;
    bool allocated = false;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

// A ring of packets in the driver's shape: per packet a payload buffer, a DCL over it and a
// time-stamp word; the last DCL branches back to the first.
struct PacketRing {
    OSRef<IOFWDCLPool> pool;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<IOFWDCL*> dcls;
    std::vector<UInt32> stamps;
    DCLNuDCLLeader leader;
};

// `count` send DCLs of `bytes` each (tag 1, sy 0), buffer i filled with byte value i.
inline std::unique_ptr<PacketRing> make_send_ring(FireWireIsochBus& bus, size_t count,
                                                  size_t bytes) {
    auto ring = std::make_unique<PacketRing>();
    ring->pool.reset(bus.createDCLPool(static_cast<UInt32>(count)));
    ring->pool->setCurrentTagAndSync(1, 0);
    ring->buffers.assign(count, std::vector<uint8_t>(bytes));
    ring->stamps.assign(count, 0xFFFFFFFF);
    for (size_t i = 0; i < count; ++i) {
        std::fill(ring->buffers[i].begin(), ring->buffers[i].end(), static_cast<uint8_t>(i));
        IOVirtualRange range{reinterpret_cast<IOVirtualAddress>(ring->buffers[i].data()), bytes};
        IOFWDCL* dcl = ring->pool->allocateSendPacket(1, &range);
        dcl->setTimeStampPtr(&ring->stamps[i]);
        ring->dcls.push_back(dcl);
    }
    ring->dcls.back()->setBranch(ring->dcls.front());
    ring->leader.opcode = kDCLNuDCLLeaderOp;
    ring->leader.program = ring->pool.get();
    return ring;
}

// `count` receive DCLs with 8 header bytes in buffers of `bytes` each.
inline std::unique_ptr<PacketRing> make_receive_ring(FireWireIsochBus& bus, size_t count,
                                                     size_t bytes) {
    auto ring = std::make_unique<PacketRing>();
    ring->pool.reset(bus.createDCLPool(static_cast<UInt32>(count)));
    ring->buffers.assign(count, std::vector<uint8_t>(bytes, 0xEE));
    ring->stamps.assign(count, 0xFFFFFFFF);
    for (size_t i = 0; i < count; ++i) {
        IOVirtualRange range{reinterpret_cast<IOVirtualAddress>(ring->buffers[i].data()), bytes};
        IOFWDCL* dcl = ring->pool->allocateReceivePacket(8, 1, &range);
        dcl->setTimeStampPtr(&ring->stamps[i]);
        ring->dcls.push_back(dcl);
    }
    ring->dcls.back()->setBranch(ring->dcls.front());
    ring->leader.opcode = kDCLNuDCLLeaderOp;
    ring->leader.program = ring->pool.get();
    return ring;
}

// A machine in virtual time, made current for the test thread, with one isochronous bus.
class IsochBusTest {
protected:
    explicit IsochBusTest(FireWireIsochBusOptions options = {})
        : bus_(std::make_unique<FireWireIsochBus>(machine_.scheduler(), options)) {}

    uint64_t now_ns() const { return static_cast<uint64_t>(machine_.now().count()); }
    // Runs the machine to the start of bus cycle `cycle` (that cycle's event included).
    void run_to_cycle(uint64_t cycle) {
        const uint64_t target = bus_->cycle_timer().cycle_start_ns(cycle);
        machine_.run_for(kernel::Nanos(static_cast<int64_t>(target - now_ns())));
    }
    void run_cycles(uint64_t cycles) {
        machine_.run_for(kernel::Nanos(static_cast<int64_t>(cycles * kCycleNanoseconds)));
    }

    // A local port on a channel whose other end is a device that accepts only `channel`.
    struct Stream {
        OSRef<IOFWLocalIsochPort> port;
        OSRef<IOFireWireIsochChannel> channel;
    };
    Stream open_stream(bool talking, PacketRing& ring, uint32_t channel,
                       std::vector<std::string>& log) {
        Stream stream;
        stream.port.reset(bus_->createLocalIsochPort(talking, &ring.leader));
        stream.channel.reset(bus_->createIsochChannel(true, 100, kFWSpeed400MBit));
        auto* device = new FakeRemotePort("device", log);
        device->channels = UInt64{1} << channel;
        if (talking) {
            stream.channel->setTalker(stream.port.get());
            stream.channel->addListener(device);
        } else {
            stream.channel->setTalker(device);
            stream.channel->addListener(stream.port.get());
        }
        device->release();
        return stream;
    }

    kernel::Machine machine_;
    kernel::Machine::Scope scope_{machine_};
    std::unique_ptr<FireWireIsochBus> bus_;
};

} // namespace olbin::firewire::test
