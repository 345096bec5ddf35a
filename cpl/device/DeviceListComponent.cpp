/*
 * Keeps a list box in step with a bus, with one row for each entry of m_devices. Bus notifications
 * store the device count and the master GUID, then trigger an update that refreshes the rows on
 * the message thread. The list box in turn asks getNumRows and refreshComponentForRow for its
 * content. Row numbers are indexes into m_devices, so they are checked against its size under the
 * bus's lock.
 */
#include "device/DeviceListComponent.h"

#include "device/DeviceRowComponent.h"
#include "log/EventLogWindow.h"

void showLogOnShiftClick(const juce::MouseEvent& event)
{
    // mouseWasClicked is false after a drag, so dragging with shift held does not open the log.
    if (event.mods.isShiftDown() && event.mouseWasClicked())
        if (auto* log = EventLogWindow::getInstance())
            log->showWindow(true);
}

DeviceListComponent::DeviceListComponent() : juce::ListBox("dev list", nullptr)
{
    setModel(this);
    setMultipleSelectionEnabled(false);
    setOpaque(false);
}

DeviceListComponent::~DeviceListComponent()
{
    leaveSubject(*this);
    cancelPendingUpdate();
    // The ListBox base is destroyed after this class's part, so it must not keep a model pointer
    // to it.
    setModel(nullptr);
}

pelm::vorl::reference<event_bus> DeviceListComponent::attachedBus() const
{
    pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
    return pelm::vorl::root_reference(m_subject.get());
}

juce::uint64 DeviceListComponent::getSelectedGuid() const
{
    const int row = getSelectedRow(0);
    const auto bus = attachedBus();
    if (row < 0 || bus.empty())
        return 0;
    pelm::vorl::base_guard guard(bus.get());
    // The selection can lag behind the bus: with row 2 selected and two devices left, the index is
    // out of range and the result is 0, meaning no device.
    if (static_cast<size_t>(row) >= bus->m_devices.size() || bus->m_devices[static_cast<size_t>(row)].empty())
        return 0;
    return bus->m_devices[static_cast<size_t>(row)]->guid();
}

juce::Array<int> DeviceListComponent::rowsWithEap() const
{
    juce::Array<int> rows;
    const auto bus = attachedBus();
    if (bus.empty())
        return rows;
    pelm::vorl::base_guard guard(bus.get());
    for (size_t i = 0; i < bus->m_devices.size(); ++i)
        if (!bus->m_devices[i].empty() && bus->m_devices[i]->m_supported)
            rows.add(static_cast<int>(i));
    return rows;
}

bool DeviceListComponent::allRecordsRead() const
{
    const auto bus = attachedBus();
    if (bus.empty())
        return true;
    pelm::vorl::base_guard guard(bus.get());
    // An empty nickname counts as a record not yet read. No bus, or a bus without devices, gives
    // true.
    for (const auto& device : bus->m_devices)
        if (!device.empty() && device->nickname_text().empty())
            return false;
    return true;
}

DeviceRowComponent* DeviceListComponent::getRowComponent(int row) const
{
    return dynamic_cast<DeviceRowComponent*>(getComponentForRowNumber(row));
}

void DeviceListComponent::actionListenerCallback(const juce::String& message)
{
    if (message == "nickname changed")
        updateContent();
    else if (message == "update rx")
        sendActionMessage("update channels");
}

void DeviceListComponent::handleAsyncUpdate()
{
    try
    {
        // This only posts the message, so listeners receive it after updateContent has refreshed
        // the rows.
        sendActionMessage("selected device changed");
        updateContent();
    }
    catch (...)
    {
    }
}

int DeviceListComponent::getNumRows()
{
    return numRows.load();
}

juce::Component* DeviceListComponent::refreshComponentForRow(int row, bool isRowSelected, juce::Component* existing)
{
    // A row is never reused: the list box hands over the old component, which is deleted here, and
    // takes ownership of the one returned.
    if (auto* old = dynamic_cast<DeviceRowComponent*>(existing))
        old->removeActionListener(this);
    delete existing;

    const auto bus = attachedBus();
    if (bus.empty())
        return nullptr;
    pelm::vorl::reference<event_device> device;
    {
        pelm::vorl::base_guard guard(bus.get());
        if (row < 0 || static_cast<size_t>(row) >= bus->m_devices.size())
            return nullptr;
        // The reference is copied under the lock, so the row can be built after release without
        // indexing m_devices again.
        device = bus->m_devices[static_cast<size_t>(row)];
    }
    if (device.empty())
        return nullptr;
    auto* rowComponent = new DeviceRowComponent(*this, row);
    rowComponent->setSelected(isRowSelected);
    device->add_listener(rowComponent);
    rowComponent->addActionListener(this);
    return rowComponent;
}

void DeviceListComponent::selectedRowsChanged(int)
{
    sendActionMessage("selected device changed");
}

void DeviceListComponent::mount(const pelm::vorl::reference<event_bus>& bus)
{
    bus_listener::mount(bus);
    if (attachedBus().empty())
        return;
    // Called directly to load the count and master of a bus that has just been attached.
    devices_changed();
    master_changed();
}

void DeviceListComponent::unmount()
{
    bus_listener::unmount();
    // The update announces a selection change, and getSelectedGuid gives 0 while no bus is
    // attached.
    triggerAsyncUpdate();
}

void DeviceListComponent::master_changed()
{
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    masterGuid = bus->master();
    triggerAsyncUpdate();
}

void DeviceListComponent::devices_changed()
{
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    {
        pelm::vorl::base_guard guard(bus.get());
        // Stored so that getNumRows can answer the list box without taking the bus's lock.
        numRows = static_cast<int>(bus->m_devices.size());
    }
    triggerAsyncUpdate();
}

void DeviceListComponent::mouseUp(const juce::MouseEvent& event)
{
    showLogOnShiftClick(event);
}

void DeviceListComponent::lookAndFeelChanged()
{
    juce::ListBox::lookAndFeelChanged();
    repaint();
    // Goes with setOpaque(false) in the constructor: what lies behind the list shows through.
    setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
}
