// The "Info" tab: driver and access layer versions, vendor texts and the logo.
#pragma once

#include "model/LeaveSubject.h"
#include "pal/event_bus.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A bus_listener that refreshes on the message thread whenever it is attached or detached.
    mount and unmount may run on any thread (under base_lock); everything else on the message
    thread. */
class BusInfoComponent : public juce::Component, public juce::AsyncUpdater, public bus_listener
{
public:
    BusInfoComponent();
    ~BusInfoComponent() override;

    /** Fills the five labels from the attached bus and the defaults. */
    void refresh();

    const juce::Label& getDriverLabel() const noexcept { return driverLabel; }
    const juce::Label& getPalLabel() const noexcept { return palLabel; }
    bool hasLogo() const noexcept { return logo != nullptr; }

    // ^juce::AsyncUpdater
    void handleAsyncUpdate() override;

    // ^bus_listener
    void mount(const pelm::vorl::reference<event_bus>& bus) override;
    void unmount() override;

    // ^juce::Component
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void broughtToFront() override;

private:
    juce::Label driverLabel;
    juce::Label palLabel;
    juce::Label vendorLabel1;
    juce::Label vendorLabel2;
    juce::Label vendorLabel3;
    std::unique_ptr<juce::Drawable> logo;

    JUCE_DECLARE_NON_COPYABLE(BusInfoComponent)
};
