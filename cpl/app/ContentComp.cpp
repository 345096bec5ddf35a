/*
 * Builds the device model together with the main window's content and lays the bus and device
 * windows over a painted frame. Start-up problems become alerts; without a driver the child
 * windows are not created, which is why later methods test for null. Otherwise the constructor
 * registers for the model's messages, asks for an update if there is a bus, and at each "bus
 * changed" attaches both windows to the first bus unless they already listen to it. The bus list
 * is read under a guard on the system, and the destructor closes the model before the windows go.
 */
#include "app/ContentComp.h"

#include "bus/BusWindow.h"
#include "device/DeviceWindow.h"
#include "dialogs/Dialogs.h"
#include "mixer/ColourIds.h"
#include "look/PELMLookAndFeel.h"
#include "settings/DefaultsHolder.h"

namespace
{
constexpr const char* productName = "Olbin Firewire IO";
const juce::String noDevicesText = "No devices found.\n\nConnect device(s).";

// The model hands the first scan's failure on as a copy of its base class, so the class shows
// in the chain text.
bool isDriverVersionFailure(const pelm::exception::base& failure)
{
    // The cast recognises an exception that still has its own class; the chain comparison
    // recognises one that was copied down to the base class.
    return dynamic_cast<const pelm::vorl::xptn_driver_version*>(&failure) != nullptr
        || failure.m_chain == pelm::vorl::xptn_texts<pelm::vorl::xptn_driver_version>::chain;
}

juce::String startUpFailureText(const pelm::exception::base& failure)
{
    const auto description = juce::String::fromUTF8(failure.m_description.c_str());
    if (isDriverVersionFailure(failure))
        return "Error: " + description
             + "\n\nThis application requires driver version 4.2.1\n\nPlease check the driver configuration.";
    return "Driver error: " + description + "\n\nCheck the driver configuration or device connections.";
}

void fillRounded(juce::Graphics& g, juce::Colour colour, float x, float y, float w, float h, float corner)
{
    juce::Path path;
    path.addRoundedRectangle(x, y, w, h, corner);
    g.setColour(colour);
    g.fillPath(path);
}
} // namespace

ContentComp::ContentComp()
{
    setWantsKeyboardFocus(true);
    try
    {
        // If this throws, system stays empty, so construction also takes the branch below and ends
        // without child windows.
        system = createSystem();
    }
    catch (const pelm::exception::base& failure)
    {
        showStartUpAlert(startUpFailureText(failure));
        juce::JUCEApplicationBase::quit();
    }

    if (system.empty())
    {
        showStartUpAlert("Driver not found.\n\nPlease check the driver configuration.");
        juce::JUCEApplicationBase::quit();
        noUpdateComing = true;
        return;
    }

    busWindow = std::make_unique<BusWindow>();
    deviceWindow = std::make_unique<DeviceWindow>();
    addAndMakeVisible(*busWindow);
    addAndMakeVisible(*deviceWindow);
    // The two general pages talk through action messages: the bus page sends "clients open" and
    // "clients closed" and re-reads its devices on "nickname changed".
    deviceWindow->getGeneralPage().addActionListener(&busWindow->getGeneralPage());
    busWindow->getGeneralPage().addActionListener(&deviceWindow->getGeneralPage());
    // Registered before update() below, so that a "bus changed" resulting from it is not missed.
    system->addActionListener(this);

    bool anyBus = false;
    juce::StringArray alerts;
    {
        // The texts are collected under the guard and shown after it is released, so the model is
        // not locked while alerts are put up. Two buses without devices give two alerts.
        pelm::vorl::base_guard guard(system.get());
        anyBus = !system->m_buses.empty();
        for (const auto& bus : system->m_buses)
            if (bus->m_devices.empty())
                alerts.add(noDevicesText);
    }
    if (!anyBus)
    {
        showStartUpAlert(noDevicesText);
        noUpdateComing = true;
    }
    else
    {
        for (const auto& text : alerts)
            showStartUpAlert(text);
        system->update();
    }

    // Reading and clearing the flag in one step reports a settings failure once.
    if (system->m_error.exchange(false))
        showStartUpAlert("Error: Could not open driver settings file.\nChanges to settings cannot be saved.\n\n"
                         "Contact technical support for more information.");
}

ContentComp::~ContentComp()
{
    if (!system.empty())
    {
        // No message may reach this object once its windows are going, so it stops listening
        // before the model is closed.
        system->removeActionListener(this);
        system->close_all();
    }
    if (busWindow != nullptr && deviceWindow != nullptr)
    {
        // The pages hold each other as listeners, so they are unlinked while both still exist.
        busWindow->getGeneralPage().removeActionListener(&deviceWindow->getGeneralPage());
        deviceWindow->getGeneralPage().removeActionListener(&busWindow->getGeneralPage());
    }
    busWindow.reset();
    deviceWindow.reset();
    // Resetting the owning pointers above has already taken both windows out of the child list;
    // otherwise they would be deleted here and then again by their pointers.
    deleteAllChildren();
}

pelm::vorl::reference<TheSystem> ContentComp::createSystem()
{
    auto created = pelm::vorl::root_reference(new TheSystem());
    try
    {
        created->create();
    }
    catch (...)
    {
        created->close_all();
        throw;
    }
    return created;
}

void ContentComp::showStartUpAlert(const juce::String& text)
{
    Dialogs::showMessage(productName, text);
}

bool ContentComp::driverSettled() const
{
    if (system.empty())
        return true;
    pelm::vorl::base_guard guard(system.get());
    // A model without buses counts as settled, as the loop finds nothing that is not.
    for (const auto& bus : system->m_buses)
        if (!bus->settled())
            return false;
    return true;
}

bool ContentComp::isUpdatePending() const
{
    return (busWindow != nullptr && busWindow->isUpdatePending())
        || (deviceWindow != nullptr && deviceWindow->isUpdatePending());
}

juce::Array<juce::TabbedComponent*> ContentComp::screenshotTabs() const
{
    juce::Array<juce::TabbedComponent*> tabs;
    if (busWindow != nullptr)
        tabs.add(&busWindow->getTabs());
    if (deviceWindow != nullptr)
        tabs.add(&deviceWindow->getTabs());
    return tabs;
}

void ContentComp::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    auto colour = [this](int id) { return findColour(id); };

    g.fillAll(colour(::ColourIds::WindowBackground));

    // JUCE measures arc angles clockwise from twelve o'clock. The left arc therefore runs from (0,
    // 5) to (5, 0) and the right one from (w - 5, 0) to (w, 5), and closing each subpath leaves
    // just the sliver outside the rounded corner to be filled.
    juce::Path corners;
    corners.startNewSubPath(0.0f, 0.0f);
    corners.lineTo(0.0f, 10.0f);
    corners.addArc(0.0f, 0.0f, 10.0f, 10.0f, juce::MathConstants<float>::pi * 1.5f, juce::MathConstants<float>::twoPi);
    corners.closeSubPath();
    corners.startNewSubPath(w, 0.0f);
    corners.lineTo(w - 10.0f, 0.0f);
    corners.addArc(w - 10.0f, 0.0f, 10.0f, 10.0f, 0.0f, juce::MathConstants<float>::halfPi);
    corners.closeSubPath();
    g.setColour(colour(::ColourIds::TitleBar));
    g.fillPath(corners);

    g.setFont(juce::Font(15.0f, juce::Font::bold));
    auto heading = [&](const juce::String& text, int x, int y, int width, int height, int contrastWith, float scale) {
        // The text colour is derived from the colour it lies on, so headings stay readable when
        // the palette changes.
        g.setColour(colour(contrastWith).contrasting(1.0f));
        g.drawFittedText(text, x, y, width, height, juce::Justification::centred, 1, scale);
    };
    const int iw = getWidth();

    fillRounded(g, colour(::ColourIds::GlobalAreaBackground), 5, 5, w - 10, 172, 4);
    fillRounded(g, colour(::ColourIds::GlobalHeading), 10, 10, w - 20, 24, 4);
    fillRounded(g, colour(::ColourIds::GlobalTabArea), 10, 39, w - 20, 133, 4);
    heading("Global Settings", 10, 10, iw - 20, 24, ::ColourIds::GlobalHeading, 1.0f);
    // The subtracted sizes include the offset: 185 + (h - 190) = h - 5, which leaves the same 5
    // pixel margin at the bottom as at the sides.
    fillRounded(g, colour(::ColourIds::DeviceAreaBackground), 5, 185, w - 10, h - 190, 4);
    fillRounded(g, colour(::ColourIds::DeviceHeading), 10, 190, w - 20, 24, 4);
    fillRounded(g, colour(::ColourIds::DeviceTabArea), 10, 219, w - 218, h - 229, 4);
    heading("Device Settings", 10, 190, iw - 20, 24, ::ColourIds::DeviceHeading, 1.0f);
    fillRounded(g, colour(::ColourIds::DevicesHeading), w - 197, 228, 182, 24, 3);
    heading("Devices", iw - 198, 228, 182, 24, ::ColourIds::DevicesHeading, 1.0f);
    // Painted whether or not there are devices; the device window, when it exists, lies over this
    // area and is drawn afterwards.
    heading("no devices found", iw - 198, 265, 182, 34, ::ColourIds::DeviceAreaBackground, 0.7f);
}

bool ContentComp::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::F5Key)
        return false;
    if (readDefaultBool("F5RefreshesColours"))
    {
        if (auto* lookAndFeel = PELMLookAndFeel::getInstance())
        {
            lookAndFeel->loadColours();
            lookAndFeel->dumpColours();
            // Setting the same look and feel again makes JUCE notify the open windows, which is
            // how components pick up the reloaded colours.
            juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel);
        }
    }
    // F5 counts as handled even when the setting turns the refresh off.
    return true;
}

void ContentComp::resized()
{
    if (busWindow != nullptr)
        busWindow->setBounds(10, 10, getWidth() - 20, 200);
    if (deviceWindow != nullptr)
        deviceWindow->setBounds(10, 160, getWidth() - 20, getHeight() - 140);
}

void ContentComp::actionListenerCallback(const juce::String& message)
{
    if (message != "bus changed")
        return;
    attachToFirstBus();
    // Lets startUpAnnounced() turn true; it is set even if there was no bus to attach to.
    busChangedHandled = true;
}

void ContentComp::attachToFirstBus()
{
    if (system.empty() || busWindow == nullptr)
        return;
    // The reference is taken under the guard and keeps the bus usable after the guard is released,
    // where the listeners are added.
    pelm::vorl::reference<event_bus> first;
    {
        pelm::vorl::base_guard guard(system.get());
        if (system->m_buses.empty())
            return;
        first = system->m_buses.front();
    }
    // "bus changed" can arrive repeatedly, and this test keeps a window from being registered
    // twice.
    if (!busWindow->isListenerOf(first.get()))
        first->add_listener(busWindow.get());
    if (deviceWindow != nullptr && !deviceWindow->isListenerOf(first.get()))
        first->add_listener(deviceWindow.get());
}
