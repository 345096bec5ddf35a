// The mixer tab's work on the message thread, in microseconds.
//
// BM_PeakPollToSimHost: one peak poll of a shown tab (34 peak values read from the Model D of
// olbin-simhost --serve, sim/configs/mixer.json, through the device model over the socket, then
// handed to 32 strips and the master), as the tab's 80 ms timer makes it.
// BM_MeterTick34: one 50 ms tick of a tab with 32 strips and the master (34 meters) on falling
// and rising levels, with the repaint of every meter that changed drawn into an image (the whole
// meter: an upper bound of the bands the window repaints).
#include "mixer/Blender.h"
#include "mixer/EapProperties.h"
#include "mixer/tabs/DeviceMixerComponent.h"
#include "pal/TheSystem.h"
#include "pal/base_lock.h"
#include "tests/system/ChildProcess.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using pelm::vorl::base_guard;

constexpr uint64_t kModelD = 0x0a0b0c0001002002ull;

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
    char pattern[] = "/tmp/olbin-mixer-tab-bench-XXXXXX";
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
            Blender blender(juce::File(folder).getChildFile("Resources"));
            auto tab = fullTab(blender);
            bus->find_device(kModelD)->add_listener(tab.get());
            for (auto _ : state)
                tab->pollPeaks();
            state.SetItemsProcessed(state.iterations());
            tab.reset();
        }
        delete EapProperties::getInstance();
        system->close_all();
        system.reset();
        simhost.stop(SIGTERM, std::chrono::seconds(10));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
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
