// A simulated device's MIDI ports: what each AM824 MIDI label delivers, the loopback's order and
// byte rate, and its bound.
#include "sim/device/SimMidiPorts.h"

#include "sim/device/SimCipHeader.h"

#include <gtest/gtest.h>
#include <vector>

namespace olbin::sim::test {
namespace {

// Feeds labelled quadlets into the simulated ports and, with loopback on, collects what comes back
// by asking a port for one quadlet per 125 µs cycle. Time is only the number passed to each
// request, so the tests run without a real clock. Queues are separate for each port and hold a
// fixed number of bytes, and the counters tell received, sent, lost and mislabelled input apart.
constexpr uint64_t kCycleNs = 125000;

uint32_t quadlet(uint8_t label, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0) {
    // The label goes in the top byte and the data follow from high to low: 0x82, 0x90, 0x3C packs
    // to 0x82903C00.
    return uint32_t{label} << 24 | uint32_t{b1} << 16 | uint32_t{b2} << 8 | b3;
}

// Asks port `port` for a byte once a cycle for `cycles` cycles; returns the bytes and the
// times they left.
struct Sent {
    std::vector<uint8_t> bytes;
    // Parallel to `bytes`: entry i is the start of the cycle in which byte i left.
    std::vector<uint64_t> at_ns;
};
Sent drain(SimMidiPorts& ports, uint32_t port, uint64_t cycles) {
    Sent sent;
    for (uint64_t c = 0; c < cycles; ++c) {
        const uint32_t q = ports.send_quadlet(port, c * kCycleNs);
        // Cycles without a byte are left out, so gaps show only in the recorded times.
        if (q != cip::kMidiNoDataQuadlet) {
            EXPECT_EQ(q >> 24, 0x81u);
            // The shift leaves label and byte, and the cast drops the label: 0x81900000 becomes
            // 0x90.
            sent.bytes.push_back(static_cast<uint8_t>(q >> 16));
            sent.at_ns.push_back(c * kCycleNs);
        }
    }
    return sent;
}

TEST(SimMidiPorts, EachLabelDeliversItsBytesInOrder) {
    struct Case {
        const char* name;
        uint32_t quadlet;
        std::vector<uint8_t> bytes;
        uint64_t bad_labels;
    };
    const Case kCases[] = {
        {"no data", quadlet(0x80, 0x11), {}, 0},
        {"one byte", quadlet(0x81, 0x90), {0x90}, 0},
        {"two bytes", quadlet(0x82, 0x90, 0x3C), {0x90, 0x3C}, 0},
        {"three bytes", quadlet(0x83, 0x90, 0x3C, 0x7F), {0x90, 0x3C, 0x7F}, 0},
        {"label 0x84", quadlet(0x84, 0x90, 0x3C, 0x7F), {}, 1},
        {"audio label", quadlet(0x40, 0x12, 0x34, 0x56), {}, 1},
    };
    for (const Case& c : kCases) {
        SimMidiPorts ports(true);
        ports.receive_quadlet(3, c.quadlet);
        EXPECT_EQ(ports.counters().bytes_received, c.bytes.size()) << c.name;
        EXPECT_EQ(ports.counters().bad_labels, c.bad_labels) << c.name;
        // The queue is read on the port that received the quadlet; 100 cycles, or 12.5 ms, are
        // ample for three bytes.
        EXPECT_EQ(drain(ports, 3, 100).bytes, c.bytes) << c.name;
        EXPECT_TRUE(drain(ports, 2, 100).bytes.empty()) << c.name << ": another port";
    }
}

TEST(SimMidiPorts, WithoutLoopbackBytesAreCountedOnly) {
    SimMidiPorts ports(false);
    ports.receive_quadlet(0, quadlet(0x83, 1, 2, 3));
    EXPECT_EQ(ports.counters().bytes_received, 3u);
    EXPECT_TRUE(drain(ports, 0, 100).bytes.empty());
    EXPECT_EQ(ports.counters().bytes_sent, 0u);
}

TEST(SimMidiPorts, LoopbackLeavesNoFasterThanTheMidiByteRate) {
    SimMidiPorts ports(true);
    for (uint32_t i = 0; i < 100; ++i) {
        ports.receive_quadlet(5, quadlet(0x81, static_cast<uint8_t>(i)));
    }
    const Sent sent = drain(ports, 5, 8000);
    ASSERT_EQ(sent.bytes.size(), 100u);
    for (uint32_t i = 0; i < 100; ++i) {
        // Bytes can leave only on a cycle boundary, so each may be off by one cycle either way.
        // Measuring from the first byte keeps rounding errors from adding up over the 100.
        ASSERT_EQ(sent.bytes[i], i);
        // Byte i starts no earlier than i byte times after the first.
        ASSERT_GE(sent.at_ns[i] + kCycleNs, sent.at_ns[0] + i * SimMidiPorts::kByteNs) << i;
        ASSERT_LE(sent.at_ns[i], sent.at_ns[0] + i * SimMidiPorts::kByteNs + kCycleNs) << i;
    }
    EXPECT_EQ(ports.counters().bytes_sent, 100u);
}

TEST(SimMidiPorts, AFullQueueLosesTheNewBytesAndCountsThem) {
    SimMidiPorts ports(true);
    // Nothing is drained in between, so the last three bytes meet a full queue.
    for (uint32_t i = 0; i < SimMidiPorts::kQueueBytes + 3; ++i) {
        ports.receive_quadlet(0, quadlet(0x81, static_cast<uint8_t>(i)));
    }
    EXPECT_EQ(ports.counters().bytes_lost, 3u);
    const Sent sent = drain(ports, 0, 40000);
    ASSERT_EQ(sent.bytes.size(), SimMidiPorts::kQueueBytes);
    // The last byte out is the last that fitted, which shows that older bytes were not pushed out.
    EXPECT_EQ(sent.bytes.back(), static_cast<uint8_t>(SimMidiPorts::kQueueBytes - 1));
}

TEST(SimMidiPorts, PortsBeyondTheDevicesAreIgnored) {
    SimMidiPorts ports(true);
    // Ports count from 0, so kPorts is the first index out of range.
    ports.receive_quadlet(SimMidiPorts::kPorts, quadlet(0x81, 1));
    EXPECT_EQ(ports.send_quadlet(SimMidiPorts::kPorts, 0), cip::kMidiNoDataQuadlet);
    EXPECT_EQ(ports.counters().bytes_received, 0u);
}

} // namespace
} // namespace olbin::sim::test
