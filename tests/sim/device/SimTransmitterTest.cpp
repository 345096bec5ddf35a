// A device transmitter's packet sequence on the bus: the data/empty pattern of blocking mode,
// the CIP header, DBC continuity, SYT spacing over seconds and with a drifting clock,
// dual-wire, and what it sends before its clock is locked.
#include "sim/device/SimTransmitter.h"

#include "StreamTestSupport.h"
#include "sim/device/SimTestSignal.h"

#include <cmath>
#include <gtest/gtest.h>
#include <ostream>

namespace olbin::sim::test {
namespace {

// Runs one SimTransmitter on a simulated bus and checks the packets a RecordingListener picks up
// on the same channel. The fixture's start() builds the sample clock, then the transmitter on top
// of it, configures it and registers both talker and listener; a test then advances the bus and
// reads recorder_. Two suites run over the table of rates, while the pattern, drift, jitter and
// locking tests stay at 48 kHz. TearDown() takes both parties off the bus before the fixture's
// members are destroyed.
constexpr uint32_t kChannel = 5;

// One row of expected figures, worked out apart from the transmitter so that the two can disagree.
struct RateCase {
    const char* name;
    uint32_t rate_index;
    bool dual_wire;
    uint32_t blocks;
    uint32_t dbs; // 4 audio channels and one MIDI port
    uint8_t fdf;
    double data_per_second;
    double interval_ticks; // ticks per SYT interval
};

void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.name;
}

// At 48 kHz a data packet holds 8 frames, so 48000 / 8 = 6000 packets per second, each 24576000 /
// 6000 = 4096 ticks apart. Dual-wire puts two frames in a block: 16 blocks carry 32 frames, and
// 192000 / 32 is again 6000. It also doubles the audio slots, giving 2 * 4 + 1 = 9 quadlets per
// block, and the FDF is that of half the rate.
const RateCase kRates[] = {
    {"44k1", 1, false, 8, 5, 1, 5512.5, 8 * 24576000.0 / 44100},
    {"48k", 2, false, 8, 5, 2, 6000, 4096},
    {"96k", 4, false, 16, 5, 4, 6000, 4096},
    {"192k", 6, false, 32, 5, 6, 6000, 4096},
    {"176k4_dual_wire", 5, true, 16, 9, 3, 5512.5, 32 * 24576000.0 / 176400},
    {"192k_dual_wire", 6, true, 16, 9, 4, 6000, 4096},
};

class TransmitterTest : public StreamBusTest {
protected:
    // A transmitter of 4 channels and one MIDI port on kChannel, its clock started now.
    SimTransmitter& start(uint32_t rate_index, bool dual_wire, SimSampleClockOptions clock = {},
                          bool locked = true) {
        clock_ = std::make_unique<SimSampleClock>(clock);
        // The clock starts at the first tick of the current bus cycle, so its sample times and the
        // packets' cycles share one time line.
        clock_->start(pelm::vorl::kClockRatesHz[rate_index],
                      bus_.cycle_timer().cycle_at(now_ns()) * cip::kTicksPerCycle);
        // No faults are configured, so any irregularity in the recorded packets comes from the
        // transmitter or its clock. The 9216 ticks equal 3 * 3072, the upper bound the rates test
        // puts on the SYT lead.
        tx_ = std::make_unique<SimTransmitter>(*clock_, 9216, SimTransmitFaults{}, SimRandom(1));
        tx_->configure(SimStreamFormat::of(rate_index, 4, 1, dual_wire), kDeviceNodeId, locked);
        tx_->start();
        bus_.add_talker(kChannel, *tx_);
        bus_.add_listener(kChannel, recorder_);
        return *tx_;
    }
    // The bus belongs to the base class and outlives these members, so both must be unregistered
    // here. The test on tx_ covers a test that ends before a transmitter exists.
    void TearDown() override {
        if (tx_) {
            bus_.remove_talker(kChannel, *tx_);
            bus_.remove_listener(kChannel, recorder_);
        }
    }

    // Declared before tx_, so the transmitter built on this clock is destroyed first.
    std::unique_ptr<SimSampleClock> clock_;
    std::unique_ptr<SimTransmitter> tx_;
    RecordingListener recorder_;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from StreamBusTest.
class TransmitterRates : public TransmitterTest, public testing::WithParamInterface<RateCase> {};

TEST_P(TransmitterRates, SendsBlockingModePacketsWithContinuousDbcAndSteadySyts) {
    const RateCase& c = GetParam();
    const SimTransmitter& tx = start(c.rate_index, c.dual_wire);
    run_seconds(3.0);

    const std::vector<Packet>& packets = recorder_.packets;
    // Three seconds are 24000 cycles; two may be missing at the edges of the run.
    ASSERT_GE(packets.size(), 3 * 8000u - 2);
    uint8_t expected_dbc = packets.front().cip().dbc;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        const cip::Header h = p.cip();
        ASSERT_EQ(firewire::isoch_header_channel(p.header), kChannel);
        ASSERT_EQ(firewire::isoch_header_tag(p.header), 1u);
        ASSERT_EQ(firewire::isoch_header_length(p.header), p.payload.size());
        ASSERT_TRUE(h.markers_valid);
        ASSERT_EQ(h.sid, kDeviceNodeId & 0x3F);
        ASSERT_EQ(h.dbs, c.dbs);
        ASSERT_EQ(h.fmt, 0x10);
        ASSERT_EQ(h.fdf, c.fdf);
        // The DBC names the first block of its packet, so an empty packet carries the value of the
        // next data packet and does not advance it.
        ASSERT_EQ(h.dbc, expected_dbc) << "packet " << i;
        if (p.data()) {
            // Eight bytes of CIP header and then the blocks: at 48 kHz 8 + 8 * 5 * 4 = 168 bytes.
            ASSERT_EQ(p.payload.size(), 8u + c.blocks * c.dbs * 4) << "packet " << i;
            const int64_t lead = cip::syt_lead_ticks(h.syt, p.cycle);
            ASSERT_GT(lead, 0) << "packet " << i;
            ASSERT_LT(lead, 3 * 3072) << "packet " << i;
            // The cast wraps the count at eight bits, so 248 + 8 becomes 0.
            expected_dbc = uint8_t(expected_dbc + c.blocks);
        } else {
            ASSERT_EQ(p.payload.size(), 8u);
            ASSERT_EQ(h.syt, cip::kNoSyt);
        }
        if (i > 0) {
            ASSERT_EQ(p.cycle, packets[i - 1].cycle + 1) << "one packet every cycle";
        }
    }

    // The last two seconds: the data rate and the SYT spacing, packet by packet and overall.
    const std::vector<Packet> data = recorder_.data_packets();
    // The first 8000 cycles, one second, are left out so that start-up does not affect the rate.
    const uint64_t from = packets.front().cycle + 8000;
    uint64_t count = 0;
    const Packet* first = nullptr;
    const Packet* previous = nullptr;
    for (const Packet& p : data) {
        if (p.cycle < from) {
            continue;
        }
        ++count;
        if (previous != nullptr) {
            const double spacing = double(p.syt_ticks() - previous->syt_ticks());
            // Stamps are whole ticks but the 44.1 kHz interval is about 4458.23, so single
            // spacings may be off by up to one tick.
            ASSERT_NEAR(spacing, c.interval_ticks, 1.0);
        }
        first = first == nullptr ? &p : first;
        previous = &p;
    }
    EXPECT_NEAR(double(count), 2 * c.data_per_second, 1.0);
    // Over thousands of intervals the rounding of the two end stamps almost vanishes, which allows
    // a far tighter limit than for a single spacing.
    EXPECT_NEAR(double(previous->syt_ticks() - first->syt_ticks()) / double(count - 1),
                c.interval_ticks, 0.01);
    EXPECT_EQ(tx.counters().data_packets + tx.counters().empty_packets, packets.size());
    EXPECT_EQ(tx.counters().data_packets, data.size());
}

TEST_P(TransmitterRates, CarriesTheTestSignalFrameByFrame) {
    const RateCase& c = GetParam();
    start(c.rate_index, c.dual_wire);
    run_cycles(200);

    const std::vector<Packet> data = recorder_.data_packets();
    // 200 cycles hold about 137 data packets at the 44.1 kHz family of rates and 150 at the
    // others, less those lost while the first interval is sampled.
    ASSERT_GE(data.size(), 100u);
    const uint32_t frames_per_block = c.dual_wire ? 2 : 1;
    const uint32_t frames_per_packet = c.blocks * frames_per_block;
    // Channel 0 of the first frame tells the frame (the signal repeats every 4096 frames).
    const uint64_t first_frame = uint64_t((int32_t(data[0].quadlet(0) << 8) >> 8) + 0x800000) /
                                 ((1 << 24) / SimTestSignal::kPeriodFrames);
    // The first sample sets the starting frame: a value of 0 gives 0x800000 / 4096 = 2048. From
    // there each frame is predicted, so a lost, repeated or swapped frame shows up as a mismatch.
    for (size_t n = 0; n < data.size(); ++n) {
        for (uint32_t b = 0; b < c.blocks; ++b) {
            for (uint32_t j = 0; j < frames_per_block; ++j) {
                // In dual-wire, packet 1, block 3, second frame is 32 + 6 + 1 = 39 frames after
                // the first.
                const uint64_t frame =
                    first_frame + n * frames_per_packet + b * frames_per_block + j;
                for (uint32_t ch = 0; ch < 4; ++ch) {
                    // Dual-wire: channel ch of the block's first frame in quadlet 2ch, of its
                    // second in 2ch + 1.
                    const uint32_t slot = c.dual_wire ? 2 * ch + j : ch;
                    const uint32_t q = data[n].quadlet(b * c.dbs + slot);
                    // The top byte is the audio label and the low 24 bits are the sample, so the
                    // signed reference value is masked to the same width.
                    ASSERT_EQ(q >> 24, 0x40u);
                    ASSERT_EQ(q & 0xFFFFFF, uint32_t(SimTestSignal::sample(frame, ch)) & 0xFFFFFF)
                        << "packet " << n << " block " << b << " frame " << j << " channel " << ch;
                }
            }
            ASSERT_EQ(data[n].quadlet(b * c.dbs + 4 * frames_per_block), 0x80000000u)
                << "MIDI slot without data";
        }
    }
}

// GoogleTest accepts letters, digits and underscores in these names and requires them to be
// unique, hence spellings such as 44k1.
INSTANTIATE_TEST_SUITE_P(Rates, TransmitterRates, testing::ValuesIn(kRates),
                         [](const auto& info) { return std::string(info.param.name); });

// An interval lasts 4096 ticks and a cycle 3072, so four cycles (12288 ticks) hold exactly three
// intervals.
TEST_F(TransmitterTest, At48kHzThreeDataPacketsGoToOneEmptyPacket) {
    start(pelm::vorl::CLOCK_48000, false);
    run_cycles(4000);
    const std::vector<Packet>& packets = recorder_.packets;
    // From the first data packet on (before it the first interval is still being sampled).
    size_t first = 0;
    // at() throws if no data packet was recorded, where operator[] would read past the end.
    while (!packets.at(first).data()) {
        ++first;
    }
    // The window slides by one packet, so the empty packets must be evenly spread and not just
    // right on average.
    for (size_t i = first; i + 4 <= packets.size(); ++i) {
        int empties = 0;
        for (size_t k = i; k < i + 4; ++k) {
            empties += packets[k].data() ? 0 : 1;
        }
        ASSERT_EQ(empties, 1) << "cycles " << packets[i].cycle << " to " << packets[i].cycle + 3;
    }
}

class TransmitterDrift : public TransmitterTest, public testing::WithParamInterface<double> {};

TEST_P(TransmitterDrift, DataRateAndSytSpacingFollowTheClockOffset) {
    const double ppm = GetParam();
    start(pelm::vorl::CLOCK_48000, false, {ppm, 0, 1});
    run_seconds(10.0);
    const std::vector<Packet> data = recorder_.data_packets();
    const uint64_t from = recorder_.packets.front().cycle + 8000;
    std::vector<const Packet*> window;
    // The pointers refer into data, which must stay unchanged while window is in use.
    for (const Packet& p : data) {
        if (p.cycle >= from) {
            window.push_back(&p);
        }
    }
    const double seconds = double(recorder_.packets.back().cycle - from + 1) / 8000;
    // Over about nine seconds 100 ppm amounts to some five packets out of 54000, well beyond the
    // tolerance of one.
    EXPECT_NEAR(double(window.size()), seconds * 6000 * (1 + ppm * 1e-6), 1.0);
    const double mean = double(window.back()->syt_ticks() - window.front()->syt_ticks()) /
                        double(window.size() - 1);
    // A fast clock shortens the interval: at +100 ppm it is 4096 / 1.0001, about 4095.59 ticks.
    EXPECT_NEAR(mean, 4096 / (1 + ppm * 1e-6), 0.002);
}

INSTANTIATE_TEST_SUITE_P(Ppm, TransmitterDrift, testing::Values(-100.0, 100.0, 250.0));

TEST_F(TransmitterTest, JitterMovesSingleStampsButNotTheirMean) {
    // 400 ns is about 10 ticks either way.
    start(pelm::vorl::CLOCK_48000, false, {0, 400, 9});
    run_seconds(2.0);
    const std::vector<Packet> data = recorder_.data_packets();
    double largest = 0;
    for (size_t i = 1; i < data.size(); ++i) {
        const double off = double(data[i].syt_ticks() - data[i - 1].syt_ticks()) - 4096;
        largest = std::max(largest, std::fabs(off));
    }
    // Proves that the jitter reaches the stamps; without it the offset would be near zero.
    EXPECT_GT(largest, 5);
    // The worst case is two neighbours moved in opposite directions, 10 ticks each, plus one tick
    // for rounding.
    EXPECT_LE(largest, 2 * 10 + 1);
    const double mean =
        double(data.back().syt_ticks() - data.front().syt_ticks()) / double(data.size() - 1);
    // The sum of the spacings depends on the first and last stamps alone, so their jitter is
    // spread over some 12000 intervals.
    EXPECT_NEAR(mean, 4096, 0.02);
}

TEST_F(TransmitterTest, UnlockedClockSendsOnlyEmptyPacketsUntilItLocks) {
    SimTransmitter& tx = start(pelm::vorl::CLOCK_48000, false, {}, false);
    run_cycles(100);
    ASSERT_EQ(recorder_.packets.size(), 100u);
    for (const Packet& p : recorder_.packets) {
        ASSERT_FALSE(p.data());
        // No blocks have been sent yet, so the count has to stand still.
        ASSERT_EQ(p.cip().dbc, 0);
        ASSERT_EQ(p.cip().syt, cip::kNoSyt);
    }
    // Reconfigures the running transmitter in place with its own format; the locked flag is what
    // changes.
    tx.configure(tx.format(), kDeviceNodeId, true);
    run_cycles(100);
    const std::vector<Packet> data = recorder_.data_packets();
    // Three data packets in four cycles would make 75; the margin allows for sampling the first
    // interval.
    ASSERT_GE(data.size(), 70u);
    // The first interval sampled after the lock, stamped ahead of its cycle.
    EXPECT_EQ(data.front().cip().dbc, 0);
    // Exactly 100 packets came before the lock, so index 100 is the first cycle after it.
    EXPECT_LE(data.front().cycle, recorder_.packets[100].cycle + 3);
    EXPECT_GT(cip::syt_lead_ticks(data.front().cip().syt, data.front().cycle), 0);
}

TEST_F(TransmitterTest, AStreamTooLargeForTheBusIsNotSent) {
    // Built by hand because start() fixes the stream at four channels. TearDown() still
    // unregisters it, as tx_ is set.
    clock_ = std::make_unique<SimSampleClock>();
    clock_->start(192000, 0);
    tx_ = std::make_unique<SimTransmitter>(*clock_, 9216, SimTransmitFaults{}, SimRandom(1));
    // 64 channels at 192 kHz without dual-wire: 32 blocks of 65 quadlets, over 4096 bytes.
    tx_->configure(SimStreamFormat::of(pelm::vorl::CLOCK_192000, 64, 1, false), kDeviceNodeId,
                   true);
    bus_.add_talker(kChannel, *tx_);
    bus_.add_listener(kChannel, recorder_);
    run_cycles(10);
    // The blocks alone take 32 * 65 * 4 = 8320 bytes. Not even empty packets go out, and each of
    // the ten cycles is counted as unsendable.
    EXPECT_TRUE(recorder_.packets.empty());
    EXPECT_EQ(tx_->counters().unsendable_cycles, 10u);
    EXPECT_EQ(bus_.packets_dropped(), 0u) << "refused by the device, not cut by the bus";
}

} // namespace
} // namespace olbin::sim::test
