/*
 * Feeds one input text to the simulator's JSON readers and reports the first thing that goes wrong
 * as a string, empty when nothing did. Run passes each reader to Read as a callable, and Read
 * sorts whatever exception escapes into an accepted answer or a failure. Records that come back go
 * on to CheckConfig and CheckDevice. The configuration reader gets the raw text, while the later
 * readers share one parsed value, so their order matters.
 */
#include "fuzz/sim_config_harness.h"

#include "sim/computer/SimComputerConfig.h"
#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimDeviceDescription.h"
#include "sim/device/SimDeviceFaults.h"
#include "sim/device/SimFaultInjector.h"
#include "sim/device/SimRegisterMap.h"
#include "sim/device/SimStreamOptions.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <typeinfo>

namespace sim_fuzz {
namespace {

using namespace olbin::sim;

class Harness {
public:
    // The parameter hides the member of the same name, so the move takes from the parameter.
    explicit Harness(std::string text) : text(std::move(text)) {}

    std::string Run() {
        // Works from the raw text, so this reader also meets input that is not JSON at all.
        Read("configuration", [this] { CheckConfig(SimComputerConfig::from_text(text, "fuzz")); });
        // The other readers take JSON their callers parsed without exceptions. The plugged
        // device comes last: like the simulated computer, it takes the "streaming" object out.
        nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
        // With exceptions off, a syntax error yields a discarded value. What the configuration
        // reader left in `failure` is still the result.
        if (value.is_discarded()) {
            return failure;
        }
        Read("streaming", [&value] { SimStreamOptions::from_json(value, "streaming").validate(); });
        Read("faults", [&value] { SimDeviceFaults::from_json(value, "faults"); });
        Read("plugged device", [&value, this] {
            const SimStreamOptions streaming = take_streaming_options(value, "device");
            streaming.validate();
            CheckDevice(SimDeviceDescription::from_json(value, "device"));
        });
        return failure;
    }

private:
    void Fail(const std::string& what) {
        // Later failures are dropped, so the report names the first check that broke.
        if (failure.empty()) {
            failure = what;
        }
    }

    // Runs one reader: its own error is an answer, anything else escaping is a failure.
    template <class Body> void Read(const char* reader, Body body) {
        try {
            body();
        } catch (const SimDescriptionError& error) {
            if (std::string(error.what()).empty()) {
                Fail(std::string(reader) + ": an error without a message");
            }
        } catch (const std::exception& error) {
            Fail(std::string(reader) + ": " + typeid(error).name() + " escaped: " + error.what());
        } catch (...) {
            Fail(std::string(reader) + ": a non-standard exception escaped");
        }
    }

    void CheckConfig(const SimComputerConfig& config) {
        if (config.controllers < 1 || config.controllers > SimComputerConfig::kMaxControllers) {
            Fail("configuration: " + std::to_string(config.controllers) + " controllers");
        }
        if (config.streaming.size() != config.devices.size()) {
            Fail("configuration: streaming records differ in number from the devices");
        }
        for (const SimDeviceDescription& device : config.devices) {
            // Controllers count from zero: with 2 controllers, 0 and 1 are valid and 2 is already
            // outside.
            if (device.controller >= config.controllers) {
                Fail("configuration: a device on a controller the computer does not have");
            }
            CheckDevice(device);
        }
        for (const SimStreamOptions& streaming : config.streaming) {
            streaming.validate();
        }
    }

    // What SimDevice builds from a description, in each rate mode it can switch to.
    void CheckDevice(const SimDeviceDescription& device) {
        device.validate();
        for (SimRateMode mode : {SimRateMode::low, SimRateMode::mid, SimRateMode::high}) {
            // Each pass builds a fresh map, so no mode inherits state from the one before. The
            // final switch to low covers leaving that mode.
            SimRegisterMap map(device, mode);
            const SimFaultInjector faults(device.faults, map);
            map.set_rate_mode(SimRateMode::low);
        }
    }

    const std::string text;
    std::string failure;
};

} // namespace

std::string RunSimConfigHarness(const uint8_t* data, size_t size) {
    // The explicit size keeps zero bytes inside the text instead of ending it at the first one.
    return Harness(std::string(reinterpret_cast<const char*>(data), size)).Run();
}

} // namespace sim_fuzz
