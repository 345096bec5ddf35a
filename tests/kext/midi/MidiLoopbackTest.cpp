// MIDI through a looped-back stream in virtual time: a client queues 1000 bytes on each of two
// ports, the send side paces them into data packets, a loopback device returns every packet with
// its DBC, and the receive side stores them; the client reads every byte back, in order, on its
// own port. Normal and dual-wire streams, both pacing factors.
#include "kext/VorlMidiArea.h"
#include "tests/kext/midi/MidiTestSupport.h"

#include <gtest/gtest.h>

namespace {

using midi_test::ClientDrain;
using midi_test::ClientPush;
using midi_test::PacketClock;

constexpr uint64_t kMs = 1000000;

struct Case {
    const char* name;
    uint32_t blocks; // data blocks per packet
    uint32_t audio;
    bool dual;
    uint32_t factor;
};

TEST(MidiLoopback, ThousandBytesOnTwoPortsComeBackCompleteAndInOrder) {
    const Case kCases[] = {
        {"48 kHz", 8, 2, false, 2},
        {"48 kHz fast pacing", 8, 10, false, 8},
        {"192 kHz dual-wire", 16, 2, true, 2},
        {"176.4 kHz dual-wire fast pacing", 16, 8, true, 8},
    };
    for (const Case& c : kCases) {
        std::vector<uint64_t> memory(kMidiAreaSize / 8, 0);
        const VorlMidiArea area(memory.data(), kMidiAreaSize);
        const uint32_t slot = 3;
        const uint32_t ports = 2;
        VorlMidiStreamRings out{}, in{};
        ASSERT_EQ(area.AssignOutRings(slot, 0, ports, c.factor, out), ports);
        ASSERT_EQ(area.AssignInRings(slot, 0, ports, in), ports);

        const VorlMidiBlockLayout layout = MidiBlockLayout(c.blocks, c.audio, c.dual);
        std::vector<uint8_t> packet(size_t{layout.blocks} * layout.dbs * 4);
        PacketClock clock;
        const size_t kBytes = 1000;
        size_t queued[2] = {}, sentTotal = 0;
        std::vector<uint8_t> got[2];
        uint8_t dbc = 0;
        for (int i = 0; i < 50000 && (got[0].size() < kBytes || got[1].size() < kBytes);
             ++i, clock.Next()) {
            // The client keeps its rings topped up; every 7th byte is stamped 3 ms ahead.
            for (uint32_t p = 0; p < ports; ++p) {
                DEVICE_MIDI_BUFFER& r = *out[p];
                while (queued[p] < kBytes &&
                       ((r.write_index + 1) & kMidiRingIndexMask) != r.read_index) {
                    const uint64_t due = queued[p] % 7 == 0 ? clock.NowNs() + 3 * kMs : 0;
                    ClientPush(r, uint8_t(queued[p] * 3 + p), due);
                    ++queued[p];
                }
            }
            std::fill(packet.begin(), packet.end(), 0x40);
            uint32_t sent = 0;
            ASSERT_TRUE(MidiFillDataBlocks(packet.data(), packet.size(), layout, dbc, out,
                                           clock.Presentation(), clock.NowNs(), sent));
            sentTotal += sent;
            VorlMidiInCounts counts;
            ASSERT_TRUE(MidiReadDataBlocks(packet.data(), packet.size(), layout, dbc, in,
                                           clock.NowNs(), counts));
            ASSERT_EQ(counts.stored, sent) << c.name;
            ASSERT_EQ(counts.refused + counts.dropped, 0u) << c.name;
            dbc = uint8_t(dbc + layout.blocks);
            if (i % 50 == 0) {
                for (uint32_t p = 0; p < ports; ++p) {
                    const std::vector<uint8_t> bytes = ClientDrain(*in[p]);
                    got[p].insert(got[p].end(), bytes.begin(), bytes.end());
                }
            }
        }
        for (uint32_t p = 0; p < ports; ++p) {
            const std::vector<uint8_t> bytes = ClientDrain(*in[p]);
            got[p].insert(got[p].end(), bytes.begin(), bytes.end());
            ASSERT_EQ(got[p].size(), kBytes) << c.name << " port " << p;
            for (size_t k = 0; k < kBytes; ++k) {
                ASSERT_EQ(got[p][k], uint8_t(k * 3 + p))
                    << c.name << " port " << p << " byte " << k;
            }
        }
        EXPECT_EQ(sentTotal, 2 * kBytes) << c.name;
        // Paced: factor bytes per window, so 1000 bytes take at least 999 / factor windows.
        EXPECT_GE(clock.ticks, uint64_t{(kBytes - 1) / c.factor} * MidiPacingWindowTicks(c.factor))
            << c.name;
    }
}

} // namespace
