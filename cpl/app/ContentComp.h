// The main window's content: the device model's root, the bus window and the frame around them.
#pragma once

#include "pal/TheSystem.h"

#include <juce_gui_basics/juce_gui_basics.h>

class BusWindow;
class DeviceWindow;

/** Creates the device model (showing the start-up alerts when the driver or its devices are
    missing), paints the frame of the bus area and the device area, attaches the bus window and
    the device window to the first bus at every "bus changed", and offers the F5 colour refresh.

    Message thread only; the model's "bus changed" reaches it through the model's action
    broadcaster. */
class ContentComp : public juce::Component, public juce::ActionListener
{
public:
    ContentComp();
    ~ContentComp() override;

    /** A new model with its notification thread and first scan; throws the model's exceptions
        (the model is closed again first). */
    static pelm::vorl::reference<TheSystem> createSystem();

    BusWindow* getBusWindow() const noexcept { return busWindow.get(); }
    DeviceWindow* getDeviceWindow() const noexcept { return deviceWindow.get(); }

    /** True once start-up has nothing more to announce: the first "bus changed" was handled, or
        construction made no update because the model or its buses are missing. */
    bool startUpAnnounced() const noexcept { return busChangedHandled || noUpdateComing; }

    /** True when the driver of every bus has settled since the panel connected to it (a panel
        started while the computer boots first sees the devices half known), or when there is
        no model. */
    bool driverSettled() const;

    /** True while a page has an update waiting for the message thread. */
    bool isUpdatePending() const;

    /** The tabbed components whose every tab the screenshot mode pictures. */
    juce::Array<juce::TabbedComponent*> screenshotTabs() const;

    // ^juce::Component
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    // ^juce::ActionListener
    void actionListenerCallback(const juce::String& message) override;

private:
    void showStartUpAlert(const juce::String& text);
    void attachToFirstBus();

    pelm::vorl::reference<TheSystem> system;
    std::unique_ptr<BusWindow> busWindow;
    std::unique_ptr<DeviceWindow> deviceWindow;
    juce::TooltipWindow tooltipWindow{nullptr, 700};
    bool busChangedHandled = false;
    bool noUpdateComing = false;

    JUCE_DECLARE_NON_COPYABLE(ContentComp)
};
