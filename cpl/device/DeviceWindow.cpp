/*
 * Builds the device window and passes the selected device to its pages and mixer engine. List
 * messages and bus notifications only set a bit through addWork; handleAsyncUpdate takes the
 * gathered bits and does the work on the message thread. The engine's events come back through
 * changeListenerCallback and shape the mixer tabs, and once the layout is complete a further pass
 * checks the rate lock. The bus the window is mounted on also gets the device list as a listener.
 */
#include "device/DeviceWindow.h"

#include "app/AppWindow.h"
#include "firmware/DeviceFirmwareComponent.h"
#include "firmware/DeviceSimpleFirmwareComponent.h"
#include "firmware/DeviceTestComponent.h"
#include "mixer/ColourIds.h"
#include "settings/CplResources.h"
#include "settings/DefaultsHolder.h"

DeviceWindowTabs::DeviceWindowTabs(DeviceWindow& owner_)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), owner(owner_)
{
}

void DeviceWindowTabs::currentTabChanged(int index, const juce::String&)
{
    // Adding the first tab already makes it current, which would resize the main window while the
    // application is still starting.
    if (auto* app = juce::JUCEApplicationBase::getInstance(); app != nullptr && app->isInitialising())
        return;
    if (index < 0)
        return;
    // Only mixer tabs are switched, and only the shown one stays enabled: with two fixed tabs and
    // index 3, tab 2 is disabled and tab 3 enabled.
    for (int i = numFixedTabs; i < getNumTabs(); ++i)
        if (auto* content = getTabContentComponent(i))
            content->setEnabled(i == index);
    owner.resizeForTab(index);
}

DeviceWindow::DeviceWindow()
{
    setName("Device Window");
    const auto colour = findColour(::ColourIds::DeviceTabArea);

    addAndMakeVisible(tabs);
    tabs.setIndent(0);
    tabs.setTabBarDepth(35);

    deviceList.setRowHeight(60);
    deviceList.setBounds(tabs.getRight(), 100, getWidth() - tabs.getWidth(), 300);
    addAndMakeVisible(deviceList);
    deviceList.addActionListener(this);

    generalPage = new DeviceGeneralComponent();
    tabs.addTab("General", colour, generalPage, true);
    generalPage->addActionListener(&deviceList);
    // Counted for each page really added, as the first mixer tab's index is this number: 1 with no
    // optional page, 4 with all three.
    tabs.numFixedTabs += 1;

    if (readDefaultBool("showSimpleTab"))
    {
        loaderPage = new DeviceSimpleFirmwareComponent();
        tabs.addTab("Firmware Loader", colour, loaderPage, true);
        generalPage->addActionListener(loaderPage);
        tabs.numFixedTabs += 1;
    }
    if (readDefaultBool("showAdvancedTab"))
    {
        utilitiesPage = new DeviceFirmwareComponent();
        tabs.addTab("Firmware Utils", colour, utilitiesPage, true);
        generalPage->addActionListener(utilitiesPage);
        tabs.numFixedTabs += 1;
    }
    if (readDefaultBool("showTestTab"))
    {
        testPage = new DeviceTestComponent();
        tabs.addTab("Test", colour, testPage, true);
        generalPage->addActionListener(testPage);
        tabs.numFixedTabs += 1;
    }

    blender = std::make_unique<Blender>(CplResources::folder());
    blender->addChangeListener(this);
    blender->start();
    lookAndFeelChanged();
}

DeviceWindow::~DeviceWindow()
{
    // The mixer tabs leave the engine before it goes: each stops being its listener.
    closing = true;
    removeMixerTabs();
    blender.reset();
    // Leaves the bus before cancelling, since a bus notification could otherwise trigger a new
    // update.
    leaveSubject(*this);
    cancelPendingUpdate();
    deviceList.removeActionListener(this);
    // The optional pages are listeners of the general page, so they are unhooked before clearTabs
    // deletes them all.
    generalPage->removeAllActionListeners();
    tabs.clearTabs();
}

pelm::vorl::reference<event_bus> DeviceWindow::attachedBus() const
{
    pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
    return pelm::vorl::root_reference(m_subject.get());
}

bool DeviceWindow::isListenerOf(const event_bus* bus) const
{
    pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
    return bus != nullptr && m_subject.get() == bus;
}

bool DeviceWindow::isUpdatePending() const
{
    if (juce::AsyncUpdater::isUpdatePending() || deviceList.isUpdatePending() || generalPage->isUpdatePending()
        || blender->isWorkPending())
        return true;
    return (loaderPage != nullptr && loaderPage->isUpdatePending())
        || (utilitiesPage != nullptr && utilitiesPage->isUpdatePending())
        || (testPage != nullptr && testPage->isUpdatePending());
}

void DeviceWindow::addWork(juce::uint32 bits)
{
    // The bits are set before the trigger, so several requests may merge into one update without
    // losing any.
    pendingUpdates.fetch_or(bits);
    triggerAsyncUpdate();
}

void DeviceWindow::updateSelectedDevice()
{
    const auto guid = deviceList.getSelectedGuid();
    // With nothing selected, the pages and the engine keep the device they had.
    if (guid == 0)
        return;
    const auto bus = attachedBus();
    generalPage->setDevice(guid, bus);
    if (loaderPage != nullptr)
        loaderPage->setDevice(guid, bus);
    if (utilitiesPage != nullptr)
        utilitiesPage->setDevice(guid, bus);
    if (testPage != nullptr)
        testPage->setDevice(guid, bus);
    if (!bus.empty())
        blender->setDevice(guid, *bus);
}

void DeviceWindow::actionListenerCallback(const juce::String& message)
{
    if (message == "selected device changed")
        addWork(selectionChanged);
}

void DeviceWindow::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source != blender.get())
        return;
    MixerEvent event;
    blender->getLastEvent(event);
    mixerEventReceived(event);
}

void DeviceWindow::handleAsyncUpdate()
{
    const auto bits = pendingUpdates.exchange(0);
    if ((bits & selectionChanged) != 0 && !attachedBus().empty())
    {
        // With no selection the first row is selected instead; the list then announces the change,
        // which sets this bit again, and a later pass hands the device out.
        if (deviceList.getSelectedGuid() != 0)
            updateSelectedDevice();
        else if (deviceList.getNumRows() > 0)
            deviceList.selectRow(0, false, true);
    }
    // sync_changed only sets the clock bit, so the check runs in a later pass: bits 0x2 now, 0x4
    // then.
    if ((bits & layoutCompleted) != 0)
        sync_changed();
    if ((bits & clockChanged) != 0)
        checkRateLock();
}

void DeviceWindow::mount(const pelm::vorl::reference<event_bus>& bus)
{
    bus_listener::mount(bus);
    if (const auto attached = attachedBus(); !attached.empty())
        attached->add_listener(&deviceList);
}

void DeviceWindow::unmount()
{
    bus_listener::unmount();
}

void DeviceWindow::devices_changed()
{
    if (!attachedBus().empty())
        addWork(selectionChanged);
}

void DeviceWindow::resized()
{
    tabs.setBounds(2, 61, getWidth() - 202, getHeight() - 94);
    // The list is placed from the tabs' new bounds, so they are set first: at window width 700 the
    // tabs take 498, which leaves the list 700 - 498 - 8 = 194.
    deviceList.setBounds(tabs.getRight() + 7, 100, getWidth() - tabs.getWidth() - 8, getHeight() - 130);
}

void DeviceWindow::lookAndFeelChanged()
{
    const auto colour = findColour(::ColourIds::DeviceTabArea);
    repaint();
    for (int i = 0; i < tabs.getNumTabs(); ++i)
        tabs.setTabBackgroundColour(i, colour);
    tabs.setColour(juce::TabbedComponent::outlineColourId, colour);
    repaint();
}
