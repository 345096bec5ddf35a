// The lower area of the main window: the selected device's pages, its mixer tabs and the list
// of the bus's devices.
#pragma once

#include "device/DeviceGeneralComponent.h"
#include "device/DeviceListComponent.h"
#include "device/PanelMixerNotices.h"
#include "mixer/Blender.h"
#include "mixer/MixerModel.h"
#include "model/LeaveSubject.h"
#include "pal/event_bus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>

class DeviceMixerComponent;
class DeviceWindow;
class DeviceSimpleFirmwareComponent;
class DeviceFirmwareComponent;
class DeviceTestComponent;

/** Whether the mixer tab `mixerTab` (0 = the first mixer) is locked at the bus's rate index:
    from the third mixer on, above 96 kHz (rate indexes 5 and 6, 176.4 and 192 kHz). */
bool mixerTabLockedAt(int mixerTab, juce::uint32 rateIndex);

/** The device window's tabs: "General", then the optional pages the defaults switch on, then
    the selected device's mixer tabs. */
class DeviceWindowTabs : public juce::TabbedComponent
{
public:
    explicit DeviceWindowTabs(DeviceWindow& owner);

    /** The number of tabs ahead of the first mixer tab. */
    int numFixedTabs = 0;

    // ^juce::TabbedComponent
    void currentTabChanged(int newCurrentTabIndex, const juce::String& newCurrentTabName) override;

private:
    DeviceWindow& owner;
};

/** Holds the tabs of the selected device's pages, the device list and the selected device's
    mixer engine. As a bus_listener it attaches the list to the bus it is added to. The selection
    reaches the pages and the engine through the asynchronous update; the engine's events reach
    the window as synchronous change messages on the message thread.

    mount runs on the message thread inside the bus's add_listener; devices_changed on the
    model's notification thread with base_lock held, setting a work bit atomically. Components
    are touched on the message thread only. */
class DeviceWindow : public juce::Component,
                     public juce::ActionListener,
                     public juce::ChangeListener,
                     public bus_listener,
                     public juce::AsyncUpdater
{
public:
    enum WorkBits : juce::uint32
    {
        selectionChanged = 0x1,
        layoutCompleted = 0x2,
        clockChanged = 0x4,
    };

    DeviceWindow();
    ~DeviceWindow() override;

    /** Sizes the main window for the tab: (the mixer's width, 700) for a mixer tab, 700 x 640
        for the fixed pages. */
    void resizeForTab(int tabIndex);

    /** Hands the selected device to every page and, with a bus attached, to the engine.
        Message thread. */
    void updateSelectedDevice();

    /** The window's mixer engine, alive as long as the window. */
    Blender& getBlender() noexcept { return *blender; }

    /** The tab of mixer `mixer`, null where there is none. Message thread. */
    DeviceMixerComponent* getMixerTab(int mixer) const;

    /** Every event the engine announces, read while it is delivered: the layout events make,
        fill and remove the mixer tabs; layoutComplete schedules the lock check; the value
        events are the mixer tabs' own. Message thread. */
    void mixerEventReceived(const MixerEvent& event);

    /** Locks the mixer tabs from the third on at a rate index above 4, unlocks them otherwise.
        Message thread. */
    void applyRateLock(juce::uint32 rateIndex);

    /** True while this window is a listener mounted on that bus. Any thread. */
    bool isListenerOf(const event_bus* bus) const;

    /** True while the window, a page or the engine has work waiting for the message thread. */
    bool isUpdatePending() const;

    DeviceWindowTabs& getTabs() noexcept { return tabs; }
    DeviceListComponent& getDeviceList() noexcept { return deviceList; }
    DeviceGeneralComponent& getGeneralPage() noexcept { return *generalPage; }
    /** Null unless their defaults keys are true. */
    DeviceSimpleFirmwareComponent* getLoaderPage() noexcept { return loaderPage; }
    DeviceFirmwareComponent* getUtilitiesPage() noexcept { return utilitiesPage; }
    DeviceTestComponent* getTestPage() noexcept { return testPage; }

    // ^juce::ActionListener
    void actionListenerCallback(const juce::String& message) override;
    // ^juce::ChangeListener: an event of the engine.
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    // ^juce::AsyncUpdater
    void handleAsyncUpdate() override;

    // ^bus_listener
    void mount(const pelm::vorl::reference<event_bus>& bus) override;
    void unmount() override;
    void devices_changed() override;
    void sync_changed() override;
    void clock_changed() override;

    // ^juce::Component
    void resized() override;
    void lookAndFeelChanged() override;

private:
    pelm::vorl::reference<event_bus> attachedBus() const;
    void addWork(juce::uint32 bits);
    void addMixerTab(int mixer, const juce::String& name);
    void removeMixerTabs();
    // The bus's rate index, read under base_lock.
    void checkRateLock();

    std::atomic<juce::uint32> pendingUpdates{0};
    int numMixerTabs = 0;
    // Set first in the destructor: the tabs' removal then resizes no main window (it may be
    // going itself).
    bool closing = false;
    // By mixer id; the tab set owns the tabs.
    std::array<DeviceMixerComponent*, kMaxMixers> mixerTabs{};
    DeviceListComponent deviceList;
    DeviceWindowTabs tabs{*this};
    // Owned by the tab set.
    DeviceGeneralComponent* generalPage = nullptr;
    DeviceSimpleFirmwareComponent* loaderPage = nullptr;
    DeviceFirmwareComponent* utilitiesPage = nullptr;
    DeviceTestComponent* testPage = nullptr;
    PanelMixerNotices mixerNotices;
    // Deleted first in the destructor: its last save and its leaving the device come while the
    // pages and the list still stand.
    std::unique_ptr<Blender> blender;

    JUCE_DECLARE_NON_COPYABLE(DeviceWindow)
};
