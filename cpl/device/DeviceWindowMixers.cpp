// DeviceWindow: its mixer half. The engine's layout events make, fill and remove the mixer tabs;
// the bus's rate locks the high-rate mixers; a mixer tab sizes the main window to its width.
#include "device/DeviceWindow.h"

#include "app/AppWindow.h"
#include "mixer/ColourIds.h"
#include "mixer/tabs/DeviceMixerComponent.h"

namespace
{
// The main window's size for the fixed pages, and its height on a mixer tab.
constexpr int kStandardWidth = 700;
constexpr int kStandardHeight = 640;
constexpr int kMixerHeight = 700;
// From the third mixer on, a mixer has no room in the device's DSP at 176.4 and 192 kHz
// (rate indexes 5 and 6).
constexpr int kFirstLockableMixerTab = 2;
constexpr juce::uint32 kHighestUnlockedRate = 4;
} // namespace

bool mixerTabLockedAt(int mixerTab, juce::uint32 rateIndex)
{
    return mixerTab >= kFirstLockableMixerTab && rateIndex > kHighestUnlockedRate;
}

DeviceMixerComponent* DeviceWindow::getMixerTab(int mixer) const
{
    return (mixer >= 0 && mixer < kMaxMixers) ? mixerTabs[static_cast<size_t>(mixer)] : nullptr;
}

void DeviceWindow::resizeForTab(int tabIndex)
{
    auto* app = AppWindow::getInstance();
    if (app == nullptr || closing)
        return;
    if (numMixerTabs > 0 && tabIndex >= tabs.numFixedTabs)
        if (auto* tab = getMixerTab(tabIndex - tabs.numFixedTabs))
        {
            app->setWindowSize(tab->getMixerWidth(), kMixerHeight);
            return;
        }
    app->setWindowSize(kStandardWidth, kStandardHeight);
}

void DeviceWindow::mixerEventReceived(const MixerEvent& event)
{
    switch (event.type)
    {
    case mixerAdded:
        addMixerTab(event.mixer, event.text);
        return;
    case mixersCleared:
        removeMixerTabs();
        return;
    case layoutComplete:
        addWork(layoutCompleted);
        return;
    default:
        break;
    }
    auto* tab = getMixerTab(event.mixer);
    if (tab == nullptr)
        return;
    switch (event.type)
    {
    case channelAdded:
        tab->addChannelStrip(event.channel, event.text);
        break;
    case channelPosition:
        tab->setChannelX(event.channel, event.value);
        break;
    case masterPosition:
        tab->setMasterX(event.value);
        break;
    case labelAdded:
        tab->addLabel(event.value, event.text);
        break;
    default:
        break; // the value events are the mixer tabs' own
    }
}

void DeviceWindow::addMixerTab(int mixer, const juce::String& name)
{
    if (mixer < 0 || mixer >= kMaxMixers)
        return;
    auto* tab = new DeviceMixerComponent(*blender, name, mixer);
    mixerTabs[static_cast<size_t>(mixer)] = tab;
    tabs.addTab(name, findColour(::ColourIds::DeviceTabArea), tab, true);
    if (const auto bus = attachedBus(); !bus.empty())
        if (const auto device = bus->find_device(deviceList.getSelectedGuid()))
            device->add_listener(tab);
    numMixerTabs += 1;
}

void DeviceWindow::removeMixerTabs()
{
    // Forgotten before they go: removing the shown tab shows another one, whose resizeForTab
    // must not reach a deleted tab.
    const int count = numMixerTabs;
    mixerTabs.fill(nullptr);
    numMixerTabs = 0;
    for (int i = 0; i < count; ++i)
        if (tabs.getNumTabs() > tabs.numFixedTabs)
            tabs.removeTab(tabs.numFixedTabs);
    tabs.setCurrentTabIndex(0, true);
}

void DeviceWindow::applyRateLock(juce::uint32 rateIndex)
{
    for (int k = kFirstLockableMixerTab; k < numMixerTabs; ++k)
        if (auto* tab = getMixerTab(k))
            tab->setLocked(mixerTabLockedAt(k, rateIndex));
}

void DeviceWindow::checkRateLock()
{
    if (numMixerTabs <= kFirstLockableMixerTab)
        return;
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    juce::uint32 rateIndex = 0;
    {
        pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
        rateIndex = bus->clock();
    }
    applyRateLock(rateIndex);
}

void DeviceWindow::sync_changed()
{
    if (!attachedBus().empty())
        addWork(clockChanged);
}

void DeviceWindow::clock_changed()
{
    if (!attachedBus().empty())
        addWork(clockChanged);
}
