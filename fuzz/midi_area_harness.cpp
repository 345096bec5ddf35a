/*
 * Drives the send and receive sides of the MIDI rings with steps decoded from the input bytes and
 * checks the outcome of each packet. Run sets the clocks and a first stream pair, then turns each
 * step byte into one action until a check fails, the input ends or the step limit is reached.
 * Client steps write straight into ring memory, while packet steps take a Snapshot, call the code
 * under test and compare. Successive runs share the area, so Run ends by zeroing the rings it
 * used, or the whole area after a failure, and the next run relies on that.
 */
#include "fuzz/midi_area_harness.h"

#include "kext/VorlMidiArea.h"
#include "kext/VorlMidiPackets.h"
#include "kext/VorlMidiRings.h"
#include "kext/VorlUtils.h"
#include "sim/device/SimRandom.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace midi_fuzz {
namespace {

constexpr size_t kGuardBytes = 4096;
constexpr uint8_t kGuardFill = 0xA5;
constexpr int kMaxSteps = 4000;
// Each restart fills its rings at random, the costly part of a run.
constexpr int kMaxRestarts = 16;
constexpr uint32_t kTicksPerDataPacket = 4096; // 8 frames at 48 kHz
// 8 frames at 48 kHz last 8 / 48000 s = 166666.67 ns, rounded up.
constexpr uint64_t kNsPerDataPacket = 166667;
constexpr uint64_t kMs = 1000000;

// The input, read front to back; past its end every read yields 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool Empty() const { return position >= size; }
    uint8_t Byte() { return position < size ? data[position++] : 0; }
    uint32_t U16() { return uint32_t{Byte()} | uint32_t{Byte()} << 8; }
    uint32_t U32() { return U16() | U16() << 16; }
    uint64_t U64() { return uint64_t{U32()} | uint64_t{U32()} << 32; }
    const uint8_t* Take(size_t n) {
        const uint8_t* p = data + position;
        // Advances by no more than what is left, so position stops at size. The pointer returned
        // carries no length: the caller must cap n with Left() first, as Scribble does.
        position += std::min(n, size - std::min(size, position));
        return p;
    }
    size_t Left() const { return size - std::min(size, position); }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// Fields the driver writes, as found before a call, to check what it wrote back.
struct Header {
    uint32_t write_index = 0, read_index = 0, pacing_free = 0, pacing_index = 0, pacing_oldest = 0;
};

std::vector<Header> Snapshot(const VorlMidiStreamRings& rings) {
    std::vector<Header> headers(kMidiPortsPerStream);
    for (uint32_t p = 0; p < kMidiPortsPerStream; ++p) {
        if (const DEVICE_MIDI_BUFFER* r = rings[p]) {
            headers[p] = {r->write_index, r->read_index, r->pacing_free, r->pacing_index,
                          r->pacing_oldest};
        }
    }
    return headers;
}

// The area between two guards, allocated once and reused: a run leaves it as it found it (every
// ring zero, guards intact), so each run only clears the rings it used. 8-byte aligned.
class AreaMemory {
public:
    static AreaMemory& Get() {
        static AreaMemory memory;
        return memory;
    }
    uint8_t* Area() { return base + kGuardBytes; }
    bool GuardsIntact() const {
        return std::memcmp(base, guard, kGuardBytes) == 0 &&
               std::memcmp(base + kGuardBytes + kMidiAreaSize, guard, kGuardBytes) == 0;
    }
    // Resets everything, for after a failed run.
    void Reset() {
        std::memset(base, kGuardFill, kGuardBytes);
        std::memset(base + kGuardBytes, 0, kMidiAreaSize);
        std::memset(base + kGuardBytes + kMidiAreaSize, kGuardFill, kGuardBytes);
    }

private:
    AreaMemory() : words((2 * kGuardBytes + kMidiAreaSize) / 8) {
        base = reinterpret_cast<uint8_t*>(words.data());
        std::memset(guard, kGuardFill, kGuardBytes);
        Reset();
    }
    std::vector<uint64_t> words;
    uint8_t* base;
    uint8_t guard[kGuardBytes];
};

class Harness {
public:
    Harness(const uint8_t* data, size_t size)
        : in(data, size), memory(AreaMemory::Get()), area(memory.Area(), kMidiAreaSize) {}

    std::string Run() {
        // The lowest bit selects near-legitimate contents and times; the other seven are ignored.
        // The order of these reads is the input's format, so moving one changes what a saved input
        // means.
        const uint8_t flags = in.Byte();
        structured = (flags & 1) != 0;
        // Expands into ring contents.
        random = olbin::sim::SimRandom(in.U64());
        // Structured runs start at 0 to 65535 ms, so adding a due-time offset cannot overflow.
        // Otherwise the start can be any 64-bit value and sums with it may wrap.
        now_ns = structured ? kMs * in.U16() : in.U64();
        ticks = in.U32();
        dbc = in.Byte();
        Restart();
        for (int step = 0; step < kMaxSteps && failure.empty() && !in.Empty(); ++step) {
            // Of the nine step kinds SendPacket holds two, and 8 falls to the default. A byte of
            // 20 gives 20 % 9 = 2, a send.
            switch (in.Byte() % 9) {
            case 0:
                Scribble();
                break;
            case 1:
                ClientQueue();
                break;
            case 2:
            case 3:
                SendPacket();
                break;
            case 4:
                ReceivePacket();
                break;
            case 5:
                ClientRead();
                break;
            case 6:
                JumpClocks();
                break;
            case 7:
                // The set-up before the loop is not counted, so a run makes at most 17. Further
                // restart steps use up their byte and do nothing.
                if (++restarts <= kMaxRestarts) {
                    Restart();
                }
                break;
            default:
                RefusedLayouts();
                break;
            }
        }
        if (failure.empty()) {
            CheckOutsideUntouched();
        }
        if (failure.empty()) {
            // Restores the all-zero state for the next run. A ring missing from used would carry
            // its contents over into later runs.
            for (size_t i : used) {
                std::memset(area.InRing(0, 0) + i, 0, sizeof(DEVICE_MIDI_BUFFER));
            }
        } else {
            memory.Reset();
        }
        return failure;
    }

private:
    void Fail(const std::string& what) {
        if (failure.empty()) {
            failure = what;
        }
    }

    // A restart: a new set-up of the stream pair, then a client fills their rings at random.
    void Restart() {
        slot = in.Byte() % (pelm::vorl::kDeviceSlots + 1); // slot 5 has no rings
        // Slot, first port and port count each reach past their valid range, so the assignment
        // also meets requests it can fill only in part or not at all.
        const uint32_t firstPort = in.Byte() % (kMidiBuffersPerSlot + 2);
        const uint32_t ports = in.Byte() % (kMidiPortsPerStream + 3);
        factor = in.Byte() % 2 != 0 ? 8 : 2;
        const uint8_t shape = in.Byte();
        dual = (shape & 1) != 0;
        // The interval is 8, 16 or 32, and dual-wire carries half as many blocks per packet. A
        // shape of 5 gives dual, (5 >> 1) % 3 = 2, hence an interval of 32, 16 blocks and audio 0.
        const uint32_t sytInterval = 8u << ((shape >> 1) % 3);
        blocks = dual ? sytInterval / 2 : sytInterval;
        audio = (shape >> 3) % 20;
        const uint32_t outCount = area.AssignOutRings(slot, firstPort, ports, factor, out);
        const uint32_t inCount = area.AssignInRings(slot, firstPort, ports, in_rings);
        if (outCount != inCount) {
            Fail("in and out assignments differ");
        }
        for (uint32_t p = 0; p < kMidiPortsPerStream; ++p) {
            // Tested before FillRandom below overwrites the field: straight after assignment,
            // pacing_free must equal the factor.
            if (p < outCount && out[p]->pacing_free != factor) {
                Fail("out ring not reset with the factor");
            }
            for (DEVICE_MIDI_BUFFER* r : {out[p], in_rings[p]}) {
                if (r != nullptr) {
                    MarkUsed(r);
                    FillRandom(*r);
                }
            }
        }
    }

    void MarkUsed(const DEVICE_MIDI_BUFFER* r) {
        const size_t i = static_cast<size_t>(r - area.InRing(0, 0));
        if (std::find(used.begin(), used.end(), i) == used.end()) {
            used.push_back(i);
        }
    }

    uint64_t RandomTime(uint64_t r) {
        // The low three bits choose the kind and the bits from 8 up the distance, so one number
        // gives both. Values 0, 6 and 7 mean at once. Times ahead reach 10 ms or 3 s; times past
        // reach 1 s back but stop at 0 when now_ns is smaller.
        switch (r % 8) {
        case 0:
            return kMidiTimeAtOnce;
        case 1:
            return kMidiTimeSent;
        case 2:
            return now_ns + (r >> 8) % (10 * kMs);
        case 3:
            return now_ns + (r >> 8) % (3000 * kMs);
        case 4:
            return now_ns - std::min(now_ns, (r >> 8) % (1000 * kMs));
        case 5:
            return r;
        default:
            return kMidiTimeAtOnce;
        }
    }

    void FillRandom(DEVICE_MIDI_BUFFER& r) {
        if (!structured) {
            auto* bytes = reinterpret_cast<uint8_t*>(&r);
            for (size_t i = 0; i < sizeof r; i += 8) {
                const uint64_t v = random.next();
                std::memcpy(bytes + i, &v, std::min<size_t>(8, sizeof r - i));
            }
            return;
        }
        // Near-legitimate contents, so the deeper paths (pacing, due times, wrap) are reached.
        r.write_index = random.next() % 1100;
        r.read_index = random.next() % 1100;
        r.pacing_free = random.next() % 20;
        r.pacing_mask = random.next() % 17;
        r.pacing_index = random.next() % 20;
        r.pacing_oldest = random.next() % 20;
        r.pacing_window = random.next() % 100000;
        for (uint32_t& t : r.pacing_times) {
            t = static_cast<uint32_t>((ticks + random.next() % 200000) % kCycleTimerWrapTicks);
        }
        for (uint32_t i = 0; i < kMidiRingEntries; ++i) {
            r.byte_time[i] = RandomTime(random.next());
            r.bytes[i] = static_cast<uint8_t>(random.next());
        }
    }

    DEVICE_MIDI_BUFFER* PickRing(bool outRing) {
        DEVICE_MIDI_BUFFER* const* rings = outRing ? out : in_rings;
        return rings[in.Byte() % kMidiPortsPerStream];
    }

    // The client writes whatever it likes into one of its rings.
    void Scribble() {
        DEVICE_MIDI_BUFFER* r = PickRing(in.Byte() % 2 != 0);
        const size_t offset = in.U16() % sizeof(DEVICE_MIDI_BUFFER);
        // At most 8 bytes, cut at the ring's end and at the end of the input, so the copy overruns
        // neither side.
        const size_t n =
            std::min<size_t>({in.Byte() % 9u, sizeof(DEVICE_MIDI_BUFFER) - offset, in.Left()});
        const uint8_t* bytes = in.Take(n);
        if (r != nullptr) {
            std::memcpy(reinterpret_cast<uint8_t*>(r) + offset, bytes, n);
        }
    }

    // The client queues bytes the proper way: entry data, then write_index.
    void ClientQueue() {
        DEVICE_MIDI_BUFFER* r = PickRing(true);
        const uint32_t count = in.Byte() % 16;
        for (uint32_t i = 0; r != nullptr && i < count; ++i) {
            // Masked because the index may hold anything after a random fill or a Scribble; the
            // value stored below is back in range.
            const uint32_t w = r->write_index & kMidiRingIndexMask;
            r->bytes[w] = in.Byte();
            // Only 32 bits feed the time here, so its distance is at most 2^24 - 1 ns, about 16.8
            // ms, even for the kinds that can reach seconds.
            r->byte_time[w] = RandomTime(in.U32());
            r->write_index = (w + 1) & kMidiRingIndexMask;
        }
    }

    void ClientRead() {
        DEVICE_MIDI_BUFFER* r = PickRing(false);
        if (r != nullptr) {
            // The client has now read everything. An out-of-range write_index is copied as it is,
            // which CheckWrittenBack accepts as long as the driver leaves it alone.
            r->read_index = r->write_index;
        }
    }

    void JumpClocks() {
        const uint8_t kind = in.Byte();
        // Bits 0 and 1 are independent, so one clock can jump without the other. Outside
        // structured mode now_ns may wrap and so go back.
        if (kind & 1) {
            ticks += in.U32();
        }
        if (kind & 2) {
            now_ns += structured ? in.U16() * kMs : in.U64();
        }
    }

    void CheckWrittenBack(const Header& before, const DEVICE_MIDI_BUFFER& r, const char* side) {
        // Client data can already be out of range, so a bad value that the driver merely leaves is
        // accepted: 5000 before and after passes. A value it changed must lie below the limit.
        const auto changed = [](uint32_t a, uint32_t b, uint32_t limit) {
            return a != b && b >= limit;
        };
        // pacing_free is a count, so it may equal kMidiPacingSlots; the other four are indexes and
        // must stay below their size.
        if (changed(before.write_index, r.write_index, kMidiRingEntries) ||
            changed(before.read_index, r.read_index, kMidiRingEntries) ||
            changed(before.pacing_free, r.pacing_free, kMidiPacingSlots + 1) ||
            changed(before.pacing_index, r.pacing_index, kMidiPacingSlots) ||
            changed(before.pacing_oldest, r.pacing_oldest, kMidiPacingSlots)) {
            Fail(std::string(side) + ": the driver wrote an index or count out of range");
        }
    }

    VorlMidiBlockLayout Layout() const { return MidiBlockLayout(blocks, audio, dual); }

    void SendPacket() {
        const VorlMidiBlockLayout layout = Layout();
        // Exactly the data blocks, on the heap: a write past them is caught by the sanitizer
        // and by the size check below.
        std::vector<uint8_t> packet(size_t{layout.blocks} * layout.dbs * 4);
        const uint8_t fill = in.Byte();
        std::fill(packet.begin(), packet.end(), fill);
        const std::vector<Header> before = Snapshot(out);
        const uint32_t presentation = static_cast<uint32_t>(ticks % kCycleTimerWrapTicks);
        uint32_t sent = 0;
        if (!MidiFillDataBlocks(packet.data(), packet.size(), layout, dbc, out, presentation,
                                now_ns, sent)) {
            Fail("a fitting layout was refused");
            return;
        }
        uint32_t carrying = 0;
        for (size_t q = 0; q < packet.size() / 4; ++q) {
            const uint8_t* b = packet.data() + q * 4;
            const uint32_t block = static_cast<uint32_t>(q / layout.dbs);
            if (q % layout.dbs != layout.midi_quadlet) {
                if (b[0] != fill || b[1] != fill || b[2] != fill || b[3] != fill) {
                    Fail("send side wrote outside the MIDI quadlets");
                }
                continue;
            }
            // Ports take turns by block count: with dbc 6, block 3 belongs to port (6 + 3) & 7 =
            // 1.
            const bool hasRing = out[(dbc + block) & 7] != nullptr;
            // b[1] is the MIDI byte and can be anything. A byte for a port without a ring falls
            // through to the second test and fails there, as does a quadlet of neither form.
            if (b[0] == kMidiLabelOneByte && b[2] == 0 && b[3] == 0 && hasRing) {
                ++carrying;
            } else if (!(b[0] == kMidiLabelNoData && b[1] == 0 && b[2] == 0 && b[3] == 0)) {
                Fail("send side produced a malformed MIDI quadlet");
            }
        }
        if (carrying != sent) {
            Fail("bytes sent differ from the quadlets carrying bytes");
        }
        for (uint32_t p = 0; p < kMidiPortsPerStream; ++p) {
            if (out[p] != nullptr) {
                CheckWrittenBack(before[p], *out[p], "send");
            }
        }
        // Blocks are counted modulo 256, a multiple of 8, so the port order goes on unbroken over
        // the wrap: 248 + 16 gives 8, port 0 again.
        dbc = static_cast<uint8_t>(dbc + layout.blocks);
        ticks += kTicksPerDataPacket;
        now_ns += kNsPerDataPacket;
    }

    void ReceivePacket() {
        const VorlMidiBlockLayout layout = Layout();
        std::vector<uint8_t> packet(size_t{layout.blocks} * layout.dbs * 4, 0x40);
        const uint8_t packetDbc = in.Byte();
        uint32_t refused = 0, bytes = 0;
        for (uint32_t b = 0; b < layout.blocks; ++b) {
            uint8_t* q = packet.data() + (size_t{b} * layout.dbs + layout.midi_quadlet) * 4;
            // Structured labels run from 0x7E to 0x85, just either side of the AM824 MIDI labels
            // 0x80 to 0x83, so both accepted and refused ones occur.
            q[0] = structured ? static_cast<uint8_t>(0x7E + in.Byte() % 8) : in.Byte();
            q[1] = in.Byte();
            q[2] = in.Byte();
            q[3] = in.Byte();
            const int n = MidiLabelByteCount(q[0]);
            // A negative count marks a refused label, counted even for a port without a ring;
            // bytes are expected only where the port has one.
            if (n < 0) {
                ++refused;
            } else if (in_rings[(packetDbc + b) & 7] != nullptr) {
                bytes += static_cast<uint32_t>(n);
            }
        }
        const std::vector<Header> before = Snapshot(in_rings);
        VorlMidiInCounts counts;
        if (!MidiReadDataBlocks(packet.data(), packet.size(), layout, packetDbc, in_rings, now_ns,
                                counts)) {
            Fail("a fitting layout was refused");
            return;
        }
        if (counts.refused != refused || counts.stored + counts.dropped != bytes) {
            Fail("receive counts differ from the packet");
        }
        for (uint32_t p = 0; p < kMidiPortsPerStream; ++p) {
            if (in_rings[p] != nullptr) {
                CheckWrittenBack(before[p], *in_rings[p], "receive");
            }
        }
    }

    // One block more than the bytes hold: both sides refuse and write nothing.
    void RefusedLayouts() {
        VorlMidiBlockLayout layout = Layout();
        std::vector<uint8_t> packet(size_t{layout.blocks} * layout.dbs * 4, 0x5A);
        // Raised after the packet was sized, so the layout claims exactly one block too many.
        ++layout.blocks;
        uint32_t sent = 0;
        VorlMidiInCounts counts;
        if (MidiFillDataBlocks(packet.data(), packet.size(), layout, dbc, out, 0, now_ns, sent) ||
            MidiReadDataBlocks(packet.data(), packet.size(), layout, dbc, in_rings, now_ns,
                               counts)) {
            Fail("a layout beyond the packet was accepted");
        }
        if (std::any_of(packet.begin(), packet.end(), [](uint8_t b) { return b != 0x5A; })) {
            Fail("a refused layout wrote into the packet");
        }
    }

    // The guards around the area are intact and every ring no stream had is still all zero.
    void CheckOutsideUntouched() {
        if (!memory.GuardsIntact()) {
            Fail("memory outside the area was written");
            return;
        }
        static const DEVICE_MIDI_BUFFER kZeroRing{};
        const DEVICE_MIDI_BUFFER* rings = area.InRing(0, 0);
        // Rings no stream was given must still hold the zeros left by the previous run or by
        // Reset; used rings may hold anything and are passed over.
        for (size_t i = 0; i < kMidiAreaBuffers; ++i) {
            if (std::find(used.begin(), used.end(), i) == used.end() &&
                std::memcmp(rings + i, &kZeroRing, sizeof kZeroRing) != 0) {
                Fail("ring " + std::to_string(i) + " of no stream was written");
                return;
            }
        }
    }

    Input in;
    // Must stay declared before area, whose initializer calls memory.Area().
    AreaMemory& memory;
    VorlMidiArea area;
    std::vector<size_t> used; // rings any stream was given
    VorlMidiStreamRings out{};
    VorlMidiStreamRings in_rings{};
    bool structured = false;
    int restarts = 0;
    olbin::sim::SimRandom random;
    uint64_t now_ns = 0;
    uint64_t ticks = 0;
    uint8_t dbc = 0;
    uint32_t slot = 0;
    uint32_t factor = 2;
    uint32_t blocks = 8;
    uint32_t audio = 0;
    bool dual = false;
    std::string failure;
};

} // namespace

// Each call builds a fresh Harness, but all share one AreaMemory without a lock, so runs must not
// overlap in time.
std::string RunMidiAreaHarness(const uint8_t* data, size_t size) {
    return Harness(data, size).Run();
}

} // namespace midi_fuzz
