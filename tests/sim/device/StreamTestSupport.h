// Shared pieces of the streaming tests: a virtual-time machine with one isochronous bus, a
// device host over the machine's scheduler, a host-like talker that sends blocking-mode AM824
// packets the way the driver does, a recorder of what a channel carries, and register writes
// in the driver's shape.
#pragma once

#include "platform/firewire/FireWireIsochBus.h"
#include "platform/kernel/Machine.h"
#include "shared/vorl_enums.h"
#include "sim/device/SimCipHeader.h"
#include "sim/device/SimDevice.h"
#include "sim/device/SimDeviceHost.h"
#include "sim/device/SimQuadletCodec.h"
#include "sim/device/SimRegisterLayout.h"
#include "sim/device/SimStreamFormat.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace olbin::sim::test {

using namespace std::chrono_literals;
using firewire::FireWireIsochBus;
using firewire::IsochCycle;
using firewire::IsochPacketBuffer;
using firewire::IsochPacketView;

inline constexpr uint16_t kHostNodeId = 0xFFC2;
inline constexpr uint16_t kDeviceNodeId = 0xFFC0;

// A device's outbound side on the machine: time and timers from the scheduler, notification
// writes recorded.
class MachineDeviceHost : public SimDeviceHost {
public:
    explicit MachineDeviceHost(kernel::Scheduler& scheduler) : scheduler_(scheduler) {}
    void send_quadlet_write(uint64_t destination, uint32_t value) override {
        writes.push_back({destination, value});
    }
    SimDuration now() const override { return scheduler_.now(); }
    void schedule(SimDuration delay, std::function<void()> callback) override {
        scheduler_.schedule_after(delay, std::move(callback), "firewire");
    }
    std::vector<std::pair<uint64_t, uint32_t>> writes;

private:
    kernel::Scheduler& scheduler_;
};

struct Packet {
    uint64_t cycle = 0;
    uint32_t cycle_time = 0;
    uint32_t header = 0;
    std::vector<uint8_t> payload;

    cip::Header cip() const { return cip::read_header(payload.data()); }
    bool data() const { return payload.size() > cip::kCipHeaderBytes; }
    uint32_t quadlet(size_t index) const { return load_be32(&payload[8 + 4 * index]); }
    // Absolute tick the SYT names.
    uint64_t syt_ticks() const {
        return uint64_t(int64_t(cycle * cip::kTicksPerCycle) +
                        cip::syt_lead_ticks(cip().syt, cycle));
    }
};

class RecordingListener : public firewire::IsochListener {
public:
    void isoch_receive(const IsochCycle& cycle, const IsochPacketView& packet) override {
        packets.push_back({cycle.cycle,
                           cycle.cycle_time,
                           packet.header,
                           {packet.payload.begin(), packet.payload.end()}});
    }
    std::vector<Packet> data_packets() const {
        std::vector<Packet> out;
        for (const Packet& p : packets) {
            if (p.data()) {
                out.push_back(p);
            }
        }
        return out;
    }
    std::vector<Packet> packets;
};

// Sends what the driver's transmit engine sends on a locked reference with a steady spacing:
// each cycle a data packet when the next presentation time lies less than 7620 ticks ahead of
// the cycle, else an empty packet. `spacing_ticks` is the SYT spacing (the device's ticks per
// SYT interval). `corrupt` may change the packet about to go out (`number` counts every packet,
// `cycle` is the bus cycle).
class HostStream : public firewire::IsochTalker {
public:
    using Corruption =
        std::function<void(uint64_t number, uint64_t cycle, IsochPacketBuffer& packet)>;

    HostStream(SimStreamFormat format, double spacing_ticks)
        : format_(format), spacing_ticks_(spacing_ticks) {}

    bool isoch_transmit(const IsochCycle& cycle, uint32_t, IsochPacketBuffer& packet) override {
        const double x = double(cycle.cycle * cip::kTicksPerCycle);
        if (presentation_ < 0) {
            presentation_ = x + cip::kTicksPerCycle;
        }
        const bool data = presentation_ - x < 7620;
        cip::Header h;
        h.sid = kHostNodeId & 0x3F;
        h.dbs = uint8_t(format_.dbs);
        h.dbc = dbc_;
        h.fdf = format_.fdf;
        h.syt = data ? cip::syt_of_ticks(uint64_t(presentation_)) : cip::kNoSyt;
        cip::write_header(packet.payload.data(), h);
        packet.length = cip::kCipHeaderBytes;
        if (data) {
            const uint32_t quadlets = format_.blocks_per_packet * format_.dbs;
            for (uint32_t q = 0; q < quadlets; ++q) {
                // The driver puts the sample's sign extension into the label byte.
                const int32_t sample = sample_of(frames_, q);
                store_be32(packet.payload.data() + 8 + 4 * q, static_cast<uint32_t>(sample));
            }
            packet.length += quadlets * 4;
            dbc_ = uint8_t(dbc_ + format_.blocks_per_packet);
            presentation_ += spacing_ticks_;
            frames_ += format_.frames_per_packet;
        }
        packet.tag = 1;
        if (corrupt) {
            corrupt(sent_, cycle.cycle, packet);
        }
        ++sent_;
        return true;
    }

    // The value the host puts into quadlet `q` of the data packet starting at `frame`.
    static int32_t sample_of(uint64_t frame, uint32_t q) {
        return int32_t((frame * 64 + q) % 0x1000000) - 0x800000;
    }

    Corruption corrupt;
    uint64_t sent() const { return sent_; }

private:
    SimStreamFormat format_;
    double spacing_ticks_;
    double presentation_ = -1;
    uint8_t dbc_ = 0;
    uint64_t frames_ = 0;
    uint64_t sent_ = 0;
};

// A machine in virtual time, current for the test thread, with one isochronous bus.
class StreamBusTest : public ::testing::Test {
protected:
    uint64_t now_ns() const { return uint64_t(machine_.now().count()); }
    void run_cycles(uint64_t cycles) {
        machine_.run_for(kernel::Nanos(int64_t(cycles * firewire::kCycleNanoseconds)));
    }
    void run_seconds(double seconds) { machine_.run_for(kernel::Nanos(int64_t(seconds * 1e9))); }

    kernel::Machine machine_;
    kernel::Machine::Scope scope_{machine_};
    FireWireIsochBus bus_{machine_.scheduler()};
};

// Register writes as the driver makes them, in big-endian bytes.
inline SimResponse write_register(SimDevice& device, uint32_t quadlet_index, uint32_t value) {
    uint8_t bytes[4];
    store_be32(bytes, value);
    return device.write(layout::kDeviceSpaceBase + uint64_t{quadlet_index} * 4, bytes);
}

inline uint32_t global_quadlet(const SimDevice& device, uint32_t field_offset) {
    return device.registers().section_offset(SimSection::global) + field_offset / 4;
}

inline void set_stream_enable(SimDevice& device, bool on) {
    ASSERT_EQ(
        write_register(device, global_quadlet(device, layout::kStreamEnableOffset), on ? 1 : 0),
        SimResponse::complete);
}

inline void set_clock(SimDevice& device, uint32_t rate_index, uint32_t source) {
    ASSERT_EQ(write_register(device, global_quadlet(device, layout::kClockSettingOffset),
                             rate_index << layout::kClockSettingRateShift | source),
              SimResponse::complete);
}

inline void set_tx_channel(SimDevice& device, uint32_t entry, uint32_t channel) {
    ASSERT_EQ(write_register(
                  device,
                  device.registers().entry_quadlet(SimSection::tx, entry, layout::kTxChannelNumber),
                  channel),
              SimResponse::complete);
}

inline void set_rx_channel(SimDevice& device, uint32_t entry, uint32_t channel) {
    ASSERT_EQ(write_register(
                  device,
                  device.registers().entry_quadlet(SimSection::rx, entry, layout::kRxChannelNumber),
                  channel),
              SimResponse::complete);
}

// One transmitter and one receiver of `audio` channels and one MIDI port, every rate, internal
// clock and source 8, a 20 ms lock.
inline SimDeviceDescription streaming_description(uint32_t audio = 4, uint32_t device_flags = 0) {
    SimDeviceDescription d;
    d.guid = make_guid(0x0A0B0C, 1, 0x77);
    d.transmitters = {{{audio, audio, audio}, 1, {}}};
    d.receivers = {{{audio, audio, audio}, 1, {}}};
    for (uint32_t c = 0; c < audio; ++c) {
        d.transmitters[0].names.push_back("In " + std::to_string(c + 1));
        d.receivers[0].names.push_back("Out " + std::to_string(c + 1));
    }
    d.rate_mask = 0x7F;
    d.source_mask = 1u << 8 | 1u << 12;
    d.device_flags = device_flags;
    d.lock_delay = std::chrono::milliseconds(20);
    return d;
}

} // namespace olbin::sim::test
