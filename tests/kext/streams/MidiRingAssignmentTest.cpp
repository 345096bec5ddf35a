// The MIDI rings the streams of real devices get at a restart: a slot's ports count through its
// entries in order, per direction, up to 16 rings a slot and 8 ports a stream; every ring that
// gets a port starts with both indexes 0 and the pacing of its device's factor, whatever a
// client left in it, while its bytes stay.
#include "kext/VorlMidiArea.h"
#include "tests/kext/streams/StreamWorld.h"

#include <gtest/gtest.h>

namespace olbin::driver_streams_test {
namespace {

VorlMidiArea AreaOf(const OlbinFirewire& m) {
    return VorlMidiArea(m.midi_area, kMidiAreaBytes);
}

// The rings stream `s` got, by port, as ring numbers of its slot (-1: none).
std::vector<int> RingNumbers(const OlbinFirewire& m, const _VORL_STREAM_STRUCT& s) {
    const VorlMidiArea area = AreaOf(m);
    std::vector<int> numbers;
    for (DEVICE_MIDI_BUFFER* ring : s.midi_buffers) {
        int number = -1;
        for (uint32_t p = 0; p < kMidiBuffersPerSlot; ++p) {
            const bool send = s.type == kStreamTypeSend;
            if (ring != nullptr &&
                ring == (send ? area.OutRing(s.device_slot, p) : area.InRing(s.device_slot, p))) {
                number = static_cast<int>(p);
            }
        }
        EXPECT_TRUE(ring == nullptr || number >= 0) << "a ring of the stream's own slot";
        numbers.push_back(number);
    }
    return numbers;
}

TEST(MidiRingAssignment, PortsCountThroughTheEntriesOfEachSlot) {
    StreamWorld w;
    w.add_device(Device(1, {Entry(2, 5), Entry(2, 5)}, {Entry(2, 5), Entry(2, 5)}));
    w.add_device(Device(2, {Entry(2, 1)}, {Entry(2, 3)}));
    ASSERT_TRUE(w.settle());
    w.start_streaming();
    const OlbinFirewire& m = w.manager();
    ASSERT_EQ(m.send_stream_count, 3u);
    ASSERT_EQ(m.recv_stream_count, 3u);
    EXPECT_NE(m.send_streams[0].device_slot, m.send_streams[2].device_slot);
    const std::vector<int> first = {0, 1, 2, 3, 4, -1, -1, -1};
    const std::vector<int> second = {5, 6, 7, 8, 9, -1, -1, -1};
    EXPECT_EQ(RingNumbers(m, m.send_streams[0]), first);
    EXPECT_EQ(RingNumbers(m, m.send_streams[1]), second);
    EXPECT_EQ(RingNumbers(m, m.recv_streams[0]), first);
    EXPECT_EQ(RingNumbers(m, m.recv_streams[1]), second);
    // The next device starts again at ring 0 of its own slot.
    EXPECT_EQ(RingNumbers(m, m.send_streams[2]), (std::vector<int>{0, 1, 2, -1, -1, -1, -1, -1}));
    EXPECT_EQ(RingNumbers(m, m.recv_streams[2]), (std::vector<int>{0, -1, -1, -1, -1, -1, -1, -1}));
}

TEST(MidiRingAssignment, PortsBeyondSixteenRingsOrEightAStreamGetNone) {
    StreamWorld w;
    w.add_device(Device(1, {Entry(2, 9)}, {Entry(2, 8), Entry(2, 7), Entry(2, 3)}));
    ASSERT_TRUE(w.settle());
    w.start_streaming();
    const OlbinFirewire& m = w.manager();
    ASSERT_EQ(m.send_stream_count, 3u);
    EXPECT_EQ(m.recv_streams[0].midi_ports, 8u) << "8 of the entry's 9 ports";
    EXPECT_EQ(RingNumbers(m, m.recv_streams[0]), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(RingNumbers(m, m.send_streams[0]), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(RingNumbers(m, m.send_streams[1]), (std::vector<int>{8, 9, 10, 11, 12, 13, 14, -1}));
    // Ring 15 is left for the third entry's first port; the rest have none.
    EXPECT_EQ(RingNumbers(m, m.send_streams[2]),
              (std::vector<int>{15, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_GE(w.log_count("MIDI ports get a ring"), 1u);
}

TEST(MidiRingAssignment, ARestartResetsTheRingsFieldsAndKeepsTheirBytes) {
    struct Case {
        const char* name;
        uint32_t firmware_version;
        uint32_t factor;
        uint32_t window;
    };
    const Case kCases[] = {
        {"firmware above 0x010009FF", 0x81200010, 8, 63568},
        {"older firmware", 0x01000900, 2, 22568},
    };
    for (const Case& c : kCases) {
        StreamWorld w;
        sim::SimDeviceDescription d = Device(1, {Entry(2, 1)}, {Entry(2, 1)});
        d.firmware_version = c.firmware_version;
        w.add_device(d);
        ASSERT_TRUE(w.settle()) << c.name;
        w.start_streaming();
        const OlbinFirewire& m = w.manager();
        DEVICE_MIDI_BUFFER& out = *m.send_streams[0].midi_buffers[0];
        DEVICE_MIDI_BUFFER& in = *m.recv_streams[0].midi_buffers[0];
        // A client leaves nonsense behind.
        for (DEVICE_MIDI_BUFFER* ring : {&out, &in}) {
            ring->write_index = 77;
            ring->read_index = 0xFFFFFFFF;
            ring->pacing_free = ring->pacing_mask = ring->pacing_index = 0xABCD;
            ring->pacing_oldest = ring->pacing_window = 0xABCD;
            ring->last_time = 12345;
            ring->bytes[5] = 0x42;
        }
        w.start_streaming();
        EXPECT_EQ(m.send_streams[0].midi_buffers[0], &out) << c.name;
        EXPECT_EQ(out.write_index, 0u) << c.name;
        EXPECT_EQ(out.read_index, 0u) << c.name;
        EXPECT_EQ(out.pacing_free, c.factor) << c.name;
        EXPECT_EQ(out.pacing_mask, c.factor - 1) << c.name;
        EXPECT_EQ(out.pacing_index, 0u) << c.name;
        EXPECT_EQ(out.pacing_oldest, 0u) << c.name;
        EXPECT_EQ(out.pacing_window, c.window) << c.name;
        EXPECT_EQ(out.last_time, 0u) << c.name;
        EXPECT_EQ(out.bytes[5], 0x42) << c.name;
        EXPECT_EQ(in.write_index, 0u) << c.name;
        EXPECT_EQ(in.read_index, 0u) << c.name;
        EXPECT_EQ(in.bytes[5], 0x42) << c.name;
    }
}

} // namespace
} // namespace olbin::driver_streams_test
