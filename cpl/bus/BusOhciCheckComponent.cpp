/*
 * Offers a scan button and two toggles that lead to a report on the computer's OHCI controllers. A
 * click on the button goes through buttonClicked to runScan, which has buildReport make the text
 * from the scanner and the current toggles, shows it in a dialog and saves it on request. The
 * controls are placed once in the constructor, since resized does nothing.
 */
#include "bus/BusOhciCheckComponent.h"

#include "bus/OhciReportFile.h"
#include "dialogs/Dialogs.h"
#include "mixer/ColourIds.h"
#include "ohci/OhciReport.h"
#include "settings/DefaultsHolder.h"

namespace
{
constexpr int controlHeight = 24;
} // namespace

// The scanner is built from sysfsRoot, so sysfsRoot must stay declared before scanner in the
// class; members are initialised in declaration order.
BusOhciCheckComponent::BusOhciCheckComponent()
    : sysfsRoot(fwi::defaultSysfsRoot()),
      scanner(std::make_unique<fwi::OhciScanner>(sysfsRoot, readDefaultText("ohciDatabaseHost").toStdString()))
{
    setName("Bus OHCI Check");

    scanButton.setTooltip("Examines the 1394 OHCI controllers in your system and shows driver compatibility "
                          "information.");
    scanButton.changeWidthToFitText(controlHeight);
    scanButton.setTopLeftPosition(25, 35);
    scanButton.addListener(this);
    addAndMakeVisible(scanButton);

    onlineToggle.setName("Online");
    onlineToggle.setTooltip("Search the online compatibility database. The built-in database will be used if your "
                            "computer is not connected to the Internet.");
    // The width of 10 is a placeholder that the next call replaces with one that fits the text.
    // The height has to be set first because the text size depends on it.
    onlineToggle.setBounds(135, 18, 10, controlHeight);
    onlineToggle.changeWidthToFitText();
    onlineToggle.addListener(this);
    addAndMakeVisible(onlineToggle);

    verboseToggle.setName("Verbose");
    verboseToggle.setTooltip("Show additional information that may be useful for reports during compatibility "
                             "testing.");
    verboseToggle.setBounds(135, 55, 10, controlHeight);
    verboseToggle.changeWidthToFitText();
    verboseToggle.addListener(this);
    addAndMakeVisible(verboseToggle);

    lookAndFeelChanged();
}

BusOhciCheckComponent::~BusOhciCheckComponent() = default;

juce::String BusOhciCheckComponent::buildReport()
{
    const bool verbose = verboseToggle.getToggleState();
    // System facts are read from sysfs only for a verbose report; otherwise an empty set is passed
    // along.
    const auto facts = verbose ? fwi::readSystemFacts(sysfsRoot) : fwi::SystemFacts{};
    // UTF-8 joined as std::string: juce::String::formatted would mangle non-ASCII texts.
    return juce::String::fromUTF8(
        fwi::buildOhciReport(*scanner, onlineToggle.getToggleState(), verbose, facts).c_str());
}

void BusOhciCheckComponent::runScan()
{
    // An online lookup may wait for the server up to the fetch's time limit.
    juce::MouseCursor::showWaitCursor();
    const auto report = buildReport();
    juce::MouseCursor::hideWaitCursor();
    // Result 1 is the second button, "Save to file"; any other result drops the report. The text
    // saved is the very string that was shown, not a second scan.
    if (Dialogs::showReport("OHCI Controller Info", report, {"OK", "Save to file"}) == 1)
        OhciReportFile::save(report);
}

void BusOhciCheckComponent::buttonClicked(juce::Button* button)
{
    // The toggles report their clicks here too, but need no action: buildReport reads their state
    // at the next scan.
    if (button == &scanButton)
        runScan();
}

void BusOhciCheckComponent::lookAndFeelChanged()
{
    const auto text = findColour(::ColourIds::GlobalTabArea).contrasting(1.0f);
    onlineToggle.setColour(juce::ToggleButton::textColourId, text);
    verboseToggle.setColour(juce::ToggleButton::textColourId, text);
    repaint();
}

void BusOhciCheckComponent::broughtToFront()
{
    lookAndFeelChanged();
}
