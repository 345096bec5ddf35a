/*
 * Shows the driver version, a fixed program version, three vendor texts and an optional logo.
 * Attaching or detaching a bus only triggers an asynchronous update; handleAsyncUpdate then calls
 * refresh, which reads the bus under the root lock and writes the labels. The constructor and
 * resized call refresh directly, so the labels have text before the first update arrives.
 */
#include "bus/BusInfoComponent.h"

#include "bus/VersionText.h"
#include "mixer/ColourIds.h"
#include "settings/CplResources.h"
#include "settings/DefaultsHolder.h"

namespace
{
// The application's own version word 0xA4219F13 as the info page shows it.
const char* const programVersion = "4.2.1.40723 beta";
} // namespace

BusInfoComponent::BusInfoComponent()
{
    setName("Bus Info");
    const auto logoFile = CplResources::folder().getChildFile("logo").withFileExtension("png");
    // Without the file logo stays null, and paint then draws nothing.
    if (logoFile.existsAsFile())
        logo = juce::Drawable::createFromImageFile(logoFile);
    driverLabel.setJustificationType(juce::Justification::centredLeft);
    palLabel.setJustificationType(juce::Justification::centredLeft);
    for (auto* label : {&vendorLabel1, &vendorLabel2, &vendorLabel3})
        label->setJustificationType(juce::Justification::centred);
    for (auto* label : {&driverLabel, &palLabel, &vendorLabel1, &vendorLabel2, &vendorLabel3})
        addAndMakeVisible(*label);
    refresh();
    lookAndFeelChanged();
}

BusInfoComponent::~BusInfoComponent()
{
    // Leave the bus before cancelling: a mount or unmount arriving after the cancel would queue a
    // new update for an object being destroyed.
    leaveSubject(*this);
    cancelPendingUpdate();
}

void BusInfoComponent::mount(const pelm::vorl::reference<event_bus>& bus)
{
    bus_listener::mount(bus);
    triggerAsyncUpdate();
}

void BusInfoComponent::unmount()
{
    bus_listener::unmount();
    triggerAsyncUpdate();
}

void BusInfoComponent::handleAsyncUpdate()
{
    refresh();
}

void BusInfoComponent::refresh()
{
    palLabel.setText(juce::String("PAL version: \n") + programVersion, juce::dontSendNotification);
    juce::String driver;
    {
        // The guard covers just the read of m_subject and its version. The text is copied into
        // driver, so the labels change after the lock is released.
        pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
        driver = m_subject.empty() ? juce::String(noBusVersionText) : versionWordText(m_subject->version());
    }
    driverLabel.setText("Driver version: \n" + driver, juce::dontSendNotification);
    vendorLabel1.setText(readDefaultText("vendorInfo1"), juce::dontSendNotification);
    vendorLabel2.setText(readDefaultText("vendorInfo2"), juce::dontSendNotification);
    vendorLabel3.setText(readDefaultText("vendorInfo3"), juce::dontSendNotification);
}

void BusInfoComponent::resized()
{
    driverLabel.setBounds(10, 0, 200, 48);
    palLabel.setBounds(10, 45, 200, 48);
    // The vendor texts start at 210 and leave 110 pixels free on the right for the logo. On a page
    // 500 wide and 94 high they span 210 to 390, and paint puts the logo at 406 to 486.
    vendorLabel1.setBounds(210, 10, getWidth() - 320, 24);
    vendorLabel2.setBounds(210, 35, getWidth() - 320, 24);
    vendorLabel3.setBounds(210, 60, getWidth() - 320, 24);
    refresh();
}

void BusInfoComponent::paint(juce::Graphics& g)
{
    if (logo == nullptr)
        return;
    g.setOpacity(0.5f);
    logo->drawWithin(g, juce::Rectangle<float>(static_cast<float>(getWidth() - getHeight()), 0.0f, 80.0f, 80.0f),
                     juce::RectanglePlacement::centred, 1.0f);
}

void BusInfoComponent::lookAndFeelChanged()
{
    repaint();
    const auto background = findColour(::ColourIds::GlobalTabArea);
    for (auto* label : {&driverLabel, &palLabel, &vendorLabel1, &vendorLabel2, &vendorLabel3})
    {
        // The labels keep copies of these colours, so a changed scheme reaches them only when this
        // method runs again.
        label->setColour(juce::Label::backgroundColourId, background);
        label->setColour(juce::Label::textColourId, background.contrasting(1.0f));
    }
}

void BusInfoComponent::broughtToFront()
{
    lookAndFeelChanged();
}
