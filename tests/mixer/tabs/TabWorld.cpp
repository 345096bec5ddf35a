/*
 * Turns the blender's change notifications into tabs with strips and labels, and builds and takes
 * down the objects around them. For each notification the host reads the blender's last event and
 * applies it to the tab in that mixer's slot. The host must be listening before the blender
 * starts, and must go before the blender does, because its destructor unregisters there. Following
 * a device lets its load settle and then runs the message loop.
 */
#include "tests/mixer/tabs/TabWorld.h"

#include "mixer/ColourIds.h"

#include <gtest/gtest.h>

namespace mixer_test {

TabHost::TabHost(Blender& blender, BlenderWorld& world) : blender(blender), world(world)
{
    area.setBounds(0, 0, 770, 700);
    blender.addChangeListener(this);
}

TabHost::~TabHost()
{
    blender.removeChangeListener(this);
}

int TabHost::count() const
{
    int n = 0;
    for (const auto& t : tabs)
        n += t != nullptr;
    return n;
}

void TabHost::changeListenerCallback(juce::ChangeBroadcaster*)
{
    MixerEvent e;
    blender.getLastEvent(e);
    // Clearing concerns all tabs, so it is handled before the event's mixer number is checked.
    if (e.type == mixersCleared) {
        for (auto& t : tabs)
            t.reset();
        return;
    }
    if (e.mixer < 0 || e.mixer >= kMaxMixers)
        return;
    auto& tab = tabs[size_t(e.mixer)];
    switch (e.type) {
    case mixerAdded:
        tab = std::make_unique<DeviceMixerComponent>(blender, e.text, e.mixer);
        tab->setBounds(area.getLocalBounds());
        // The area does not own the tab, the array does. Added this way, the tab stays invisible
        // until a test shows it.
        area.addChildComponent(*tab);
        world.device(blender.followedGuid()).add_listener(tab.get());
        break;
    case channelAdded:
        if (tab)
            tab->addChannelStrip(e.channel, e.text);
        break;
    case channelPosition:
        if (tab)
            tab->setChannelX(e.channel, e.value);
        break;
    case masterPosition:
        if (tab)
            tab->setMasterX(e.value);
        break;
    case labelAdded:
        if (tab)
            tab->addLabel(e.value, e.text);
        break;
    default:
        break;
    }
}

TabTest::TabTest()
{
    look.setColour(ColourIds::DeviceTabArea, juce::Colour(0xff9aa7b4));
    juce::LookAndFeel::setDefaultLookAndFeel(&look);
    blender = std::make_unique<Blender>(world.resources);
    host = std::make_unique<TabHost>(*blender, world);
    blender->start();
}

TabTest::~TabTest()
{
    host.reset();
    blender.reset();
    // JUCE holds a plain pointer to the default look, so it is reset before the member is
    // destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void TabTest::follow(uint64_t guid)
{
    blender->setDevice(guid, *world.bus);
    world.settle(*blender);
    pump();
}

void TabTest::pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

void TabTest::saveScreenshot(juce::Component& component, const juce::String& name)
{
    const auto folder = juce::File(OLBIN_TEST_ARTEFACTS);
    folder.createDirectory();
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    {
        juce::Graphics g(image);
        g.fillAll(component.findColour(ColourIds::DeviceTabArea));
        component.paintEntireComponent(g, true);
    }
    juce::FileOutputStream out(folder.getChildFile(name + ".png"));
    // An output stream on an existing file starts at its end; without these two calls a new
    // picture would be appended to the old one.
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
}

void TabTest::pin(uint64_t guid, uint32_t index, uint32_t level)
{
    world.sim(guid).eap_area()->meters().pin_peak(index, level);
}

}  // namespace mixer_test
