// The mixer tab's work on the message thread, in microseconds.
//
// BM_PeakPollToSimHost: one peak poll of a shown tab (34 peak values read from the Model D of
// olbin-simhost --serve, sim/configs/mixer.json, through the device model over the socket, then
// handed to 32 strips and the master), as the tab's 80 ms timer makes it.
// BM_MeterTick34: one 50 ms tick of a tab with 32 strips and the master (34 meters) on falling
// and rising levels, with the repaint of every meter that changed drawn into an image (the whole
// meter: an upper bound of the bands the window repaints).
#include "bench/ModelDOnSimHost.h"
#include "mixer/Blender.h"
#include "mixer/tabs/DeviceMixerComponent.h"

#include <benchmark/benchmark.h>
#include <memory>

namespace {

// A tab of 32 strips reading peaks 0..31, the master 32 and 33, all at unity scale.
std::unique_ptr<DeviceMixerComponent> fullTab(Blender& blender)
{
    auto tab = std::make_unique<DeviceMixerComponent>(blender, "Bench", 0);
    tab->setBounds(0, 0, 2100, 700);
    for (int i = 0; i < kMaxChannels; ++i) {
        tab->addChannelStrip(i, "In " + juce::String(i));
        tab->setChannelX(i, 5 + 57 * i);
        tab->handleMixerEvent({channelPeakId, 0, i, i, 0, 0.0f, {}});
        tab->handleMixerEvent({channelMeterScale, 0, i, 0, 0, 1.0f, {}});
    }
    tab->setMasterX(5 + 57 * kMaxChannels);
    tab->handleMixerEvent({masterPeakIds, 0, 0, 32, 33, 0.0f, {}});
    tab->setVisible(true);
    tab->resized();
    return tab;
}

void BM_PeakPollToSimHost(benchmark::State& state)
{
    olbin::bench::ModelDOnSimHost world;
    if (!world.error().empty()) {
        state.SkipWithError(world.error().c_str());
        return;
    }
    Blender blender(world.folder().getChildFile("Resources"));
    auto tab = fullTab(blender);
    world.bus().find_device(olbin::bench::kModelD)->add_listener(tab.get());
    for (auto _ : state)
        tab->pollPeaks();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeakPollToSimHost)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MeterTick34(benchmark::State& state)
{
    {
        Blender blender;
        auto tab = fullTab(blender);
        std::vector<VMeter*> meters;
        for (int i = 0; i < tab->getStripCount(); ++i)
            meters.push_back(&tab->getStrip(i)->getMeter());
        meters.push_back(&tab->getMasterStrip().getMeterLeft());
        meters.push_back(&tab->getMasterStrip().getMeterRight());
        juce::Image canvas(juce::Image::ARGB, 9, 180, true);
        int tick = 0;
        for (auto _ : state) {
            // A burst every 8 ticks, silence between: the bars rise and fall, the lamps fade.
            const int level = (++tick % 8 == 0) ? 4095 : 0;
            for (int i = 0; i < tab->getStripCount(); ++i) {
                tab->getStrip(i)->setLevel(level);
                tab->getStrip(i)->timerCallback();
            }
            tab->getMasterStrip().setLevels(level, level / 2);
            tab->getMasterStrip().timerCallback();
            for (auto* meter : meters) {
                juce::Graphics g(canvas);
                meter->paint(g);
            }
            benchmark::DoNotOptimize(canvas.getPixelAt(4, 100));
        }
        state.SetItemsProcessed(state.iterations());
    }
}
BENCHMARK(BM_MeterTick34)->Unit(benchmark::kMicrosecond);

}  // namespace

// One JUCE run for the program: the meters' shared images are made once and never again after
// JUCE's shutdown.
int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
