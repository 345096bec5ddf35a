// MIDI through the real driver and a simulated device in virtual time: a client fills the
// MIDI-out rings of the shared area, the driver paces the bytes into its send stream, the device
// (in MIDI loopback) sends every byte back on the port of the same number, and the client reads
// them from the MIDI-in rings: 1000 bytes on each of two ports, complete and in order, at both
// pacing factors and on a dual-wire stream. Received MIDI reaches the rings only while a client
// has the MIDI event on (the engine does not run here).
#include "DriverStreamingWorld.h"
#include "kext/VorlMidiArea.h"
#include "shared/vorl_enums.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace olbin::sim::test {
namespace {

constexpr uint32_t kPorts = 2;
constexpr size_t kBytesPerPort = 1000;
constexpr uint32_t kSlot = 0;

struct RoundTripCase {
    const char* name;
    uint32_t clock;
    uint32_t firmware_version; // above 0x010009FF paces 8 bytes a window, else 2
    bool dual_wire;
    // The device loops audio (which loops MIDI too) rather than MIDI alone.
    bool audio_loopback = false;
};

void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << c.name;
}

// The default configuration's first device with two MIDI ports each way.
SimDeviceDescription midi_device(const RoundTripCase& c) {
    std::ifstream file(OLBIN_SIM_CONFIG_DIR "/default.json");
    EXPECT_TRUE(file.good());
    SimDeviceDescription d = SimDeviceDescription::list_from_json(nlohmann::json::parse(file))[0];
    d.rate_mask = 0x7F;
    d.firmware_version = c.firmware_version;
    if (c.dual_wire) {
        d.device_flags |= pelm::vorl::DEVICE_FLAG_DUAL_WIRE;
    }
    d.transmitters.at(0).midi = kPorts;
    d.receivers.at(0).midi = kPorts;
    return d;
}

// The byte number i of port p sends: distinct per port, never repeating within a port's run
// of 256, so a lost, doubled or swapped byte shows.
uint8_t byte_of(uint32_t port, size_t i) {
    return static_cast<uint8_t>(i * 7 + port * 101);
}

// The client's side of the area, as the layout asks it to behave.
class RingClient {
public:
    explicit RingClient(uint8_t* area) : area_(area, kMidiAreaSize) {}

    // Tops up port p's MIDI-out ring (keeping one entry free), every 5th byte due `lead_ns`
    // after `now_ns`, the others at once.
    void fill(uint32_t p, uint64_t now_ns, uint64_t lead_ns) {
        DEVICE_MIDI_BUFFER& r = *area_.OutRing(kSlot, p);
        uint32_t w = r.write_index & kMidiRingIndexMask;
        while (queued_[p] < kBytesPerPort && ((w + 1) & kMidiRingIndexMask) != r.read_index) {
            r.bytes[w] = byte_of(p, queued_[p]);
            r.byte_time[w] = queued_[p] % 5 == 0 ? now_ns + lead_ns : kMidiTimeAtOnce;
            w = (w + 1) & kMidiRingIndexMask;
            r.write_index = w; // after the entry, as the producer must
            ++queued_[p];
        }
    }

    // Everything port p's MIDI-in ring holds, appended to what came before.
    const std::vector<uint8_t>& drain(uint32_t p) {
        DEVICE_MIDI_BUFFER& r = *area_.InRing(kSlot, p);
        uint32_t rd = r.read_index & kMidiRingIndexMask;
        const uint32_t w = r.write_index & kMidiRingIndexMask;
        while (rd != w) {
            received_[p].push_back(r.bytes[rd]);
            rd = (rd + 1) & kMidiRingIndexMask;
        }
        r.read_index = rd;
        return received_[p];
    }

private:
    VorlMidiArea area_;
    size_t queued_[kPorts] = {};
    std::vector<uint8_t> received_[kPorts];
};

class MidiRoundTrip : public testing::TestWithParam<RoundTripCase> {
protected:
    void boot(const RoundTripCase& c) {
        SimStreamOptions options;
        options.midi_loopback = !c.audio_loopback;
        options.loopback.enabled = c.audio_loopback;
        world_.add_device(midi_device(c), options);
        ASSERT_TRUE(world_.settle());
        if (c.clock != pelm::vorl::CLOCK_48000) {
            world_.set_rate(c.clock);
            ASSERT_TRUE(world_.settle());
        }
        ASSERT_EQ(world_.manager().current_clock, c.clock);
        // The reference locks and the streams carry data.
        world_.run_for(500ms);
    }

    uint64_t now_ns() { return static_cast<uint64_t>(world_.machine().now().count()); }

    DriverStreamingWorld world_;
};

TEST_P(MidiRoundTrip, ThousandBytesOnTwoPortsComeBackCompleteAndInOrder) {
    const RoundTripCase& c = GetParam();
    boot(c);
    ASSERT_EQ(world_.manager().recv_streams[0].dual_wire, c.dual_wire ? 1 : 0);
    RingClient client(world_.manager().midi_area);
    world_.manager().midi_client_registered = 1;

    for (int step = 0; step < 500; ++step) {
        bool complete = true;
        for (uint32_t p = 0; p < kPorts; ++p) {
            client.fill(p, now_ns(), 3000000);
            complete = complete && client.drain(p).size() >= kBytesPerPort;
        }
        if (complete) {
            break;
        }
        world_.run_for(10ms);
    }
    world_.run_for(100ms);
    for (uint32_t p = 0; p < kPorts; ++p) {
        const std::vector<uint8_t>& got = client.drain(p);
        ASSERT_EQ(got.size(), kBytesPerPort) << "port " << p;
        for (size_t i = 0; i < kBytesPerPort; ++i) {
            ASSERT_EQ(got[i], byte_of(p, i)) << "port " << p << " byte " << i;
        }
    }
    const SimMidiCounters& device = world_.streams(0).midi().counters();
    EXPECT_EQ(device.bytes_received, kPorts * kBytesPerPort);
    EXPECT_EQ(device.bytes_sent, kPorts * kBytesPerPort);
    EXPECT_EQ(device.bytes_lost, 0u);
    EXPECT_EQ(device.bad_labels, 0u);
    EXPECT_EQ(world_.manager().rx_errors, 0u);
    EXPECT_EQ(world_.manager().tx_errors, 0u);
}

TEST_P(MidiRoundTrip, ReceivedMidiIsNotStoredWhileNoClientWantsItAndNoEngineRuns) {
    const RoundTripCase& c = GetParam();
    boot(c);
    RingClient client(world_.manager().midi_area);
    world_.manager().midi_client_registered = 0;
    client.fill(0, now_ns(), 0);
    world_.run_for(200ms);
    EXPECT_GT(world_.streams(0).midi().counters().bytes_sent, 0u) << "the device sent some back";
    EXPECT_TRUE(client.drain(0).empty());
}

const RoundTripCase kRoundTrips[] = {
    {"48k_fast_pacing", pelm::vorl::CLOCK_48000, 0x81200010, false},
    {"48k_audio_loopback", pelm::vorl::CLOCK_48000, 0x81200010, false, true},
    {"48k_slow_pacing", pelm::vorl::CLOCK_48000, 0x01000900, false},
    {"96k_slow_pacing", pelm::vorl::CLOCK_96000, 0x01000900, false},
    {"192k_dual_wire", pelm::vorl::CLOCK_192000, 0x81200010, true},
    {"176k_dual_wire_slow_pacing", pelm::vorl::CLOCK_176400, 0x01000900, true},
};

INSTANTIATE_TEST_SUITE_P(Runs, MidiRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace olbin::sim::test
