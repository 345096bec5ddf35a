// A device receiver checking the host's stream: a correct host-like stream counts data and
// empty packets without faults, each kind of broken packet counts exactly one fault of its
// kind, and the samples reach the sink frame by frame (dual-wire frames unfolded).
#include "sim/device/SimReceiver.h"

#include "StreamTestSupport.h"

#include <gtest/gtest.h>
#include <ostream>

namespace olbin::sim::test {
namespace {

// Runs a simulated host talker and a receiver on one bus channel and compares what the receiver
// counted with what the host sent. The fixture's open() builds the host, configures the receiver
// and attaches both; running the bus then moves one packet per cycle from one to the other. Tests
// that need broken packets set the host's corrupt hook after open() and before the next run, since
// open() creates the host. Sample tests add a recording sink, which must be in place before the
// first packet if it is to see the stream from frame 0.
constexpr uint32_t kChannel = 3;

class ReceiverTest : public StreamBusTest {
protected:
    // The host sends `format` on kChannel; the receiver expects `expected` (the same by default).
    void open(const SimStreamFormat& format, std::optional<SimStreamFormat> expected = {}) {
        // The second argument is the time between data packets in ticks. At 48 kHz with 8 frames
        // per packet it is 8 * 24576000 / 48000 = 4096 ticks against a bus cycle of 3072, so three
        // cycles in four carry data and the fourth an empty packet.
        host_ = std::make_unique<HostStream>(format, double(format.frames_per_packet) * 24576000.0 /
                                                         format.rate_hz);
        receiver_.configure(expected.value_or(format));
        bus_.add_talker(kChannel, *host_);
        bus_.add_listener(kChannel, receiver_);
    }
    // The bus works with the host and receiver owned by this fixture, so both are detached before
    // those members are destroyed. host_ is null when a test never called open(), and then nothing
    // was attached.
    void TearDown() override {
        if (host_) {
            bus_.remove_talker(kChannel, *host_);
            bus_.remove_listener(kChannel, receiver_);
        }
    }

    std::unique_ptr<HostStream> host_;
    SimReceiver receiver_;
};

const SimStreamFormat k48k = SimStreamFormat::of(pelm::vorl::CLOCK_48000, 4, 1, false);

TEST_F(ReceiverTest, CountsAHostLikeStreamWithoutFaults) {
    open(k48k);
    run_seconds(2.0);
    const SimReceiverCounters& c = receiver_.counters();
    EXPECT_EQ(c.packets, host_->sent());
    // Two seconds at 48000 frames per second and 8 frames per packet make 12000 data packets; one
    // more or less depends on where the run ends.
    EXPECT_NEAR(double(c.data_packets), 12000, 1);
    EXPECT_EQ(c.data_packets + c.empty_packets, c.packets);
    EXPECT_EQ(c.faults, 0u);
    EXPECT_EQ(receiver_.stream_frames(), c.data_packets * 8);
}

// What a fault case does to the host's packets, and which counter it must move by one.
struct FaultCase {
    const char* name;
    // Applied to the host's packets from number 1000 on; `done` is set once it changed one.
    std::function<void(uint64_t cycle, IsochPacketBuffer& packet, bool& done)> corrupt;
    // A pointer to member lets one test body check whichever counter the case names.
    uint64_t SimReceiverCounters::*kind;
    // Packets refused, so counted neither as data nor as empty packets.
    int refused_packets = 0;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

// Goes by length alone, so a packet with only a CIP header counts as empty whatever its FDF says.
bool is_empty(const IsochPacketBuffer& p) {
    return p.length == cip::kCipHeaderBytes;
}

// The cases whose packet is refused pick an empty one on purpose. It carries no blocks, so losing
// it leaves the DBC of the next packet as expected and the number of data packets unchanged; a
// refused data packet would bring a DBC fault as well. The SYT cases need a data packet, because
// only those carry a time stamp to check.
const FaultCase kFaults[] = {
    {"dbs",
     [](uint64_t, IsochPacketBuffer& p, bool& done) {
         if (!done && is_empty(p)) {
             p.payload[1] = 6;
             done = true;
         }
     },
     &SimReceiverCounters::dbs_faults, 1},
    {"fmt",
     [](uint64_t, IsochPacketBuffer& p, bool& done) {
         if (!done && is_empty(p)) {
             // The top bits stay 10, as the second header quadlet requires, so only the FMT is
             // wrong.
             p.payload[4] = 0x80 | 0x01;
             done = true;
         }
     },
     &SimReceiverCounters::fmt_faults, 1},
    {"end_of_header_markers",
     [](uint64_t, IsochPacketBuffer& p, bool& done) {
         if (!done && is_empty(p)) {
             // The top bit must be clear in the first header quadlet. A wrong marker is counted
             // together with a wrong FMT.
             p.payload[0] |= 0x80;
             done = true;
         }
     },
     &SimReceiverCounters::fmt_faults, 1},
    {"fdf",
     [](uint64_t, IsochPacketBuffer& p, bool& done) {
         if (!done && is_empty(p)) {
             p.payload[5] = 1; // 44.1 kHz
             done = true;
         }
     },
     &SimReceiverCounters::fdf_faults, 1},
    {"shorter_than_a_cip_header",
     [](uint64_t, IsochPacketBuffer& p, bool& done) {
         if (!done && is_empty(p)) {
             // Half of the 8-byte CIP header.
             p.length = 4;
             done = true;
         }
     },
     &SimReceiverCounters::length_faults, 1},
    {"not_whole_blocks",
     [](uint64_t, IsochPacketBuffer& p, bool& done) {
         if (!done && is_empty(p)) {
             // The 8-byte header plus a single quadlet, which is less than one block of this
             // format.
             p.length = 12;
             done = true;
         }
     },
     &SimReceiverCounters::length_faults, 1},
    {"dbc_gap",
     // A gap: this packet and every later one carry a DBC 8 blocks on.
     [](uint64_t, IsochPacketBuffer& p, bool& done) {
         // No check of done here: if only one packet were shifted, the return to the old count
         // would be a second jump and a second fault.
         p.payload[3] = uint8_t(p.payload[3] + 8);
         done = true;
     },
     &SimReceiverCounters::dbc_faults, 0},
    {"syt_missing",
     [](uint64_t, IsochPacketBuffer& p, bool& done) {
         if (!done && !is_empty(p)) {
             // 0xFFFF is the SYT value for "no time stamp", which a data packet of this stream may
             // not carry.
             p.payload[6] = p.payload[7] = 0xFF;
             done = true;
         }
     },
     &SimReceiverCounters::syt_faults, 0},
    {"syt_too_far_ahead",
     [](uint64_t cycle, IsochPacketBuffer& p, bool& done) {
         if (!done && !is_empty(p)) {
             // Five whole cycles after the packet's own cycle. The SYT holds only the low four
             // bits of the cycle number, so the distance must stay well below 16 cycles to read as
             // ahead.
             const uint16_t syt = cip::syt_of_ticks(cycle * 3072 + 5 * 3072);
             p.payload[6] = uint8_t(syt >> 8);
             p.payload[7] = uint8_t(syt);
             done = true;
         }
     },
     &SimReceiverCounters::syt_faults, 0},
    {"syt_in_the_past",
     [](uint64_t cycle, IsochPacketBuffer& p, bool& done) {
         if (!done && !is_empty(p)) {
             // 100 ticks before the packet's own cycle begins. For cycle 1000 that is tick
             // 3071900, which is cycle 999 at offset 2972.
             const uint16_t syt = cip::syt_of_ticks(cycle * 3072 - 100);
             p.payload[6] = uint8_t(syt >> 8);
             p.payload[7] = uint8_t(syt);
             done = true;
         }
     },
     &SimReceiverCounters::syt_faults, 0},
    {"syt_offset_beyond_a_cycle",
     [](uint64_t, IsochPacketBuffer& p, bool& done) {
         if (!done && !is_empty(p)) {
             // Keeps the cycle bits and sets the 12-bit offset to 4095, while a cycle has only
             // offsets 0 to 3071.
             p.payload[6] = uint8_t((p.payload[6] & 0xF0) | 0x0F);
             p.payload[7] = 0xFF;
             done = true;
         }
     },
     &SimReceiverCounters::syt_faults, 0},
};

class ReceiverFaults : public ReceiverTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(ReceiverFaults, EachBrokenPacketCountsOneFaultOfItsKind) {
    const FaultCase& c = GetParam();
    open(k48k);
    bool done = false;
    host_->corrupt = [&](uint64_t number, uint64_t cycle, IsochPacketBuffer& packet) {
        // The first 1000 packets pass untouched, so the fault meets a stream that is already
        // running.
        if (number >= 1000) {
            c.corrupt(cycle, packet, done);
        }
    };
    run_seconds(2.0);
    // Without this, a case that never found a packet to change would only show up as a missing
    // count.
    ASSERT_TRUE(done);
    const SimReceiverCounters& counters = receiver_.counters();
    EXPECT_EQ(counters.*c.kind, 1u);
    EXPECT_EQ(counters.faults, 1u) << "no other fault follows from it";
    EXPECT_NEAR(double(counters.data_packets), 12000, 1);
    // A refused packet still counts in packets, so it has to be added back for the sum to match.
    EXPECT_EQ(counters.data_packets + counters.empty_packets + c.refused_packets, counters.packets);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReceiverFaults, testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiverTest, ANoDataPacketIsEmptyAndKeepsTheDbc) {
    open(k48k);
    bool done = false;
    host_->corrupt = [&](uint64_t number, uint64_t, IsochPacketBuffer& packet) {
        if (number >= 500 && !done && is_empty(packet)) {
            // The no-data FDF differs from the configured one, yet it must not count as an FDF
            // fault. The length stays that of a bare header.
            packet.payload[5] = cip::kFdfNoData;
            done = true;
        }
    };
    run_cycles(1000);
    ASSERT_TRUE(done);
    const SimReceiverCounters& c = receiver_.counters();
    EXPECT_EQ(c.faults, 0u);
    EXPECT_EQ(c.data_packets + c.empty_packets, c.packets);
}

TEST_F(ReceiverTest, AWrongFormatIsFaultedWithoutReadingPastThePacket) {
    // The host sends 8 channels; the device expects 4: every packet has the wrong DBS.
    open(SimStreamFormat::of(pelm::vorl::CLOCK_48000, 8, 1, false), k48k);
    run_cycles(100);
    // Empty packets carry the DBS in their header too, so 100 cycles give 100 faults and no packet
    // is accepted.
    EXPECT_EQ(receiver_.counters().dbs_faults, 100u);
    EXPECT_EQ(receiver_.counters().data_packets + receiver_.counters().empty_packets, 0u);
}

class RecordingSink : public SimSampleSink {
public:
    void write_frames(uint64_t first_frame, uint32_t channels,
                      std::span<const int32_t> in) override {
        // Each call must start where the previous one ended; a gap or a repeat fails here.
        EXPECT_EQ(first_frame, frames);
        this->channels = channels;
        samples.insert(samples.end(), in.begin(), in.end());
        // The samples are interleaved, so the frames in a call are its samples divided by the
        // channels.
        frames += in.size() / channels;
    }
    uint64_t frames = 0;
    uint32_t channels = 0;
    std::vector<int32_t> samples;
};

struct SinkCase {
    const char* name;
    uint32_t rate_index;
    bool dual_wire;
};

void PrintTo(const SinkCase& c, std::ostream* out) {
    *out << c.name;
}

class ReceiverSamples : public ReceiverTest, public testing::WithParamInterface<SinkCase> {};

TEST_P(ReceiverSamples, HandsEveryFrameToTheSinkInOrder) {
    const SinkCase& c = GetParam();
    const SimStreamFormat format = SimStreamFormat::of(c.rate_index, 2, 1, c.dual_wire);
    RecordingSink sink;
    receiver_.set_sink(&sink);
    open(format);
    run_cycles(400);
    ASSERT_EQ(sink.channels, 2u);
    ASSERT_EQ(sink.frames, receiver_.stream_frames());
    ASSERT_GT(sink.frames, 0u);
    const uint32_t per_block = format.frames_per_block();
    for (uint64_t frame = 0; frame < sink.frames; ++frame) {
        // The host derives its samples from the first frame of the packet and the quadlet's place
        // in it, so the expected value needs both.
        const uint64_t packet_frame = frame / format.frames_per_packet * format.frames_per_packet;
        const uint32_t in_packet = uint32_t(frame - packet_frame);
        // For dual-wire, frame 5 of a packet lies in block 2 with j = 1, so channel 1 is read from
        // quadlet 2 * dbs + 3.
        const uint32_t block = in_packet / per_block;
        const uint32_t j = in_packet % per_block;
        for (uint32_t ch = 0; ch < 2; ++ch) {
            // Dual-wire, block with quadlets q0 q1 q2 q3: the first frame gets q0 and q2, the
            // second q1 and q3.
            const uint32_t quadlet = block * format.dbs + (per_block == 1 ? ch : 2 * ch + j);
            ASSERT_EQ(sink.samples[frame * 2 + ch], HostStream::sample_of(packet_frame, quadlet))
                << "frame " << frame << " channel " << ch;
        }
    }
}

const SinkCase kSinkCases[] = {
    {"48k", pelm::vorl::CLOCK_48000, false},
    {"192k_dual_wire", pelm::vorl::CLOCK_192000, true},
};

INSTANTIATE_TEST_SUITE_P(Formats, ReceiverSamples, testing::ValuesIn(kSinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiverTest, ADbcGapCountsTheLostFramesInTheStream) {
    open(k48k);
    run_cycles(100);
    const uint64_t before = receiver_.stream_frames();
    host_->corrupt = [](uint64_t, uint64_t, IsochPacketBuffer& packet) {
        // Every later packet is shifted alike, so the DBC jumps once and then runs on evenly.
        packet.payload[3] = uint8_t(packet.payload[3] + 16);
    };
    run_cycles(4);
    // Two intervals of 8 frames went missing on the wire: the stream's frame count says so.
    EXPECT_EQ(receiver_.counters().dbc_faults, 1u);
    // Before the gap each data packet brought 8 frames, so before / 8 is the number of data
    // packets then. With three more in these four cycles, the count grows by 16 + 3 * 8 = 40.
    EXPECT_EQ(receiver_.stream_frames() - before,
              16 + 8 * (receiver_.counters().data_packets - before / 8));
}

} // namespace
} // namespace olbin::sim::test
