// What the mixer benchmarks measure against: olbin-simhost --serve on sim/configs/mixer.json as
// its own process (real time), its socket and HOME in a temporary folder, the device model on it,
// and the Model D's EAP area open. Message thread only; JUCE must be running.
#pragma once

#include "pal/TheSystem.h"
#include "tests/system/ChildProcess.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace olbin::bench {

constexpr uint64_t kModelD = 0x0a0b0c0001002002ull;

class ModelDOnSimHost {
public:
    // Starts it all; error() says what did not come up.
    ModelDOnSimHost();
    // Deletes the mixer settings holder, closes the model, stops olbin-simhost, removes the folder.
    ~ModelDOnSimHost();
    ModelDOnSimHost(const ModelDOnSimHost&) = delete;
    ModelDOnSimHost& operator=(const ModelDOnSimHost&) = delete;

    const std::string& error() const { return failure; }
    // The first bus, holding the Model D; only when error() is empty.
    event_bus& bus() { return *firstBus; }
    juce::File folder() const { return juce::File(root); }

private:
    std::string root;
    std::string failure;
    std::unique_ptr<olbin::integration::ChildProcess> simhost;
    pelm::vorl::reference<TheSystem> system;
    event_bus* firstBus = nullptr;
};

}  // namespace olbin::bench
