// The list of the bus's devices beside the device window's tabs.
#pragma once

#include "model/LeaveSubject.h"
#include "pal/event_bus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

/** One DeviceRowComponent per device of the attached bus, built anew at every refresh. Sends
    "selected device changed" when the selection changes and after every bus change, and
    "update channels" when a row's device reports new receive streams.

    The bus_listener calls run on the model's notification thread with base_lock held (mount
    from add_listener): they store the row count and the master and trigger the asynchronous
    update. Rows are built, selected and painted on the message thread; the bus's device list
    is read there under base_lock. */
class DeviceListComponent : public juce::ListBox,
                            public juce::ListBoxModel,
                            public juce::ActionBroadcaster,
                            public juce::ActionListener,
                            public bus_listener,
                            public juce::AsyncUpdater
{
public:
    DeviceListComponent();
    ~DeviceListComponent() override;

    /** The selected device's unique id; 0 when nothing is selected, no bus is attached or the
        row has no device. Message thread. */
    juce::uint64 getSelectedGuid() const;

    /** The rows whose device has an EAP area (a mixer), in row order. Message thread. */
    juce::Array<int> rowsWithEap() const;

    /** True once the driver has read every listed device's own record (each has its
        nickname); it lists a device before that, without the record's flags. Message thread. */
    bool allRecordsRead() const;

    /** The master's unique id as last read. Any thread. */
    juce::uint64 getMasterGuid() const noexcept { return masterGuid.load(); }

    /** The row component shown for a row, or null. Message thread. */
    class DeviceRowComponent* getRowComponent(int row) const;

    // ^juce::ActionListener
    void actionListenerCallback(const juce::String& message) override;
    // ^juce::AsyncUpdater
    void handleAsyncUpdate() override;
    // ^juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem(int, juce::Graphics&, int, int, bool) override {}
    juce::Component* refreshComponentForRow(int row, bool isRowSelected, juce::Component* existing) override;
    void selectedRowsChanged(int lastRowSelected) override;

    // ^bus_listener
    void mount(const pelm::vorl::reference<event_bus>& bus) override;
    void unmount() override;
    void master_changed() override;
    void devices_changed() override;

    // ^juce::Component
    void mouseUp(const juce::MouseEvent& event) override;
    void lookAndFeelChanged() override;

private:
    pelm::vorl::reference<event_bus> attachedBus() const;

    std::atomic<int> numRows{0};
    std::atomic<juce::uint64> masterGuid{0};

    JUCE_DECLARE_NON_COPYABLE(DeviceListComponent)
};

/** Opens the event log window when the click had Shift held and was not a drag. */
void showLogOnShiftClick(const juce::MouseEvent& event);
