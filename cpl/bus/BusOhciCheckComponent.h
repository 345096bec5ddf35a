// The "System" tab: checks this computer's FireWire OHCI controllers for compatibility.
#pragma once

#include "ohci/OhciScanner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <memory>

/** Scans the PCI controllers once, when created; "Scan now" looks them up (in the built-in
    table, or online when "Look online for latest info." is ticked) and shows the report, which
    the user can save. The sysfs root is OLBIN_CPL_SYSFS_ROOT or /sys; the online host is the
    defaults key "ohciDatabaseHost". Not a bus listener. Message thread only; an online lookup
    blocks it for at most the fetch's time limits. */
class BusOhciCheckComponent : public juce::Component, public juce::Button::Listener
{
public:
    BusOhciCheckComponent();
    ~BusOhciCheckComponent() override;

    /** Builds the report, shows it, and saves it when the user asks. */
    void runScan();

    /** The report as the current toggles ask for it. */
    juce::String buildReport();

    juce::TextButton& getScanButton() noexcept { return scanButton; }
    juce::ToggleButton& getOnlineToggle() noexcept { return onlineToggle; }
    juce::ToggleButton& getVerboseToggle() noexcept { return verboseToggle; }

    // ^juce::Button::Listener
    void buttonClicked(juce::Button* button) override;

    // ^juce::Component
    void lookAndFeelChanged() override;
    void paint(juce::Graphics&) override {}
    void resized() override {}
    void broughtToFront() override;

private:
    std::filesystem::path sysfsRoot;
    std::unique_ptr<fwi::OhciScanner> scanner;
    juce::TextButton scanButton{"Scan now"};
    juce::ToggleButton onlineToggle{"Look online for latest info."};
    juce::ToggleButton verboseToggle{"Show additional details."};

    JUCE_DECLARE_NON_COPYABLE(BusOhciCheckComponent)
};
