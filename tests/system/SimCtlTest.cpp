// olbin-simhost serving its socket and olbin-simctl as separate processes: the bus as a client
// sees it, a rate change announced 5, 3 and 4 in that order, nicknames, plugging and unplugging
// at run time, one-line failures, and the socket closed to other users.
#include "tests/system/SimHostFixture.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olbin::integration {
namespace {

using SimCtlTest = SimHostFixture;

// The key must be tested first: operator[] on a const json object requires it to exist. A status
// without a device list counts as 0, so a polling caller simply tries again.
size_t device_count(const nlohmann::json& status) {
    return status.contains("devices") ? status["devices"].size() : 0;
}

// Counts newline characters, so text after the last newline is not a line: "a\nb" gives 1. A
// result of 1 therefore also means that the message was ended properly.
size_t line_count(const std::string& text) {
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

// A device is listed as soon as the driver took it; its nickname and the master's clock
// capabilities follow once the restart read the devices.
bool settled(const nlohmann::json& status, size_t devices) {
    // Comparing the count first also protects the loop below: for the 2 or 3 devices the tests ask
    // for, a match proves that the list exists.
    if (device_count(status) != devices) {
        return false;
    }
    for (const nlohmann::json& device : status["devices"]) {
        if (device["nickname"] == "") {
            return false;
        }
    }
    // The comparison is exact, order included. The values agree with the rate indexes that the bus
    // takes: 1, 2 and 4 for 44100, 48000 and 96000 Hz.
    return status["clock_caps"] == nlohmann::json({1, 2, 4});
}

// The notification numbers of `watcher`'s lines ("4 interface-ready") up to and including the
// first 4, within `limit` each.
std::vector<std::string> lines_to_ready(ChildProcess& watcher,
                                        std::chrono::milliseconds limit = 20s) {
    // Returns whatever arrived if a line fails to come in time or the watcher ends, so callers
    // must check for the final 4 themselves. The limit starts anew with each line, so the total
    // wait can be longer.
    std::vector<std::string> lines;
    while (std::optional<std::string> line = watcher.read_line(limit)) {
        // "4 interface-ready" becomes "4"; a line without a space is kept whole, since find then
        // returns npos.
        lines.push_back(line->substr(0, line->find(' ')));
        if (lines.back() == "4") {
            break;
        }
    }
    return lines;
}

// 5, then 3, then any number of further 5s, then 4.
bool is_rate_change(const std::vector<std::string>& lines) {
    // Accepted: 5 3 4 and 5 3 5 5 4. Refused: 5 4, which is too short, and 5 3 3 4, where the loop
    // meets a second 3.
    if (lines.size() < 3 || lines[0] != "5" || lines[1] != "3" || lines.back() != "4") {
        return false;
    }
    // Starts after the 5 and 3 and stops before the last entry, which was already checked to be 4.
    // With three lines it does not run at all.
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        if (lines[i] != "5") {
            return false;
        }
    }
    return true;
}

// Serves failure messages and traces only, so the trailing space does no harm. An empty list gives
// an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + " ";
    }
    return text;
}

TEST_F(SimCtlTest, StatusListsBothDevicesWithTheirNicknames) {
    // Declared outside the lambda so that the last status polled is both what the checks below
    // examine and what a failed wait prints.
    nlohmann::json bus;
    ASSERT_TRUE(eventually([&] {
        bus = status();
        return settled(bus, 2);
    })) << bus.dump();
    // The order is part of what is checked: other tests address these devices by slot, 0 for the
    // desk model and 1 for the rack model.
    EXPECT_EQ(bus["devices"][0]["nickname"], "Desk Model A");
    EXPECT_EQ(bus["devices"][1]["nickname"], "Rack Model D");
    EXPECT_EQ(bus["devices"][0]["guid"], "0a0b0c0000401001");
    EXPECT_EQ(bus["devices"][0]["state"], 1);
    // Index 2 stands for the 48000 Hz checked below, which is why the rate-change test can go to 1
    // and 4 and cause a real change each time.
    EXPECT_EQ(bus["rate_index"], 2);
    EXPECT_EQ(bus["op_mode"], 1);
    // The words beside the numbers.
    EXPECT_EQ(bus["rate_hz"], 48000);
    EXPECT_EQ(bus["op_mode_name"], "Normal Mode");
    EXPECT_EQ(bus["devices"][0]["state_name"], "normal");
}

TEST_F(SimCtlTest, WatchPrintsEachNotificationsNumberAndName) {
    // Registering earlier could catch start-up notifications, and the first line would then not
    // have to be the 4.
    ASSERT_TRUE(eventually([&] { return settled(status(), 2); }));
    // Registering while the bus is settled answers 4 at once.
    std::unique_ptr<ChildProcess> plain = watch();
    std::optional<std::string> line = plain->read_line(20s);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "4 interface-ready");
    ChildProcess json({OLBIN_SIMCTL_BIN, "watch", "--json"});
    line = json.read_line(20s);
    ASSERT_TRUE(line.has_value());
    // Compared as parsed JSON, so neither the order of the keys nor the spacing matters.
    EXPECT_EQ(nlohmann::json::parse(*line),
              nlohmann::json({{"notification", 4}, {"name", "interface-ready"}}));
}

TEST_F(SimCtlTest, ARefusedDeviceShowsState6AndTheLogSaysWhy) {
    ASSERT_TRUE(eventually([&] { return settled(status(), 2); }));
    const std::string file = directory_ + "/nameless.json";
    // The receiver has two audio channels but the description gives no names for them, which is
    // the reason for refusal that the log must state.
    std::ofstream(file) << R"({"product_id": 2, "serial": 5, "receivers": [{"audio": 2}]})";
    const Finished plugged = simctl({"plug", file});
    ASSERT_EQ(plugged.status, 0) << plugged.err;
    // Product 2 and serial 5 give the GUID's low half: 2 << 22 is 0x00800000, plus 5 gives
    // 0x00800005. Only the start of the line is compared, which leaves the device number open.
    EXPECT_EQ(plugged.out.rfind("plugged 0a0b0c0000800005 as device ", 0), 0u) << plugged.out;
    nlohmann::json bus;
    // settled() would not do here, as it wants a nickname from each device and this description
    // sets none. The count and the state are checked directly instead.
    ASSERT_TRUE(eventually([&] {
        bus = status();
        return device_count(bus) == 3 && bus["devices"][2]["state"] == 6;
    })) << bus.dump();
    EXPECT_EQ(bus["devices"][2]["state_name"], "Unknown error.");
    const Finished log = simctl({"log"});
    ASSERT_EQ(log.status, 0) << log.err;
    // The driver's log prints the GUID without its leading zero, so the text is a0b0c0000800005
    // and not the 16 digits olbin-simctl shows.
    EXPECT_NE(log.out.find("] OlbinFirewire: guid:a0b0c0000800005 refused: receiver entry 0 has 2 "
                           "channels but its names area holds fewer names"),
              std::string::npos)
        << log.out;
    // olbin-simhost echoes the same lines on its standard error, each after its uptime.
    const Finished host = simhost_->stop(SIGTERM, 30s);
    // The process has ended, so the fixture lets go of it; its collected output lives on in
    // `host`.
    simhost_.reset();
    EXPECT_NE(host.err.find("guid:a0b0c0000800005 refused"), std::string::npos) << host.err;
}

TEST_F(SimCtlTest, LogFollowPrintsLinesAsTheyCome) {
    ASSERT_TRUE(eventually([&] { return settled(status(), 2); }));
    ChildProcess follower({OLBIN_SIMCTL_BIN, "log", "--follow"});
    const std::optional<std::string> first = follower.read_line(20s);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->starts_with("[")) << *first;
    // Reads away the log kept so far until nothing has come for a second, so that what follows
    // belongs to the plug.
    follower.lines_until_quiet(1s);
    const std::string file = directory_ + "/later.json";
    std::ofstream(file) << R"({"product_id": 3, "serial": 9})";
    ASSERT_EQ(simctl({"plug", file}).status, 0);
    bool seen = false;
    // Lines that do not match are passed over, since plugging may log more than the one looked
    // for. The loop gives up once 20 s pass without a line.
    while (std::optional<std::string> line = follower.read_line(20s)) {
        if (line->find("guid:a0b0c0000c00009 connected") != std::string::npos) {
            seen = true;
            break;
        }
    }
    EXPECT_TRUE(seen) << "the plugged device's line followed";
}

TEST_F(SimCtlTest, RateChangeIsAnnouncedThenSettles) {
    ASSERT_TRUE(eventually([&] { return settled(status(), 2); }));
    std::unique_ptr<ChildProcess> watcher = watch();
    // Registering while the bus is settled answers 4 at once; wait for it, then for the rest
    // of start-up to pass.
    const std::vector<std::string> start = lines_to_ready(*watcher);
    // Must hold before back() is called on the next line, as back() on an empty vector is
    // undefined.
    ASSERT_FALSE(start.empty());
    ASSERT_EQ(start.back(), "4") << joined(start);
    watcher->lines_until_quiet(1500ms);

    // The bus starts at index 2, so the steps 2 to 1 and 1 to 4 are both real changes, and both
    // targets are among the supported rates.
    for (const int rate : {1, 4}) {
        SCOPED_TRACE(rate);
        const Finished set = simctl({"set-rate", std::to_string(rate)});
        ASSERT_EQ(set.status, 0) << set.err;
        const std::vector<std::string> lines = lines_to_ready(*watcher);
        EXPECT_TRUE(is_rate_change(lines)) << joined(lines);
        // Read once without polling: the new rate must already be visible when the 4 is announced.
        EXPECT_EQ(status()["rate_index"], rate) << "once watch printed 4";
        // Drains late notifications, so that the next round's first line is the 5 of its own
        // change.
        watcher->lines_until_quiet(1500ms);
    }
}

TEST_F(SimCtlTest, NicknameShowsInStatus) {
    ASSERT_TRUE(eventually([&] { return settled(status(), 2); }));
    const Finished named = simctl({"nickname", "1", "Studio B"});
    ASSERT_EQ(named.status, 0) << named.err;
    // No polling here either: the command may report success only when the new nickname can be
    // seen.
    EXPECT_EQ(status()["devices"][1]["nickname"], "Studio B");
}

TEST_F(SimCtlTest, DevicesArePluggedAndUnpluggedAtRunTime) {
    ASSERT_TRUE(eventually([&] { return settled(status(), 2); }));
    const std::string file = directory_ + "/device.json";
    // The clock offset of 20 ppm lies within the accepted range of -1000 to 1000. The failure test
    // uses 5000 to go beyond it.
    std::ofstream(file) << R"({"product_id": 2, "serial": 77, "nickname": "Plugged",
                               "transmitters": [{"audio": 2}], "receivers": [{"audio": 2}],
                               "streaming": {"clock": {"ppm_offset": 20}}})";
    const Finished plugged = simctl({"plug", file});
    ASSERT_EQ(plugged.status, 0) << plugged.err;
    nlohmann::json bus;
    ASSERT_TRUE(eventually([&] {
        bus = status();
        return settled(bus, 3);
    })) << bus.dump();
    EXPECT_EQ(bus["devices"][2]["nickname"], "Plugged");
    // Taken from the status instead of being written out, which also shows that unplug accepts a
    // GUID just as status prints it.
    const std::string guid = bus["devices"][2]["guid"];

    // The reset happens while the third device is present, so the unplug that follows must still
    // find it afterwards.
    const Finished reset = simctl({"bus-reset"});
    ASSERT_EQ(reset.status, 0) << reset.err;
    const Finished unplugged = simctl({"unplug", guid});
    ASSERT_EQ(unplugged.status, 0) << unplugged.err;
    // Being settled again means more than a count of two: both remaining devices must have
    // nicknames and the clock capabilities must be back.
    EXPECT_TRUE(eventually([&] { return settled(status(), 2); }));
}

TEST_F(SimCtlTest, APlugOfAFifoIsRefusedAtOnceAndBlocksNothing) {
    ASSERT_TRUE(eventually([&] { return settled(status(), 2); }));
    // A plain open of a FIFO for reading waits until someone opens it for writing, and nobody does
    // here. An open that waited would stall the plug.
    const std::string fifo = directory_ + "/device.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Finished plugged = simctl({"plug", fifo});
    EXPECT_EQ(plugged.status, 1);
    EXPECT_NE(plugged.err.find("not a regular file"), std::string::npos) << plugged.err;
    // A second command shows that the host still answers after the refusal, and its time counts
    // towards the limit below.
    const Finished reset = simctl({"bus-reset"});
    EXPECT_EQ(reset.status, 0) << reset.err;
    // The second covers both commands, including the start of their two processes.
    EXPECT_LT(Clock::now() - start, 1s) << "the plug held up the control loop";
    // Nothing is left waiting for a writer: opening the FIFO for writing finds no reader.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // On a FIFO that no process has open for reading, a non-blocking open for writing fails at
    // once with ENXIO. A descriptor here would mean that a reader was left behind.
    EXPECT_EQ(writer, -1);
    if (writer >= 0) {
        ::close(writer);
    }
    EXPECT_TRUE(eventually([&] { return settled(status(), 2); })) << "still two devices";
}

TEST_F(SimCtlTest, FailuresExitNonZeroWithOneLine) {
    ASSERT_TRUE(eventually([&] { return settled(status(), 2); }));
    const std::string drifting = directory_ + "/drifting.json";
    // Valid JSON with known fields, so that only the value's range can be the reason for refusal.
    std::ofstream(drifting) << R"({"product_id": 2, "streaming": {"clock": {"ppm_offset": 5000}}})";
    const std::string unknown_field = directory_ + "/colour.json";
    std::ofstream(unknown_field) << R"({"product_id": 2, "colour": "red"})";
    const std::string broken = directory_ + "/broken.json";
    std::ofstream(broken) << "{\"product_id\": 2,\n  nope: 1}";
    const std::string again = directory_ + "/again.json";
    // The GUID of the desk model, which is already on the bus.
    std::ofstream(again) << R"({"guid": "0x0a0b0c0000401001"})";
    // 2: the command line does not fit; 1: the simulated computer refused or failed.
    struct Case {
        // Empty in the first case, which runs olbin-simctl with no command at all.
        std::vector<std::string> args;
        int status;
        std::string first_line; // standard error's, all of it (one line)
    };
    // Neighbouring cases mark the border between the two statuses. Rate 7 is no index and gives 2,
    // while rate 0 is a valid index that these devices lack and gives 1. Slot 5 does not exist and
    // gives 2, while slot 4 exists but is empty and gives 1. The nickname of 64 bytes is one over
    // the limit.
    const Case cases[] = {
        {{}, 2, "olbin-simctl: name a command (see --help)"},
        {{"frobnicate"}, 2, "olbin-simctl: unknown command \"frobnicate\" (see --help)"},
        {{"set-rate"}, 2, "olbin-simctl: set-rate takes N"},
        {{"status", "now"}, 2, "olbin-simctl: status takes no arguments"},
        {{"set-rate", "fast"}, 2, "olbin-simctl: the rate must be a number, not \"fast\""},
        {{"set-rate", "7"}, 2, "olbin-simctl: the rate must be an index from 0 to 6, not 7"},
        {{"set-rate", "0"},
         1,
         "olbin-simctl: set-rate: 32000 Hz is not supported: the devices support 44100, 48000 "
         "and 96000 Hz"},
        {{"set-sync", "13"},
         2,
         "olbin-simctl: the clock source must be an index from 0 to 12, not 13"},
        {{"set-opmode", "4"},
         2,
         "olbin-simctl: the operation mode must be a number from 0 to 3, not 4"},
        {{"nickname", "5", "x"}, 2, "olbin-simctl: the slot must be a number from 0 to 4, not 5"},
        {{"nickname", "0", std::string(64, 'n')},
         2,
         "olbin-simctl: a nickname holds at most 63 bytes, this one has 64"},
        {{"nickname", "4", "x"}, 1, "olbin-simctl: nickname: slot 4 holds no device"},
        {{"set-master", "xyz"}, 2, "olbin-simctl: \"xyz\" is not a GUID (up to 16 hex digits)"},
        {{"set-master", "0xdeadbeef00000000"},
         1,
         "olbin-simctl: set-master: no device 0xdeadbeef00000000 on the bus"},
        {{"unplug", "xyz"}, 2, "olbin-simctl: \"xyz\" is not a GUID (up to 16 hex digits)"},
        {{"unplug", "0x1234"},
         1,
         "olbin-simctl: unplug: no device 0x0000000000001234 on the bus"},
        {{"watch", "--yaml"}, 2, "olbin-simctl: watch takes no arguments but --json"},
        {{"log", "all"}, 2, "olbin-simctl: log takes no arguments but --follow"},
        {{"plug", "/nonexistent/device.json"},
         1,
         "olbin-simctl: plug: /nonexistent/device.json: cannot be read"},
        {{"plug", unknown_field},
         1,
         "olbin-simctl: plug: " + unknown_field + ": colour: is not a known field"},
        {{"plug", broken},
         1,
         "olbin-simctl: plug: " + broken +
             ": not valid JSON: [json.exception.parse_error.101] parse error at line 2, column 4: "
             "syntax error while parsing object key - invalid literal; last read: "
             "'2,<U+000A>  no'; expected string literal"},
        {{"plug", again},
         1,
         "olbin-simctl: plug: a device 0x0a0b0c0000401001 is already on the bus"},
        {{"plug", drifting},
         1,
         "olbin-simctl: plug: " + drifting +
             ": streaming.clock.ppm_offset: must be a number from -1000 to 1000 ppm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Finished finished = simctl(c.args);
        EXPECT_EQ(finished.status, c.status) << finished.err;
        // Compares all of standard error, so extra lines fail too. The broken JSON case depends on
        // this: the newline in its input must appear as <U+000A> and not split the message.
        EXPECT_EQ(finished.err, c.first_line + "\n");
        EXPECT_TRUE(finished.out.empty()) << finished.out;
    }
    // The set-master cases above were all refused, so the master must still be the desk model.
    EXPECT_EQ(status()["master_guid"], "0a0b0c0000401001") << "the refused master changed nothing";
    // A GUID as the tools print it is taken as well as the 0x form.
    for (const char* guid : {"0a0b0c0000401001", "0x0A0B0C0000401001"}) {
        const Finished set = simctl({"set-master", guid});
        EXPECT_EQ(set.status, 0) << set.err;
    }
    // The variable is set through env for this one child, so the test's own environment stays as
    // it is. The path names no socket, so there is nothing to connect to.
    const Finished nowhere = run({"/usr/bin/env", "OLBIN_SIMHOST_SOCKET=" + directory_ + "/none",
                                  OLBIN_SIMCTL_BIN, "status"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(line_count(nowhere.err), 1u) << nowhere.err;
    // Only the start is compared; the rest of the line is left open.
    EXPECT_EQ(nowhere.err.rfind("olbin-simctl: status: no driver found", 0), 0u) << nowhere.err;
}

TEST_F(SimCtlTest, WatchEndsWhenTheComputerGoesAway) {
    ASSERT_TRUE(eventually([&] { return settled(status(), 2); }));
    std::unique_ptr<ChildProcess> watcher = watch();
    // Waiting for the 4 makes sure that the watcher is connected and registered before the host
    // stops. Otherwise it might fail to connect, which is a different case.
    ASSERT_FALSE(lines_to_ready(*watcher).empty());
    const Finished host = simhost_->stop(SIGTERM, 30s);
    simhost_.reset();
    EXPECT_EQ(host.status, 0) << host.err;
    const Finished watched = watcher->wait(15s);
    // Losing the host counts as a failure, with one line on standard error, and not as a normal
    // end of the watch.
    EXPECT_EQ(watched.status, 1);
    EXPECT_EQ(line_count(watched.err), 1u) << watched.err;
}

TEST_F(SimCtlTest, ConnectionsFromAnotherUidAreRefused) {
    // Only a privileged process may change to another uid, so without root the test is skipped
    // instead of failing.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "connecting as another uid needs root; run the tests as root to check it";
    }
    ASSERT_TRUE(eventually([&] { return settled(status(), 2); }));
    // Clearing the supplementary groups matters: groups inherited from root could otherwise still
    // grant access to the socket.
    const std::vector<std::string> as_nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", OLBIN_SIMCTL_BIN, "status"};
    // The socket's mode stops another user first...
    ::chmod(directory_.c_str(), 0755);
    // One message serves both refusals, so the user reads the same reason whether the file mode or
    // the host turned the connection away.
    const std::string line =
        "olbin-simctl: status: olbin-simhost refused the connection: it serves only the user it "
        "runs as\n";
    Finished refused = run(as_nobody);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(refused.err, line);
    // ...and with the file system opened up, the check of the peer still does.
    ::chmod(socket_.c_str(), 0666);
    // The mode 0666 now lets any user connect, so this refusal can come only from the host's check
    // of who is calling.
    refused = run(as_nobody);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(refused.err, line);
    EXPECT_TRUE(refused.out.empty());
    // Asked as the host's own user, to show that two refused connections did not disturb the
    // server.
    EXPECT_EQ(device_count(status()), 2u) << "the server's own user is still served";
}

} // namespace
} // namespace olbin::integration
