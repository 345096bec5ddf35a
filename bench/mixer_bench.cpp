// Gain commands per second through the mixer engine.
//
// BM_GainCommandToSimHost: the engine (Blender) follows the Model D of olbin-simhost --serve
// (sim/configs/mixer.json, started as its own process, real time) through the device model over
// the socket, as the control panel does; each iteration is one "gain" command whose value
// alternates, so that it changes one coefficient and the EAP device sends that row (one block
// write over the socket, answered by the simulated computer).
// BM_GainCommandModelOnly: the same commands on the engine's model with no device: the command
// parser, the mute and pan rules, the coefficients and meter scales alone.
#include "mixer/Blender.h"
#include "mixer/EapProperties.h"
#include "mixer/MixerDescription.h"
#include "mixer/BuiltInDescriptions.h"
#include "pal/TheSystem.h"
#include "pal/base_lock.h"
#include "shared/vorl_constants.h"
#include "tests/system/ChildProcess.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using pelm::vorl::base_guard;

constexpr uint64_t kModelD = 0x0a0b0c0001002002ull;

class CountingEvents : public juce::ChangeListener {
public:
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    size_t count = 0;
};

bool pumpUntil(const std::function<bool()>& condition, int limit_ms)
{
    const auto end = juce::Time::getMillisecondCounter() + uint32_t(limit_ms);
    while (!condition()) {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    return true;
}

void BM_GainCommandToSimHost(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    char pattern[] = "/tmp/olbin-mixer-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string folder = pattern;
    const std::string socket = folder + "/simhost.sock";
    ::setenv("OLBIN_SIMHOST_SOCKET", socket.c_str(), 1);
    ::setenv("HOME", folder.c_str(), 1);
    {
        olbin::integration::ChildProcess simhost(
            {OLBIN_SIMHOST_BIN, "--config", OLBIN_MIXER_CONFIG, "--serve"});
        if (!simhost.read_line(std::chrono::seconds(30))) {
            state.SkipWithError("olbin-simhost did not start serving");
            return;
        }
        // The driver reads the devices' flags shortly after it lists them; the model reads the
        // EAP area at open only when they are there.
        juce::Thread::sleep(2000);
        pelm::vorl::reference<TheSystem> system;
        system = new TheSystem;
        system->create();
        event_bus* bus = nullptr;
        const bool found = pumpUntil(
            [&] {
                base_guard hold(&pelm::vorl::s_root_base);
                if (system->m_buses.empty())
                    return false;
                bus = system->m_buses.front().get();
                const auto device = bus->find_device(kModelD);
                return device && device->m_supported;
            },
            20000);
        if (!found) {
            state.SkipWithError("the Model D's EAP area did not open");
        } else {
            auto blender = std::make_unique<Blender>(juce::File(folder).getChildFile("Resources"));
            CountingEvents events;
            blender->addChangeListener(&events);
            blender->start();
            blender->setDevice(kModelD, *bus);
            blender->handleUpdateNowIfNeeded();
            int value = 60;
            for (auto _ : state) {
                value = value == 60 ? 61 : 60;
                blender->actionListenerCallback("gain:00+00=" + juce::String(value));
            }
            state.SetItemsProcessed(state.iterations());
            blender->removeChangeListener(&events);
            blender.reset();
        }
        delete EapProperties::getInstance();
        system->close_all();
        system.reset();
        simhost.stop(SIGTERM, std::chrono::seconds(10));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_GainCommandToSimHost)->Unit(benchmark::kMicrosecond)->UseRealTime();

class NoEvents : public MixerEventTarget {
public:
    void mixerEventReady(const MixerEvent&) override {}
};

class NoDevice : public MixerWriteTarget {
public:
    bool canWriteMixer() const override { return true; }
    bool canWriteRouter() const override { return true; }
    bool canWriteStreams() const override { return true; }
    void writeMixer(uint32_t, uint32_t, const uint32_t* values, uint32_t) override
    {
        benchmark::DoNotOptimize(values[0]);
    }
    void writeRouter(const uint32_t*, uint32_t) override {}
    void writeStreamConfig(const uint32_t*, uint32_t) override {}
};

void BM_GainCommandModelOnly(benchmark::State& state)
{
    NoEvents events;
    NoDevice device;
    MixerState mixer(events, device);
    const auto document =
        juce::parseXML(builtInDescriptionText(pelm::vorl::kDeviceVendorId, 4));
    auto scratch = mixer.scratchForParsing();
    if (!parseDescription(*document->getChildElement(1)->getChildByName("EAP_DESC"), *scratch,
                          mixer.gainFactors())) {
        state.SkipWithError("the built-in description did not parse");
        return;
    }
    mixer.commit(*scratch);
    const juce::String commands[2] = {"gain:00+00=60", "gain:00+00=61"};
    size_t i = 0;
    for (auto _ : state)
        mixer.command(commands[++i & 1]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GainCommandModelOnly);

}  // namespace

BENCHMARK_MAIN();
