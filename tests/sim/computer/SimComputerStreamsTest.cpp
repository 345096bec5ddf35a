// The simulated computer's streaming side, in virtual time: a device's streams join its bus
// when it is plugged (also at run time, with its streaming options) and leave before it is
// unplugged; each controller's bus streams and captures on its own.
#include "sim/computer/SimComputer.h"
#include "sim/computer/SimComputerError.h"
#include "sim/computer/SimReport.h"
#include "tests/sim/bus/PcapngReader.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

namespace olbin::sim {
namespace {

using namespace std::chrono_literals;

// Both GUIDs must match entries in default.json, because default_device looks them up there.
constexpr uint64_t kModelA = 0x0A0B0C0000401001ull;
constexpr uint64_t kModelD = 0x0A0B0C0001002002ull;

SimDeviceDescription default_device(uint64_t guid) {
    const SimComputerConfig config =
        SimComputerConfig::from_file(std::string(OLBIN_SIM_CONFIG_DIR) + "/default.json");
    for (const SimDeviceDescription& device : config.devices) {
        if (device.guid == guid) {
            return device;
        }
    }
    // ADD_FAILURE marks the test failed but carries on, which a function returning a value needs;
    // FAIL would only compile in a void function. The caller then gets a default description.
    ADD_FAILURE() << "default.json has no device " << std::hex << guid;
    return {};
}

// Data packets the device's receivers took so far.
uint64_t received_data(SimComputer& computer, SimDeviceId id) {
    // Summed over all receivers, so a positive result shows that at least one of them took data.
    // The streams are only reached inside the callback.
    uint64_t data = 0;
    computer.with_device_streams(id, [&data](const SimDeviceStreams& streams) {
        for (size_t e = 0; e < streams.receiver_count(); ++e) {
            data += streams.receiver(e).counters().data_packets;
        }
    });
    return data;
}

TEST(SimComputerStreams, ADevicePluggedAtRunTimeStreamsWithItsOptionsAndStopsWhenUnplugged) {
    SimComputerConfig config;
    config.devices.push_back(default_device(kModelA));
    SimComputer computer(config);
    // The computer runs first, so that the next device really arrives on a bus already in use.
    computer.run_for(2s);

    SimStreamOptions options;
    options.clock.ppm_offset = 40;
    // The options travel with the plug call, as a device added at run time has no entry in the
    // configuration's streaming list.
    const SimDeviceId model_d = computer.plug(default_device(kModelD), options);
    computer.run_for(3s);
    computer.with_device_streams(model_d, [](const SimDeviceStreams& streams) {
        EXPECT_EQ(streams.options().clock.ppm_offset, 40);
        EXPECT_TRUE(streams.host_stream_present());
    });
    EXPECT_GT(received_data(computer, model_d), 0u);

    // The id dies with the unplug: later access to its streams throws instead of returning
    // leftovers.
    computer.unplug(model_d);
    EXPECT_THROW(computer.with_device_streams(model_d, [](const SimDeviceStreams&) {}),
                 SimComputerError);
    // Lets the streams react to the departure before the first snapshot; packets still counted
    // after it would make a stopped stream look alive.
    computer.run_for(2s);
    // The Model D's channels fell silent; the Model A's two streams run on.
    const nlohmann::ordered_json before = SimReport::standard().build(computer);
    computer.run_for(1s);
    const nlohmann::ordered_json after = SimReport::standard().build(computer);
    // The loop below compares the two reports index by index, which needs equally long lists.
    // Stopped streams therefore have to stay listed with a count that no longer moves.
    ASSERT_EQ(after.at("streams").size(), before.at("streams").size());
    uint32_t streams_running = 0;
    for (size_t i = 0; i < after.at("streams").size(); ++i) {
        // A stream counts as running when its packet total grew in the second between the reports;
        // a total above zero would also count those that have stopped.
        streams_running += after.at("streams")[i].at("packets").get<uint64_t>() >
                                   before.at("streams")[i].at("packets").get<uint64_t>()
                               ? 1
                               : 0;
    }
    EXPECT_EQ(streams_running, 2u) << after.at("streams");
    EXPECT_EQ(after.at("bus").at("devices").size(), 1u);
}

TEST(SimComputerStreams, EachControllersBusStreamsAndCapturesOnItsOwn) {
    // Names of this process: other builds may run this test at the same time.
    const std::string base = testing::TempDir() + "simhost-" + std::to_string(::getpid());
    const std::string path = base + "-two-buses.pcapng";
    // Controller 0 keeps the path as given, so only the second bus gets a number.
    const std::string second_path = capture_file_of(path, 1);
    EXPECT_EQ(second_path, base + "-two-buses.1.pcapng");
    SimComputerConfig config;
    config.controllers = 2;
    config.devices.push_back(default_device(kModelA));
    // Controllers are numbered from 0, so the only device sits on the second bus and the first
    // stays empty.
    config.devices.back().controller = 1;
    SimComputerOptions options;
    options.capture_path = path;
    {
        // The inner block destroys the computer before its capture files are read and removed.
        SimComputer computer(config, options);
        computer.run_for(3s);
        const SimDeviceId model_a = *computer.find_device(1, kModelA);
        EXPECT_GT(received_data(computer, model_a), 0u);
        // The empty bus must not have seen a packet on any channel, which rules out traffic
        // leaking over from controller 1.
        computer.with_streaming(0, [](SimBusStreaming& bus) {
            for (uint32_t channel = 0; channel < firewire::kIsochChannelCount; ++channel) {
                EXPECT_FALSE(bus.monitor().channel(channel).seen) << "channel " << channel;
            }
        });
        const nlohmann::ordered_json report = SimReport::standard().build(computer);
        ASSERT_EQ(report.at("streams").size(), 2u) << report.at("streams");
        for (const auto& stream : report.at("streams")) {
            EXPECT_EQ(stream.at("controller"), 1u);
        }
        // Capturing ends while the computer still exists, so the files are complete when they are
        // read below.
        EXPECT_EQ(computer.stop_captures(), "");
    }
    // Controller 0's file holds its two header blocks only.
    EXPECT_EQ(test::read_blocks(path).size(), 2u);
    // Two header blocks, as in the other file, plus more than 8000 others from three seconds of
    // traffic.
    EXPECT_GT(test::read_blocks(second_path).size(), 2u + 8000);
    std::filesystem::remove(path);
    std::filesystem::remove(second_path);
}

struct CaptureName {
    const char* path;
    uint32_t controller;
    const char* expected;
};

class SimComputerCaptureNames : public testing::TestWithParam<CaptureName> {};

TEST_P(SimComputerCaptureNames, PutTheControllerBeforeTheExtension) {
    EXPECT_EQ(capture_file_of(GetParam().path, GetParam().controller), GetParam().expected);
}

// The number goes before the last dot of the file name: "run.x.pcapng" on controller 7 becomes
// "run.x.7.pcapng". The dot in the directory "/tmp/a.b" is no extension, so "run" simply gets ".1"
// at its end.
INSTANTIATE_TEST_SUITE_P(Cases, SimComputerCaptureNames,
                         testing::Values(CaptureName{"run.pcapng", 0, "run.pcapng"},
                                         CaptureName{"run.pcapng", 3, "run.3.pcapng"},
                                         CaptureName{"/tmp/a.b/run", 1, "/tmp/a.b/run.1"},
                                         CaptureName{"out/run.x.pcapng", 7, "out/run.x.7.pcapng"}));

} // namespace
} // namespace olbin::sim
