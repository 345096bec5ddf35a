// The mixer tabs' test world: the engine following recording EAP devices in process (the engine
// tests' world), a stand-in for the device window that makes and fills the tabs from the engine's
// layout events, a look-and-feel with the tab colour, and screenshots kept as test artefacts.
//
// Single-threaded: the test's thread is the message thread.
#pragma once

#include "tests/mixer/BlenderWorld.h"

#include "mixer/tabs/DeviceMixerComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace mixer_test {

inline constexpr uint64_t kModelD = 0x0a0b0c0001002002ull;

// What the device window does with the layout events 0 to 5, without its window.
class TabHost : public juce::ChangeListener {
public:
    TabHost(Blender& blender, BlenderWorld& world);
    ~TabHost() override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    DeviceMixerComponent* tab(int mixer) const { return tabs[size_t(mixer)].get(); }
    int count() const;
    // The area the tabs sit in, 770 x 700, in the tab colour.
    juce::Component area;

private:
    Blender& blender;
    BlenderWorld& world;
    std::array<std::unique_ptr<DeviceMixerComponent>, kMaxMixers> tabs;
};

class TabTest : public testing::Test {
protected:
    TabTest();
    ~TabTest() override;

    // Follows `guid` and runs the load: the host makes the tabs.
    void follow(uint64_t guid);
    // Runs the message loop for a while (action messages, asynchronous updates).
    static void pump(int ms = 20);
    // Saves a picture of `component` as artefact NAME.png of this test program.
    static void saveScreenshot(juce::Component& component, const juce::String& name);
    // Pins peak `index` of the device at `level`.
    void pin(uint64_t guid, uint32_t index, uint32_t level);

    juce::LookAndFeel_V2 look;
    BlenderWorld world;
    std::unique_ptr<Blender> blender;
    std::unique_ptr<TabHost> host;
};

// Every action message a broadcaster sends.
class MessageLog : public juce::ActionListener {
public:
    void actionListenerCallback(const juce::String& message) override { messages.add(message); }
    juce::StringArray messages;
};

}  // namespace mixer_test
