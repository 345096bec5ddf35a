// MIDI through olbin-simhost serving its socket, with olbin-simctl as separate processes: a
// device in MIDI loopback sends back what midi-send queued, midi-monitor prints it on its port
// byte for byte, and the report counts the device's bytes; a delayed byte waits for its time;
// bad requests fail with one line.
#include "tests/system/SimHostFixture.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace olbin::integration {
namespace {

class SimCtlMidiTest : public SimHostFixture {
protected:
    std::vector<std::string> simhost_arguments() const override {
        return {"--config", OLBIN_MIDI_LOOPBACK_CONFIG, "--serve", "--report"};
    }

    // The device is listed, named and locked, and its streams run.
    void wait_for_streaming() {
        ASSERT_TRUE(eventually([&] {
            const nlohmann::json s = status();
            return s.contains("devices") && s["devices"].size() == 1 &&
                   s["devices"][0]["nickname"] != "" && s["devices"][0]["locked"] == true;
        }));
        // The timing reference locks within about 100 ms of the streams' start.
        std::this_thread::sleep_for(500ms);
    }

    std::unique_ptr<ChildProcess> monitor() {
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{OLBIN_SIMCTL_BIN, "midi-monitor"});
        const std::optional<std::string> first = child->read_line(10s);
        EXPECT_EQ(first, std::optional<std::string>("monitoring MIDI in"));
        return child;
    }
};

// The bytes of lines "slot 0 port 0: ..." until `count` arrived or `limit` passed; any other
// line fails the test.
std::vector<std::string> port0_bytes(ChildProcess& monitor, size_t count,
                                     std::chrono::milliseconds limit = 10s) {
    const std::string prefix = "slot 0 port 0:";
    std::vector<std::string> bytes;
    while (bytes.size() < count) {
        const std::optional<std::string> line = monitor.read_line(limit);
        if (!line) {
            break;
        }
        if (line->rfind(prefix, 0) != 0) {
            ADD_FAILURE() << "unexpected line: " << *line;
            continue;
        }
        std::istringstream words(line->substr(prefix.size()));
        for (std::string word; words >> word;) {
            bytes.push_back(word);
        }
    }
    return bytes;
}

TEST_F(SimCtlMidiTest, BytesComeBackOnTheirPortByteForByteAndTheDeviceCountsThem) {
    wait_for_streaming();
    std::unique_ptr<ChildProcess> watcher = monitor();
    const Finished sent = simctl({"midi-send", "0", "0", "90", "3C", "7F", "80", "3C", "00"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(sent.out, "");
    EXPECT_EQ(port0_bytes(*watcher, 6),
              (std::vector<std::string>{"90", "3C", "7F", "80", "3C", "00"}));
    EXPECT_TRUE(watcher->lines_until_quiet(500ms).empty()) << "nothing more arrives";
    watcher->stop(SIGTERM);

    const Finished host = simhost_->stop(SIGTERM, 30s);
    simhost_.reset();
    ASSERT_EQ(host.status, 0) << host.err;
    const size_t start = host.out.find('{');
    ASSERT_NE(start, std::string::npos) << host.out;
    const nlohmann::json report = nlohmann::json::parse(host.out.substr(start), nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << host.out;
    const nlohmann::json& midi = report["bus"]["devices"][0]["streaming"]["midi"];
    EXPECT_EQ(midi["loopback"], true);
    EXPECT_EQ(midi["bytes_received"], 6);
    EXPECT_EQ(midi["bytes_sent"], 6);
    EXPECT_EQ(midi["bytes_lost"], 0);
}

TEST_F(SimCtlMidiTest, ADelayedByteWaitsForItsTime) {
    wait_for_streaming();
    std::unique_ptr<ChildProcess> watcher = monitor();
    const auto start = std::chrono::steady_clock::now();
    const Finished sent = simctl({"midi-send", "0", "0", "+400", "B0", "07", "64"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(port0_bytes(*watcher, 3), (std::vector<std::string>{"B0", "07", "64"}));
    // Sent up to 4 ms early, and the uptime was read after the process started.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 390ms);
    watcher->stop(SIGTERM);
}

TEST_F(SimCtlMidiTest, BadRequestsFailWithOneLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case kCases[] = {
        {{"midi-send", "0", "0"}, 2, "midi-send takes SLOT PORT [+MS] HEX..."},
        {{"midi-send", "0", "0", "+5"}, 2, "midi-send takes at least one MIDI byte"},
        {{"midi-send", "0", "0", "9G"}, 2, "a MIDI byte is one or two hex digits, not \"9G\""},
        {{"midi-send", "0", "0", "123"}, 2, "a MIDI byte is one or two hex digits, not \"123\""},
        {{"midi-send", "5", "0", "90"}, 2, "the slot must be 0 to 4"},
        {{"midi-send", "0", "1", "90"}, 1, "slot 0 has 1 MIDI-out ports"},
        {{"midi-send", "2", "0", "90"}, 1, "slot 2 holds no device"},
        {{"midi-monitor", "x"}, 2, "midi-monitor takes no arguments"},
    };
    wait_for_streaming();
    for (const Case& c : kCases) {
        const Finished finished = simctl(c.args);
        EXPECT_EQ(finished.status, c.status) << c.message;
        EXPECT_NE(finished.err.find(c.message), std::string::npos) << finished.err;
        EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
    }
}

} // namespace
} // namespace olbin::integration
