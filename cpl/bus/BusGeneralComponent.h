// The "Bus" tab: sample rate, clock source, clock master and operation mode of the bus.
#pragma once

#include "bus/LockStatusComponent.h"
#include "model/LeaveSubject.h"
#include "pal/event_bus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** Shows and changes the four bus-wide settings the driver owns, greys a setting out while the
    bus reports it blocked, and carries the lock badge.

    The bus_listener calls run on the model's notification thread with base_lock held (or on the
    message thread when the page calls them itself); they read the bus, store values and pending
    bits under pageLock and trigger the asynchronous update. Every component change happens on
    the message thread (handleAsyncUpdate, comboBoxChanged). Only a user's choice in a box calls
    a bus setter: the page's own selections send no notification.

    Lock order: base_lock, then pageLock; nothing takes base_lock while holding pageLock. */
class BusGeneralComponent : public juce::Component,
                            public juce::ComboBox::Listener,
                            public juce::ActionBroadcaster,
                            public juce::ActionListener,
                            public bus_listener,
                            public juce::AsyncUpdater
{
public:
    enum Pending : juce::uint32
    {
        attachedBit = 0x1,
        detachedBit = 0x2,
        rateBit = 0x4,
        rateListBit = 0x8,
        syncBit = 0x10,
        syncListBit = 0x20,
        syncHideBit = 0x40,
        masterListBit = 0x80,
        masterBit = 0x400,
        opModeBit = 0x800,
        rateBlockedBit = 0x40000,
        syncBlockedBit = 0x80000,
        masterBlockedBit = 0x100000,
        opModeBlockedBit = 0x400000,
        nicknameBlockedBit = 0x800000,
    };

    BusGeneralComponent();
    ~BusGeneralComponent() override;

    juce::ComboBox& getRateBox() noexcept { return rateBox; }
    juce::ComboBox& getSyncBox() noexcept { return syncBox; }
    juce::ComboBox& getMasterBox() noexcept { return masterBox; }
    juce::ComboBox& getOpModeBox() noexcept { return opModeBox; }
    juce::Label& getRateLabel() noexcept { return rateLabel; }
    juce::Label& getSyncLabel() noexcept { return syncLabel; }
    LockStatusComponent& getLockStatus() noexcept { return lockStatus; }

    // ^juce::ComboBox::Listener
    void comboBoxChanged(juce::ComboBox* box) override;

    // ^juce::ActionListener
    void actionListenerCallback(const juce::String& message) override;

    // ^juce::AsyncUpdater
    void handleAsyncUpdate() override;

    // ^bus_listener
    void mount(const pelm::vorl::reference<event_bus>& bus) override;
    void unmount() override;
    void clock_blocked_changed() override;
    void sync_blocked_changed() override;
    void master_blocked_changed() override;
    void other_blocked_changed() override;
    void op_mode_blocked_changed() override;
    void nickname_blocked_changed() override;
    void clock_changed() override;
    void clock_caps_changed() override;
    void sync_changed() override;
    void sync_names_changed() override;
    void sync_caps_changed() override;
    void devices_changed() override;
    /** A nickname the driver reports only after the device was listed (as after the driver
        starts) rebuilds the master list; otherwise nothing. */
    void devices_updated() override;
    void master_changed() override;
    void op_mode_changed() override;

    // ^juce::Component
    void lookAndFeelChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void broughtToFront() override;

private:
    /** A root reference to the attached bus (empty when detached), taken under base_lock. */
    pelm::vorl::reference<event_bus> attachedBus() const;
    void addPending(juce::uint32 bits);
    /** addPending while a bus is attached; 0 only asks for a pass (the blocked notes). */
    void addPendingIfAttached(juce::uint32 bits);
    /** Stores what a listener call read, under pageLock, and marks the work it needs. */
    template <typename Field, typename Value>
    void store(Field& field, const Value& value, juce::uint32 bits);
    /** Index by name of the entries whose caps bit is set and which have a name. */
    static juce::StringPairArray offeredNames(juce::uint32 count, juce::uint32 caps,
                                              const std::function<juce::String(juce::uint32)>& nameOf);
    /** The bus's devices in order: GUIDs and nicknames ("" without one), read under base_lock. */
    static void readDevices(event_bus& bus, std::vector<juce::uint64>& guids, juce::StringArray& names);
    void fillBox(juce::ComboBox& box, const juce::StringPairArray& names, juce::uint32 selected);
    void applyHideRules();
    void applyBlocked(bool blocked, juce::ComboBox& box, const juce::String& prefix);
    void reportFailure(const juce::String& what, const pelm::exception::base& failure);

    juce::ComboBox rateBox{"rate cb"};
    juce::Label rateLabel{{}, "Sample Rate:"};
    juce::ComboBox syncBox{"sync cb"};
    juce::Label syncLabel{{}, "Sync Source:"};
    juce::ComboBox masterBox{"selected master device"};
    juce::Label masterLabel{{}, "Master:"};
    LockStatusComponent lockStatus;
    juce::ComboBox opModeBox{"OpModeComboBox"};
    juce::Label opModeLabel{{}, "Operation Mode:"};
    std::unique_ptr<juce::Drawable> clockIcon;

    // Written by the listener calls on any thread, read on the message thread: under pageLock.
    juce::CriticalSection pageLock;
    juce::uint32 currentRate = 0;
    juce::uint32 rateCaps = 0;
    juce::uint32 currentSync = 0;
    juce::uint64 currentMaster = 0;
    juce::uint32 currentOpMode = 0;
    juce::uint32 pending = 0;
    juce::StringPairArray syncNames{true};
    juce::StringPairArray rateNames{true};
    std::vector<juce::uint64> deviceGuids;
    juce::StringArray deviceNames;

    // Read once at construction.
    bool hideRatesIfSingle = false;
    bool hideSyncsIfSingle = false;

    JUCE_DECLARE_NON_COPYABLE(BusGeneralComponent)
};
