// olbin-simctl eap against olbin-simhost --serve with the default configuration: the Model D's
// area as the EAP device reads it, its peaks, a coefficient, a router and a stream
// configuration written once however often they are asked for, the Model A left alone, a
// device whose commands never end, and bad input that sends nothing; the report at the end
// shows what reached the devices.
#include "tests/system/SimHostFixture.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace olbin::integration {
namespace {

constexpr const char* kModelA = "0a0b0c0000401001";
constexpr const char* kModelD = "0a0b0c0001002002";
constexpr const char* kStuck = "0a0b0c0001002003";

class SimCtlEapTest : public SimHostFixture {
protected:
    std::vector<std::string> simhost_arguments() const override {
        return {"--config", OLBIN_DEFAULT_CONFIG, "--serve", "--report"};
    }
    // Runs olbin-simctl eap and expects `status`.
    std::string eap(std::vector<std::string> args, int expected = 0) {
        args.insert(args.begin(), "eap");
        const Finished finished = simctl(args);
        EXPECT_EQ(finished.status, expected) << finished.err;
        return expected == 0 ? finished.out : finished.err;
    }
    // Stops olbin-simhost and answers its report's devices by GUID.
    std::map<std::string, nlohmann::json> report() {
        const Finished finished = simhost_->stop(SIGTERM, 30s);
        simhost_.reset();
        EXPECT_EQ(finished.status, 0) << finished.err;
        const nlohmann::json report = nlohmann::json::parse(
            finished.out.substr(finished.out.find("\n{") + 1), nullptr, false);
        std::map<std::string, nlohmann::json> devices;
        if (report.is_discarded()) {
            ADD_FAILURE() << "no report: " << finished.out;
            return devices;
        }
        for (const nlohmann::json& device : report["bus"]["devices"]) {
            devices[device["guid"]] = device["eap"];
        }
        return devices;
    }
};

// The driver lists a device before it read its flags; the EAP device reads its area at open
// only when the flags say it has one.
bool eap_listed(const nlohmann::json& status, const std::string& guid) {
    for (const nlohmann::json& device : status.value("devices", nlohmann::json::array())) {
        if (device["guid"] == guid) {
            return device["device_flags"] == 4;
        }
    }
    return false;
}

TEST_F(SimCtlEapTest, WritesReachTheDeviceOnceAndBadInputSendsNothing) {
    ASSERT_TRUE(eventually([&] { return eap_listed(status(), kModelD); }));

    const nlohmann::json shown = nlohmann::json::parse(eap({kModelD}), nullptr, false);
    ASSERT_FALSE(shown.is_discarded());
    EXPECT_TRUE(shown["supported"]);
    EXPECT_EQ(shown["caps"]["mixer_outputs"], 16);
    EXPECT_EQ(shown["caps"]["mixer_inputs"], 18);
    EXPECT_EQ(shown["caps"]["most_routes"], 64);

    // The default router: 16 transmitter routes, 10 receiver routes; the host plays silence.
    // The first peaks come once the driver streams (a loaded machine takes its time).
    nlohmann::json peaks;
    ASSERT_TRUE(eventually([&] {
        peaks = nlohmann::json::parse(eap({kModelD, "peaks", "0", "34"}));
        return peaks.size() == 34 && peaks[0] == 4095;
    }, 60s)) << peaks.dump();
    for (size_t r = 0; r < 26; ++r) {
        EXPECT_EQ(peaks[r], r < 16 ? 4095 : 0) << "route " << r;
    }

    for (int repeat = 0; repeat < 2; ++repeat) {
        eap({kModelD, "mixer", "0", "0", "16384"});
        eap({kModelD, "router", "0x30000", "40b0", "41b1", "b024", "2040"});
    }
    const std::string streams = directory_ + "/streams.json";
    std::ofstream(streams) << R"({"tx": [{"audio": 8, "midi": 1}, {"audio": 8}],
                                  "rx": [{"audio": 8, "midi": 1}, {"audio": 4}]})";
    eap({kModelD, "streams", "0x10000", streams});

    const std::string malformed = directory_ + "/malformed.json";
    std::ofstream(malformed) << R"({"tx": [{"audio": -1}]})";
    struct Bad {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    for (const Bad& bad : {
             Bad{"malformed stream file", {kModelD, "streams", "0x10000", malformed}, 1},
             Bad{"missing stream file", {kModelD, "streams", "0x10000", directory_ + "/none"}, 1},
             Bad{"value that is no number", {kModelD, "mixer", "0", "0", "loud"}, 2},
             Bad{"unknown operation", {kModelD, "fade"}, 2},
             Bad{"route that is no hex word", {kModelD, "router", "0x10000", "xyz"}, 2},
             Bad{"device not on the bus", {"0a0b0c0009999999"}, 1},
         }) {
        SCOPED_TRACE(bad.what);
        const std::string err = eap(bad.args, bad.status);
        EXPECT_EQ(err.rfind("olbin-simctl: ", 0), 0u) << err;
    }
    EXPECT_NE(eap({"0a0b0c0009999999"}, 1).find("no device 0x0a0b0c0009999999 on the bus"),
              std::string::npos);

    EXPECT_FALSE(nlohmann::json::parse(eap({kModelA}))["supported"]);

    const std::string stuck = directory_ + "/stuck.json";
    std::ofstream(stuck) << R"({"guid": "0x0A0B0C0001002003", "flags": ["eap"],
                                "transmitters": [{"audio": 2}], "receivers": [{"audio": 2}],
                                "faults": {"eap_command": {"busy_ms": "never"}}})";
    ASSERT_EQ(simctl({"plug", stuck}).status, 0);
    ASSERT_TRUE(eventually([&] { return eap_listed(status(), kStuck); }));
    eap({kStuck, "router", "0x10000", "40b0"});
    // The wait's 400 ms are the EAP device's tests' business; here it ends, and says why.
    EXPECT_NE(eap({kStuck, "store"}, 1).find("EAP command timeout"), std::string::npos);

    std::map<std::string, nlohmann::json> devices = report();
    const nlohmann::json& d = devices[kModelD];
    EXPECT_EQ(d["coefficients"][0][0], 16384);
    EXPECT_EQ(d["commands"], nlohmann::json({"0x80030001", "0x80010003"}));
    // One coefficient, routing and its command, then the streams' routing, block (three writes
    // of at most 512 bytes) and command.
    EXPECT_EQ(d["writes"], 8);
    const nlohmann::json routes = {"40b0", "41b1", "b024", "2040"};
    EXPECT_EQ(d["modes"][0]["routes"], routes);
    EXPECT_EQ(d["modes"][1]["routes"], routes);
    EXPECT_EQ(d["modes"][2]["routes"].size(), 38u);
    EXPECT_EQ(d["modes"][0]["streams"]["rx"], nlohmann::json({8, 4}));
    EXPECT_EQ(devices[kModelA], nlohmann::json({{"present", false}, {"requests", 0}}));
    EXPECT_EQ(devices[kStuck]["modes"][0]["routes"].size(), 2u + 2 + 16);
    EXPECT_EQ(devices[kStuck]["commands"], nlohmann::json({"0x80010001"}));
}

} // namespace
} // namespace olbin::integration
