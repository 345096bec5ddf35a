// The device window's mixer half: the selected device's mixer tabs after the fixed pages, the
// main window's size per tab, only the shown mixer tab enabled, the lock of the high-rate mixers,
// and the removal of the mixer tabs.
#include "app/AppWindow.h"
#include "device/DeviceWindow.h"
#include "mixer/tabs/DeviceMixerComponent.h"
#include "tests/cpl/firmware/PanelOnSimHost.h"

namespace olbin::cpl::test {
namespace {

// Checks the mixer tabs of a device window by two routes. With a simulated device, selecting a row
// makes the window build tabs from that device's mixers; without one, send hands mixer events
// straight to the window, which gives full control over their order and indices. A plain component
// stands in as the main window, so the size a tab change asks for can be read from it. attach uses
// the first bus, so startSimHost has to come before it.
class DeviceWindowMixers : public PanelOnSimHost {
protected:
    DeviceWindowMixers() {
        // A size that no tab asks for, so the later width and height checks cannot pass by
        // accident.
        mainWindow.setSize(10, 10);
        AppWindow::getInstance()->setMainWindow(&mainWindow);
        window = std::make_unique<DeviceWindow>();
        window->setBounds(0, 0, 770, 700);
    }
    ~DeviceWindowMixers() override {
        // The window goes first, while the main window is still registered. The pointer is then
        // cleared because AppWindow's instance outlives this fixture's component.
        window.reset();
        AppWindow::getInstance()->setMainWindow(nullptr);
    }
    // Waits for the selection and for pending updates, so tests start from a settled window with
    // the Model A selected.
    void attach() {
        firstBus()->add_listener(window.get());
        ASSERT_TRUE(pumpUntil([&] { return window->getDeviceList().getSelectedGuid() == kDeskGuid && !window->isUpdatePending(); }, 20000));
    }
    // Drops the fixed pages from the front, leaving the mixer tabs in their order.
    juce::StringArray mixerTabNames() {
        auto names = window->getTabs().getTabNames();
        names.removeRange(0, window->getTabs().numFixedTabs);
        return names;
    }
    void send(int32_t type, int32_t mixer, int32_t channel = 0, int32_t value = 0, const char* text = "") {
        window->mixerEventReceived({type, mixer, channel, value, 0, 0.0f, text});
    }
    // Gives null when the tab holds something other than a mixer page, or nothing.
    DeviceMixerComponent* content(int tab) {
        return dynamic_cast<DeviceMixerComponent*>(window->getTabs().getTabContentComponent(tab));
    }

    juce::Component mainWindow;
    std::unique_ptr<DeviceWindow> window;
};

TEST_F(DeviceWindowMixers, TheSelectedDevicesMixersGetTabsThatSizeTheMainWindow) {
    startSimHost();
    attach();
    EXPECT_TRUE(mixerTabNames().isEmpty());  // Desk Model A has no EAP area

    window->getDeviceList().selectRow(1);
    ASSERT_TRUE(pumpUntil([&] { return mixerTabNames() == juce::StringArray({"Analog", "S/PDIF"}) && !window->isUpdatePending(); }, 20000));
    auto& tabs = window->getTabs();
    const int first = tabs.numFixedTabs;
    auto* analog = content(first);
    ASSERT_NE(analog, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return analog->getTitle() == "Rack Model D - Analog 1/2 Mix"; }));
    EXPECT_EQ(analog->getStripCount(), 8);
    // Mixer numbers count from 0 at the first mixer tab, while tab indices also count the fixed
    // pages before it.
    EXPECT_EQ(window->getMixerTab(1), content(first + 1));

    tabs.setCurrentTabIndex(first);
    EXPECT_EQ(mainWindow.getWidth(), 770);
    EXPECT_EQ(mainWindow.getHeight(), 700);
    EXPECT_TRUE(content(first)->isEnabled());
    EXPECT_FALSE(content(first + 1)->isEnabled());
    tabs.setCurrentTabIndex(first + 1);
    EXPECT_FALSE(content(first)->isEnabled());
    EXPECT_TRUE(content(first + 1)->isEnabled());
    tabs.setCurrentTabIndex(0);
    EXPECT_EQ(mainWindow.getWidth(), 700);
    EXPECT_EQ(mainWindow.getHeight(), 640);

    // Another device: the engine clears the tabs; the window shows "General".
    tabs.setCurrentTabIndex(first);
    window->getDeviceList().selectRow(0);
    ASSERT_TRUE(pumpUntil([&] { return mixerTabNames().isEmpty() && !window->isUpdatePending(); }, 20000));
    EXPECT_EQ(tabs.getCurrentTabIndex(), 0);
    EXPECT_EQ(window->getMixerTab(0), nullptr);
}

TEST(MixerTabLock, FromTheThirdMixerOnAboveNinetySixKilohertz) {
    // Tries each rate code from 0 to 6 with all 18 tabs. Tab 2 is free at code 4 and locked at
    // code 5, while tab 1 stays free even at code 6.
    for (juce::uint32 rate = 0; rate <= 6; ++rate)
        for (int tab = 0; tab < 18; ++tab)
            EXPECT_EQ(mixerTabLockedAt(tab, rate), tab >= 2 && rate >= 5) << tab << " at " << rate;
}

TEST_F(DeviceWindowMixers, FromTheThirdMixerOnTheTabsLockAboveNinetySixKilohertz) {
    for (int m = 0; m < 4; ++m)
        send(mixerAdded, m, 0, 0, "Mix");
    ASSERT_EQ(mixerTabNames().size(), 4);
    // Locking and unlocking rates alternate, so each unlocked row also proves that the lock from
    // the row before it is lifted.
    const struct {
        juce::uint32 rate;
        bool locked[4];
    } cases[] = {
        {5, {false, false, true, true}}, {4, {false, false, false, false}},
        {6, {false, false, true, true}}, {0, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        window->applyRateLock(c.rate);
        for (int m = 0; m < 4; ++m)
            EXPECT_EQ(window->getMixerTab(m)->isLocked(), c.locked[m]) << c.rate << " mixer " << m;
    }
}

TEST_F(DeviceWindowMixers, LayoutEventsFillTheirMixersTabAndClearingRemovesOnlyTheMixerTabs) {
    const auto fixed = window->getTabs().getTabNames();
    for (int m = 0; m < 3; ++m)
        send(mixerAdded, m, 0, 0, m == 0 ? "A" : m == 1 ? "B" : "C");
    EXPECT_EQ(mixerTabNames(), juce::StringArray({"A", "B", "C"}));

    send(channelAdded, 1, 0, 0, "In\n1");
    // The channel's position is sent after the channel and the master's after that; the width
    // checked below is 770 with the master at 475.
    send(channelPosition, 1, 0, 57);
    send(masterPosition, 1, 0, 475);
    send(labelAdded, 1, 0, 70, "Inputs");
    auto* b = window->getMixerTab(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getStripCount(), 1);
    EXPECT_EQ(b->getStrip(0)->getName(), "In\n1");
    EXPECT_EQ(b->getMixerWidth(), 770);
    EXPECT_EQ(b->getLabelTexts(), juce::StringArray({"Inputs"}));

    // Mixer 18 is outside the window's 18 mixers; mixer 5 has no tab.
    for (int mixer : {18, -1})
        send(mixerAdded, mixer, 0, 0, "Z");
    // None of these may create a tab or reach a neighbour, so mixer 1 is checked again afterwards
    // for its strip count and width.
    for (int mixer : {18, 5, -1}) {
        send(channelAdded, mixer, 0, 0, "X");
        send(channelPosition, mixer, 0, 10);
        send(masterPosition, mixer, 0, 300);
        send(labelAdded, mixer, 0, 10, "L");
    }
    EXPECT_EQ(mixerTabNames(), juce::StringArray({"A", "B", "C"}));
    EXPECT_EQ(b->getStripCount(), 1);
    EXPECT_EQ(b->getMixerWidth(), 770);
    // Shows the last mixer tab, so that clearing has to remove the page on display and return to
    // the first one.
    window->getTabs().setCurrentTabIndex(window->getTabs().numFixedTabs + 2);

    send(mixersCleared, kAllMixers);
    EXPECT_EQ(window->getTabs().getTabNames(), fixed);
    EXPECT_EQ(window->getTabs().getCurrentTabIndex(), 0);
    for (int m = 0; m < kMaxMixers; ++m)
        EXPECT_EQ(window->getMixerTab(m), nullptr) << m;
}

}  // namespace
}  // namespace olbin::cpl::test
