// The MIDI paths of the packet engines with rings of a MIDI area. Send side, on a running
// channel: the pacing factor's bytes per window on the wire, the 4 ms look-ahead against the
// uptime, strict ring order, the ring wrap, the port of each data block by its DBC (dual-wire
// too), and a ring whose client-written fields are nonsense. Receive side, one group at a time:
// which labels are stored, the receive times, the ring wrap, the port multiplexing, and the
// MIDI flag (bytes reach the rings only while the engine runs or a client has the MIDI event
// on).
#include "kext/VorlMidiArea.h"
#include "kext/VorlStreamFormat.h"
#include "kext/VorlUtils.h"
#include "platform/firewire/IsochPacket.h"
#include "tests/kext/streams/EngineFixture.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>

namespace olbin::driver_streams_test {
namespace {

constexpr uint32_t kChannel = 6;
constexpr uint32_t kSlot = 1;
constexpr uint64_t kMs = 1000000;

// A MIDI area as the bus manager holds it, 8-byte aligned.
struct Area {
    std::vector<uint64_t> memory = std::vector<uint64_t>(kMidiAreaSize / 8, 0);
    VorlMidiArea view{memory.data(), kMidiAreaSize};
};

void Push(DEVICE_MIDI_BUFFER& ring, uint8_t byte, uint64_t dueNs = kMidiTimeAtOnce) {
    const uint32_t w = ring.write_index & kMidiRingIndexMask;
    ring.bytes[w] = byte;
    ring.byte_time[w] = dueNs;
    ring.write_index = (w + 1) & kMidiRingIndexMask;
}

// One MIDI byte as it went out: its port, the presentation time of its packet, the cycle.
struct WireByte {
    uint32_t port;
    uint8_t byte;
    uint32_t presentation;
    uint64_t cycle;
};

// A send stream on a channel with its ports' rings in `area`, locked right after its start.
struct MidiSend {
    MidiSend(uint32_t rate, StreamShape shape, uint32_t factor, uint32_t rings) {
        f.set_rate(rate);
        s = &f.add_send_stream(shape);
        EXPECT_EQ(area.view.AssignOutRings(kSlot, 0, rings, factor, s->midi_buffers), rings);
        f.open_channel(*s, kChannel, &wire);
        f.start();
        // One SYT interval is 4096 ticks at every rate of the 48 kHz family.
        f.lock_reference(4096, f.bus().cycle_time());
    }
    // The first ring goes out as pre-filled before the lock, without data packets; from then on
    // every group's data packets carry MIDI.
    void run_first_ring() { f.run_cycles(s->packet_count + 100); }
    DEVICE_MIDI_BUFFER& ring(uint32_t port) { return *area.view.OutRing(kSlot, port); }
    uint64_t now_ns() { return static_cast<uint64_t>(f.machine().now().count()); }

    // Every MIDI quadlet with data on the wire, in order, checked to be well formed.
    std::vector<WireByte> bytes_on_wire() const {
        std::vector<WireByte> out;
        const uint32_t audio = s->dual_wire ? 2 * s->audio_channels : s->audio_channels;
        const uint32_t dbs = s->cip_template[1];
        for (const WirePacket& p : wire.packets) {
            if (!p.has_data()) {
                continue;
            }
            const uint32_t blocks = static_cast<uint32_t>((p.payload.size() - 8) / (dbs * 4));
            for (uint32_t b = 0; b < blocks; ++b) {
                const uint8_t* q = p.payload.data() + 8 + (b * dbs + audio) * 4;
                EXPECT_TRUE(q[0] == 0x80 || q[0] == 0x81) << "label " << int(q[0]);
                EXPECT_EQ(q[2] | q[3], 0);
                if (q[0] == 0x81) {
                    out.push_back(
                        {(p.dbc() + b) & 7u, q[1], SytTicks(p.cycle_time, p.syt()), p.cycle});
                }
            }
        }
        return out;
    }

    EngineFixture f;
    Area area;
    _VORL_STREAM_STRUCT* s = nullptr;
    WireRecorder wire;
};

struct PacingCase {
    const char* name;
    uint32_t rate;
    StreamShape shape;
    uint32_t factor;
    uint32_t window; // ticks
};

TEST(MidiSendEngine, AtMostTheFactorsBytesLeaveInAnyWindow) {
    const PacingCase kCases[] = {
        {"factor 2 at 48 kHz", 48000, {2, 1, false}, 2, 22568},
        {"factor 8 at 48 kHz", 48000, {2, 1, false}, 8, 63568},
        {"factor 2 at 192 kHz dual-wire", 192000, {2, 1, true}, 2, 22568},
        {"factor 8 at 192 kHz dual-wire", 192000, {4, 1, true}, 8, 63568},
    };
    for (const PacingCase& c : kCases) {
        MidiSend t(c.rate, c.shape, c.factor, 1);
        ASSERT_EQ(t.ring(0).pacing_window, c.window) << c.name;
        constexpr uint32_t kBytes = 60;
        for (uint32_t i = 0; i < kBytes; ++i) {
            Push(t.ring(0), static_cast<uint8_t>(i));
        }
        t.f.run_cycles(8000);
        const std::vector<WireByte> sent = t.bytes_on_wire();
        ASSERT_EQ(sent.size(), kBytes) << c.name;
        for (uint32_t i = 0; i < kBytes; ++i) {
            ASSERT_EQ(sent[i].byte, i) << c.name << ": in ring order";
            ASSERT_EQ(sent[i].port, 0u) << c.name;
        }
        // The first factor bytes leave at once, in consecutive data packets' port-0 blocks.
        EXPECT_LT(extOffsetDiff(sent[c.factor - 1].presentation, sent[0].presentation), 8 * 4096)
            << c.name;
        for (uint32_t i = c.factor; i < kBytes; ++i) {
            const int32_t span =
                extOffsetDiff(sent[i].presentation, sent[i - c.factor].presentation);
            ASSERT_GT(span, static_cast<int32_t>(c.window)) << c.name << " byte " << i;
            // ...and no later than a window and two data packets after the slot freed.
            ASSERT_LE(span, static_cast<int32_t>(c.window) + 3 * 4096) << c.name << " byte " << i;
        }
    }
}

TEST(MidiSendEngine, AByteLeavesNoEarlierThanFourMillisecondsBeforeItIsDue) {
    MidiSend t(48000, {2, 1, false}, 2, 1);
    t.run_first_ring();
    const uint64_t due = t.now_ns() + 10 * kMs;
    Push(t.ring(0), 0x42, due);
    t.f.run_cycles(8000);
    const std::vector<WireByte> sent = t.bytes_on_wire();
    ASSERT_EQ(sent.size(), 1u);
    // The byte is taken when the packets being filled are within 4 ms of its time, and leaves
    // with the group two ahead of the one that completed.
    const uint64_t groupNs = uint64_t{t.s->packets_per_group} * firewire::kCycleNanoseconds;
    const uint64_t sentNs = t.f.bus().cycle_timer().cycle_start_ns(sent[0].cycle);
    EXPECT_GE(sentNs, due - 4 * kMs);
    EXPECT_LE(sentNs, due - 4 * kMs + 4 * groupNs);
    EXPECT_EQ(t.ring(0).last_time, due);
    EXPECT_EQ(t.ring(0).read_index, t.ring(0).write_index);
}

TEST(MidiSendEngine, BytesLeaveInRingOrderAndABadStampCannotStallThePort) {
    struct Case {
        const char* name;
        uint64_t head_lead_ns; // the first byte's due time after now
        bool head_waits;       // the first byte, and the one behind it, wait for its time
    };
    const Case kCases[] = {
        {"head 10 ms ahead", 10 * kMs, true},
        {"head 3 ms ahead, inside the look-ahead", 3 * kMs, false},
        {"head 1.5 s ahead", 1500 * kMs, true},
        {"head 3 s ahead counts as due", 3000 * kMs, false},
    };
    for (const Case& c : kCases) {
        MidiSend t(48000, {2, 1, false}, 8, 1);
        t.run_first_ring();
        Push(t.ring(0), 0x90, t.now_ns() + c.head_lead_ns);
        Push(t.ring(0), 0x3C);
        t.f.run_cycles(40); // about 5 ms
        const std::vector<WireByte> sent = t.bytes_on_wire();
        if (c.head_waits) {
            EXPECT_TRUE(sent.empty()) << c.name;
            EXPECT_EQ(t.ring(0).read_index, 0u) << c.name << ": the head stays";
        } else {
            ASSERT_EQ(sent.size(), 2u) << c.name;
            EXPECT_EQ(sent[0].byte, 0x90) << c.name;
            EXPECT_EQ(sent[1].byte, 0x3C) << c.name;
        }
    }
}

TEST(MidiSendEngine, EachDataBlockCarriesThePortItsDbcNames) {
    struct Case {
        const char* name;
        uint32_t rate;
        StreamShape shape;
        uint32_t rings; // ports with a ring; the others carry no data
    };
    const Case kCases[] = {
        {"48 kHz, 8 ports", 48000, {2, 8, false}, 8},
        {"48 kHz, 8 ports, 5 rings", 48000, {3, 8, false}, 5},
        {"96 kHz, 8 ports", 96000, {2, 8, false}, 8},
        {"192 kHz dual-wire, 8 ports", 192000, {2, 8, true}, 8},
    };
    for (const Case& c : kCases) {
        MidiSend t(c.rate, c.shape, 8, c.rings);
        for (uint32_t p = 0; p < c.rings; ++p) {
            for (uint32_t i = 0; i < 4; ++i) {
                Push(t.ring(p), static_cast<uint8_t>(p << 4 | i));
            }
        }
        t.f.run_cycles(4000);
        const std::vector<WireByte> sent = t.bytes_on_wire();
        ASSERT_EQ(sent.size(), 4 * c.rings) << c.name;
        uint32_t next[8] = {};
        for (const WireByte& w : sent) {
            ASSERT_LT(w.port, c.rings) << c.name;
            ASSERT_EQ(w.byte, w.port << 4 | next[w.port]) << c.name << " port " << w.port;
            ++next[w.port];
        }
    }
}

TEST(MidiSendEngine, TheRingWrapsAfterEntry1023) {
    MidiSend t(48000, {2, 1, false}, 8, 1);
    DEVICE_MIDI_BUFFER& r = t.ring(0);
    r.write_index = r.read_index = 1020;
    for (uint32_t i = 0; i < 8; ++i) {
        Push(r, static_cast<uint8_t>(0xE0 + i));
    }
    ASSERT_EQ(r.write_index, 4u);
    t.f.run_cycles(t.s->packet_count + 400);
    const std::vector<WireByte> sent = t.bytes_on_wire();
    ASSERT_EQ(sent.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(sent[i].byte, 0xE0 + i);
    }
    EXPECT_EQ(r.read_index, 4u);
}

TEST(MidiSendEngine, NonsenseInTheRingsFieldsNeverLeavesTheArea) {
    struct Case {
        const char* name;
        void (*scribble)(DEVICE_MIDI_BUFFER&);
    };
    const Case kCases[] = {
        {"indexes far out of range",
         [](DEVICE_MIDI_BUFFER& r) {
             r.write_index = 0xFFFFFFF0;
             r.read_index = 0x80000003;
         }},
        {"pacing fields all ones",
         [](DEVICE_MIDI_BUFFER& r) {
             r.pacing_free = r.pacing_mask = r.pacing_index = r.pacing_oldest = 0xFFFFFFFF;
             r.pacing_window = 0xFFFFFFFF;
         }},
        {"every entry marked sent",
         [](DEVICE_MIDI_BUFFER& r) {
             r.write_index = 5;
             r.read_index = 6;
             for (uint64_t& t : r.byte_time) {
                 t = kMidiTimeSent;
             }
         }},
        {"pacing window 0, mask 5",
         [](DEVICE_MIDI_BUFFER& r) {
             r.pacing_window = 0;
             r.pacing_mask = 5;
             r.pacing_free = 100;
         }},
    };
    for (const Case& c : kCases) {
        MidiSend t(48000, {2, 2, false}, 8, 2);
        for (uint32_t i = 0; i < 20; ++i) {
            Push(t.ring(0), static_cast<uint8_t>(i));
        }
        c.scribble(t.ring(0));
        c.scribble(t.ring(1));
        const std::vector<uint64_t> before = t.area.memory;
        t.f.run_cycles(2000);
        // Only the two rings' driver-owned fields and sent marks changed: the rest of the area
        // (other rings, the MIDI-in half) is as it was.
        const auto* b = reinterpret_cast<const uint8_t*>(before.data());
        const auto* a = reinterpret_cast<const uint8_t*>(t.area.memory.data());
        const size_t first =
            kMidiOutOffset + (kSlot * kMidiBuffersPerSlot) * sizeof(DEVICE_MIDI_BUFFER);
        const size_t last = first + 2 * sizeof(DEVICE_MIDI_BUFFER);
        EXPECT_EQ(std::memcmp(a, b, first), 0) << c.name;
        EXPECT_EQ(std::memcmp(a + last, b + last, kMidiAreaSize - last), 0) << c.name;
        for (const WireByte& w : t.bytes_on_wire()) {
            EXPECT_LT(w.port, 2u) << c.name;
        }
        EXPECT_EQ(t.f.manager().tx_errors, 0u) << c.name;
    }
}

// Receive side: a group of data packets whose blocks carry the given MIDI quadlets.
struct MidiReceive {
    explicit MidiReceive(StreamShape shape, uint32_t rings = 8, uint32_t rate = 48000) {
        f.set_rate(rate);
        r = &f.add_recv_stream(shape);
        EXPECT_EQ(area.view.AssignInRings(kSlot, 0, rings, r->midi_buffers), rings);
    }
    DEVICE_MIDI_BUFFER& ring(uint32_t port) { return *area.view.InRing(kSlot, port); }

    // Group 0 with data packets of DBC 0, 8, 16, ...; block b of packet i carries quadlet
    // `midi(i, b)` (wire bytes) in its MIDI slot. Receive time of the group: `timeNs`.
    template <class Midi> void receive(uint32_t blocks, Midi midi, uint64_t timeNs) {
        const uint32_t dbs = r->cip_template[1];
        const uint32_t audio = r->dual_wire ? 2 * r->audio_channels : r->audio_channels;
        for (uint32_t i = 0; i < r->packets_per_group; ++i) {
            uint8_t* slot = r->groups[0].packets[i].payload;
            const uint32_t cycle = 100 + i;
            const uint32_t status = cycle;
            const uint32_t length = 8 + blocks * dbs * 4;
            const uint32_t header = firewire::isoch_header(length, 1, 7, 0);
            std::memcpy(slot, &status, 4);
            std::memcpy(slot + 4, &header, 4);
            const uint8_t cip[8] = {
                3,    static_cast<uint8_t>(dbs), 0,    static_cast<uint8_t>(i * blocks),
                0x90, r->cip_template[5],        0xFF, 0xFF};
            std::memcpy(slot + 8, cip, 8);
            for (uint32_t b = 0; b < blocks; ++b) {
                uint8_t* block = slot + 16 + b * dbs * 4;
                std::memset(block, 0, dbs * 4);
                const std::array<uint8_t, 4> q = midi(i, b);
                std::memcpy(block + audio * 4, q.data(), 4);
            }
        }
        r->groups[0].time = timeNs;
        f.manager().ReadFirewireBuffers(&r->groups[0]);
    }

    EngineFixture f;
    Area area;
    _VORL_STREAM_STRUCT* r = nullptr;
};

TEST(MidiReceiveEngine, OnlyMidiLabelsStoreBytes) {
    struct Case {
        const char* name;
        std::array<uint8_t, 4> quadlet;
        std::vector<uint8_t> stored;
    };
    const Case kCases[] = {
        {"no data", {0x80, 0x11, 0x22, 0x33}, {}},
        {"one byte", {0x81, 0x90, 0x11, 0x22}, {0x90}},
        {"two bytes", {0x82, 0x90, 0x3C, 0x22}, {0x90, 0x3C}},
        {"three bytes", {0x83, 0x90, 0x3C, 0x7F}, {0x90, 0x3C, 0x7F}},
        {"label 0x84", {0x84, 0x90, 0x3C, 0x7F}, {}},
        {"label 0x87", {0x87, 0x90, 0x3C, 0x7F}, {}},
        {"label 0xC1 (low bits of one byte)", {0xC1, 0x90, 0, 0}, {}},
        {"audio label", {0x40, 0x90, 0x3C, 0x7F}, {}},
    };
    for (const Case& c : kCases) {
        MidiReceive t({2, 1, false}, 1);
        t.f.manager().midi_client_registered = 1;
        // One packet, one block on port 0; the rest of the group carries no MIDI.
        t.receive(
            8,
            [&](uint32_t i, uint32_t b) {
                return i == 0 && b == 0 ? c.quadlet : std::array<uint8_t, 4>{0x80, 0, 0, 0};
            },
            5 * kMs);
        DEVICE_MIDI_BUFFER& ring = t.ring(0);
        ASSERT_EQ(ring.write_index, c.stored.size()) << c.name;
        for (size_t k = 0; k < c.stored.size(); ++k) {
            EXPECT_EQ(ring.bytes[k], c.stored[k]) << c.name;
            // Packet 0's receive time: the group's time less the packets after it.
            EXPECT_EQ(ring.byte_time[k],
                      5 * kMs - uint64_t{t.r->packets_per_group - 1} * firewire::kCycleNanoseconds)
                << c.name;
        }
    }
}

TEST(MidiReceiveEngine, TheRingWrapsAfterEntry1023) {
    MidiReceive t({2, 1, false}, 1);
    t.f.manager().midi_client_registered = 1;
    DEVICE_MIDI_BUFFER& ring = t.ring(0);
    ring.write_index = ring.read_index = 1022;
    t.receive(
        8,
        [](uint32_t i, uint32_t b) {
            return i == 0 && b == 0 ? std::array<uint8_t, 4>{0x83, 0x90, 0x3C, 0x7F}
                                    : std::array<uint8_t, 4>{0x80, 0, 0, 0};
        },
        5 * kMs);
    EXPECT_EQ(ring.write_index, 1u);
    EXPECT_EQ(ring.bytes[1022], 0x90);
    EXPECT_EQ(ring.bytes[1023], 0x3C);
    EXPECT_EQ(ring.bytes[0], 0x7F);
}

TEST(MidiReceiveEngine, BlocksGoToThePortTheirDbcNames) {
    struct Case {
        const char* name;
        uint32_t rate;
        StreamShape shape;
        uint32_t blocks;
    };
    const Case kCases[] = {
        {"48 kHz", 48000, {2, 8, false}, 8},
        {"96 kHz", 96000, {4, 8, false}, 16},
        {"192 kHz dual-wire", 192000, {2, 8, true}, 16},
    };
    for (const Case& c : kCases) {
        MidiReceive t(c.shape, 8, c.rate);
        t.f.manager().midi_client_registered = 1;
        // Block b of packet i (DBC i x blocks) carries the byte naming its port and packet.
        t.receive(
            c.blocks,
            [&](uint32_t i, uint32_t b) {
                const uint32_t port = (i * c.blocks + b) & 7;
                return std::array<uint8_t, 4>{0x81, static_cast<uint8_t>(port << 4 | (i & 0xF)), 0,
                                              0};
            },
            5 * kMs);
        for (uint32_t port = 0; port < 8; ++port) {
            DEVICE_MIDI_BUFFER& ring = t.ring(port);
            const uint32_t count = ring.write_index;
            ASSERT_EQ(count, t.r->packets_per_group * c.blocks / 8) << c.name << " port " << port;
            for (uint32_t k = 0; k < count; ++k) {
                ASSERT_EQ(ring.bytes[k] >> 4, port) << c.name;
            }
        }
    }
}

TEST(MidiReceiveEngine, MidiReachesTheRingsOnlyWhileTheEngineRunsOrAClientWantsIt) {
    struct Case {
        const char* name;
        uint8_t client_wants;
        uint8_t engine_running;
        uint8_t placed; // the stream had its place in the engine buffer
        bool stored;
    };
    const Case kCases[] = {
        {"no client and no engine", 0, 0, 0, false},
        {"a client has the MIDI event on", 1, 0, 0, true},
        {"the engine runs", 0, 1, 1, true},
        {"the engine stopped, which drops the stream's place", 0, 0, 1, false},
    };
    for (const Case& c : kCases) {
        MidiReceive t({2, 1, false}, 1);
        t.f.manager().midi_client_registered = c.client_wants;
        t.f.manager().engine_running = c.engine_running;
        t.r->position_valid = c.placed;
        t.receive(
            8,
            [](uint32_t, uint32_t b) {
                return std::array<uint8_t, 4>{static_cast<uint8_t>(b == 0 ? 0x81 : 0x80), 0x55, 0,
                                              0};
            },
            5 * kMs);
        EXPECT_EQ(t.ring(0).write_index != 0, c.stored) << c.name;
    }
}

} // namespace
} // namespace olbin::driver_streams_test
