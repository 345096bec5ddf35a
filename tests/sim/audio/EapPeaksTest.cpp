// An EAP device's peak meters follow the audio: the HAL stand-in plays the ramp through the
// driver into the default devices (no loopback), and the Model D's routes read the level of
// what its receivers render, of what it transmits, and of a mixer output at its coefficient's
// share; a silent source reads 0.
#include "RoundTripWorld.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace olbin::sim::test {
namespace {

using namespace std::chrono_literals;

constexpr size_t kModelD = 1;
// The ramp on engine output channel c starts at (c x 2^19 mod 2^24) - 2^23 and rises by 2 a
// frame; the Model D's host channels are the engine's outputs 8 to 17.
uint32_t ramp_level(uint32_t host_channel) {
    const int32_t start = int32_t((host_channel + 8) << 19) - (1 << 23);
    return uint32_t(std::abs(start)) >> SimEapMeters::kLevelShift;
}

TEST(EapPeaks, RoutesReadTheLevelsOfTheAudioTheyCarry) {
    std::vector<SimDeviceDescription> devices = default_devices();
    ASSERT_TRUE(devices.at(kModelD).has_eap());
    SimEapDescription eap;
    eap.modes[0].routes = std::vector<uint32_t>{
        0xb040, // host channel 0 to output 0
        0xb220, // host channel 2 into mixer input 0
        0x2001, // mixer output 0 to output 1
        0x9002, // a silent source
        0x4fb0, // device input 15 to the host
    };
    eap.coefficients = {{0x2000}};
    devices[kModelD].eap = eap;

    RoundTripWorld w;
    ASSERT_TRUE(w.start(devices, {}));
    SimDevice& device = w.world().device(kModelD);
    const uint64_t peak = 0x200000 + uint64_t(device.eap_area()->section_range("peak")->offset -
                                              SimEapArea::kAreaOffset);
    const auto levels = [&device, peak] {
        const SimReadResult result = device.read(0xFFFF'E000'0000ull + peak, 5 * 4);
        EXPECT_EQ(result.response, SimResponse::complete);
        std::vector<uint32_t> out;
        for (size_t i = 0; i + 4 <= result.data.size(); i += 4) {
            // Bits 16-27 of the big-endian quadlet.
            out.push_back((uint32_t(result.data[i]) << 8 | result.data[i + 1]) & 0xFFF);
        }
        return out;
    };
    w.run_for(500ms);
    levels();
    w.run_for(200ms);
    const std::vector<uint32_t> read = levels();
    ASSERT_EQ(read.size(), 5u);
    // Within 700 ms the ramp rises by some 67000 steps: 33 levels.
    EXPECT_NEAR(read[0], ramp_level(0), 40);
    EXPECT_NEAR(read[2], ramp_level(2) / 2, 20);
    EXPECT_EQ(read[3], 0u);
    EXPECT_EQ(read[4], SimEapMeters::kMaxLevel);
}

} // namespace
} // namespace olbin::sim::test
