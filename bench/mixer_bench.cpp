// Gain commands per second through the mixer engine.
//
// BM_GainCommandToSimHost: the engine (Blender) follows the Model D of olbin-simhost --serve
// (sim/configs/mixer.json, started as its own process, real time) through the device model over
// the socket, as the control panel does; each iteration is one "gain" command whose value
// alternates, so that it changes one coefficient and the EAP device sends that row (one block
// write over the socket, answered by the simulated computer).
// BM_GainCommandModelOnly: the same commands on the engine's model with no device: the command
// parser, the mute and pan rules, the coefficients and meter scales alone.
#include "bench/ModelDOnSimHost.h"
#include "mixer/Blender.h"
#include "mixer/MixerDescription.h"
#include "mixer/BuiltInDescriptions.h"
#include "shared/vorl_constants.h"

#include <benchmark/benchmark.h>
#include <memory>

namespace {

class CountingEvents : public juce::ChangeListener {
public:
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    size_t count = 0;
};

void BM_GainCommandToSimHost(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    olbin::bench::ModelDOnSimHost world;
    if (!world.error().empty()) {
        state.SkipWithError(world.error().c_str());
        return;
    }
    auto blender = std::make_unique<Blender>(world.folder().getChildFile("Resources"));
    CountingEvents events;
    blender->addChangeListener(&events);
    blender->start();
    blender->setDevice(olbin::bench::kModelD, world.bus());
    blender->handleUpdateNowIfNeeded();
    int value = 60;
    for (auto _ : state) {
        value = value == 60 ? 61 : 60;
        blender->actionListenerCallback("gain:00+00=" + juce::String(value));
    }
    state.SetItemsProcessed(state.iterations());
    blender->removeChangeListener(&events);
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
