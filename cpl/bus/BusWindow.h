// The upper area of the main window: the bus's tabs.
#pragma once

#include "bus/BusGeneralComponent.h"
#include "bus/BusInfoComponent.h"
#include "bus/BusOhciCheckComponent.h"
#include "model/LeaveSubject.h"
#include "pal/event_bus.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Holds the "Bus" tab, the "System" tab when the defaults key showSystem is true, and the
    "Info" tab. As a bus_listener it attaches both pages to the bus it is
    added to (mount runs under base_lock, on the thread that adds it or the model's notification
    thread). Components are touched on the message thread only. */
class BusWindow : public juce::Component, public juce::ChangeListener, public bus_listener
{
public:
    BusWindow();
    ~BusWindow() override;

    juce::TabbedComponent& getTabs() noexcept { return tabs; }
    BusGeneralComponent& getGeneralPage() noexcept { return generalPage; }
    BusInfoComponent& getInfoPage() noexcept { return infoPage; }
    /** Null unless showSystem is true. */
    BusOhciCheckComponent* getSystemPage() noexcept { return systemPage.get(); }

    /** True while this window is a listener mounted on that bus. Any thread. */
    bool isListenerOf(const event_bus* bus) const;

    /** True while a page has an update waiting for the message thread. */
    bool isUpdatePending() const;

    // ^juce::ChangeListener
    void changeListenerCallback(juce::ChangeBroadcaster*) override {}

    // ^bus_listener
    void mount(const pelm::vorl::reference<event_bus>& bus) override;

    // ^juce::Component
    void lookAndFeelChanged() override;
    void resized() override;

private:
    BusGeneralComponent generalPage;
    BusInfoComponent infoPage;
    std::unique_ptr<BusOhciCheckComponent> systemPage;
    // Declared after the pages, so it lets go of them before they are destroyed.
    juce::TabbedComponent tabs{juce::TabbedButtonBar::TabsAtTop};

    JUCE_DECLARE_NON_COPYABLE(BusWindow)
};
