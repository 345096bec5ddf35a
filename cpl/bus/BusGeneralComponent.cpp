/*
 * Shows a bus's sample rate, sync source, clock master and operation mode and sends the user's
 * choices back to it. Model callbacks read the bus, store copies under pageLock, set bits in
 * pending and trigger an async update; handleAsyncUpdate() then takes bits and copies together on
 * the message thread and refreshes the boxes they concern. comboBoxChanged() goes the other way
 * and writes to the bus; if the bus throws, it runs the matching callback, which puts the real
 * value back. Box ids are the index plus one, because JUCE keeps id 0 for no selection.
 */
#include "bus/BusGeneralComponent.h"

#include "bus/Icons.h"
#include "log/EventLogger.h"
#include "mixer/ColourIds.h"
#include "settings/DefaultsHolder.h"

namespace
{
constexpr juce::uint32 rateCount = 7;  // 32 kHz .. 192 kHz; higher indexes are never offered
constexpr juce::uint32 syncCount = 13; // index 12 is the internal clock
const char* const blockedNote = "This setting is disabled while there are open Audio Applications using the device.";
const char* const masterHint = "When a Master is selected, hover here to see its bus id.";
} // namespace

BusGeneralComponent::BusGeneralComponent() : clockIcon(Icons::createClock())
{
    setName("Bus General");
    // Both settings are read once, so a later change does not affect an existing page.
    hideRatesIfSingle = readDefaultBool("hideRatesIfSingle");
    hideSyncsIfSingle = readDefaultBool("hideSyncsIfSingle");

    opModeBox.addItem("Lowest Latency", 1);
    opModeBox.addItem("Normal Mode", 2);
    opModeBox.addItem("Safe Mode Level 1", 3);
    opModeBox.addItem("Safe Mode Level 2", 4);

    const std::pair<juce::ComboBox*, juce::Label*> pairs[] = {
        {&rateBox, &rateLabel}, {&syncBox, &syncLabel}, {&masterBox, &masterLabel}, {&opModeBox, &opModeLabel}};
    for (auto [box, label] : pairs)
    {
        box->setEditableText(false);
        box->setJustificationType(juce::Justification::centred);
        box->addListener(this);
        addAndMakeVisible(*box);
        addAndMakeVisible(*label);
        // An attached label follows its box, which is why resized() places only the boxes.
        label->attachToComponent(box, true);
    }
    addAndMakeVisible(lockStatus);
    // Gives the labels their first colours, which are set nowhere else.
    lookAndFeelChanged();
}

BusGeneralComponent::~BusGeneralComponent()
{
    // The page leaves the bus before the cancel; a callback arriving after it would queue an
    // update for a page that is being destroyed.
    leaveSubject(*this);
    cancelPendingUpdate();
}

pelm::vorl::reference<event_bus> BusGeneralComponent::attachedBus() const
{
    // The subject is read under the root guard and returned as a reference, so a caller can go on
    // using the bus even if the page is detached meanwhile. The result is empty when there is no
    // bus, and callers must test for that.
    pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
    return pelm::vorl::root_reference(m_subject.get());
}

void BusGeneralComponent::addPending(juce::uint32 bits)
{
    {
        // Bits are added to those already waiting, and JUCE merges repeated triggers, so a burst
        // of callbacks can end in a single pass.
        const juce::ScopedLock lock(pageLock);
        pending |= bits;
    }
    triggerAsyncUpdate();
}

void BusGeneralComponent::addPendingIfAttached(juce::uint32 bits)
{
    if (!attachedBus().empty())
        addPending(bits);
}

// The value is stored before its bit is set, so a pass that finds the bit also finds this value or
// a newer one.
template <typename Field, typename Value>
void BusGeneralComponent::store(Field& field, const Value& value, juce::uint32 bits)
{
    {
        const juce::ScopedLock lock(pageLock);
        field = value;
    }
    addPending(bits);
}

// Maps each offered name to its index as text, leaving out entries whose caps bit is clear or
// whose name is empty. With caps 5 (binary 101), indexes 0 and 2 are offered and later get the box
// ids 1 and 3. Names are compared without case, so of two equal names only one entry remains, with
// the later index. The count must not exceed 32, the width of the shifted bit.
juce::StringPairArray BusGeneralComponent::offeredNames(juce::uint32 count, juce::uint32 caps,
                                                        const std::function<juce::String(juce::uint32)>& nameOf)
{
    juce::StringPairArray names(true);
    for (juce::uint32 i = 0; i < count; ++i)
    {
        const auto name = nameOf(i);
        if ((caps & (1u << i)) != 0 && name.isNotEmpty())
            names.set(name, juce::String(static_cast<int>(i)));
    }
    return names;
}

// ---- listener calls: store and hand over ----

void BusGeneralComponent::mount(const pelm::vorl::reference<event_bus>& bus)
{
    bus_listener::mount(bus);
    if (attachedBus().empty())
        return;
    {
        // An attach re-reads everything, so it supersedes a detach still waiting.
        const juce::ScopedLock lock(pageLock);
        pending = (pending & ~juce::uint32(detachedBit)) | attachedBit;
    }
    triggerAsyncUpdate();
    devices_changed();
}

void BusGeneralComponent::unmount()
{
    bus_listener::unmount();
    {
        // A detach discards every other change still waiting.
        const juce::ScopedLock lock(pageLock);
        pending = detachedBit;
    }
    triggerAsyncUpdate();
}

void BusGeneralComponent::clock_blocked_changed()
{
    addPendingIfAttached(rateBlockedBit);
}

void BusGeneralComponent::sync_blocked_changed()
{
    addPendingIfAttached(syncBlockedBit);
}

void BusGeneralComponent::master_blocked_changed()
{
    addPendingIfAttached(masterBlockedBit);
}

void BusGeneralComponent::other_blocked_changed()
{
    // No box depends on this state: zero adds no work and merely triggers a pass.
    addPendingIfAttached(0);
}

void BusGeneralComponent::op_mode_blocked_changed()
{
    addPendingIfAttached(opModeBlockedBit);
}

void BusGeneralComponent::nickname_blocked_changed()
{
    addPendingIfAttached(nicknameBlockedBit);
}

void BusGeneralComponent::clock_changed()
{
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    store(currentRate, bus->clock(), rateBit);
}

void BusGeneralComponent::clock_caps_changed()
{
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    // The bus is read before the lock is taken. pageLock guards only the copying of the page's own
    // fields and is not held across calls into the model, which has guards of its own.
    const auto rate = bus->clock();
    const auto caps = bus->clock_caps();
    const auto names = offeredNames(rateCount, caps, [](juce::uint32 i) {
        return juce::String(pelm::vorl::bus_impl::clock_name(i));
    });
    {
        const juce::ScopedLock lock(pageLock);
        currentRate = rate;
        rateCaps = caps;
        rateNames = names;
    }
    // The list bit is enough, because fillBox() also selects the current rate.
    addPending(rateListBit);
}

void BusGeneralComponent::sync_changed()
{
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    store(currentSync, bus->sync(), syncBit);
}

void BusGeneralComponent::sync_names_changed()
{
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    const auto sync = bus->sync();
    const auto caps = bus->sync_caps();
    const auto names = offeredNames(syncCount, caps, [&bus](juce::uint32 i) {
        return juce::String::fromUTF8(bus->sync_name(i).c_str());
    });
    {
        const juce::ScopedLock lock(pageLock);
        currentSync = sync;
        syncNames = names;
    }
    addPending(syncBit | syncListBit);
}

void BusGeneralComponent::sync_caps_changed()
{
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    store(currentSync, bus->sync(), syncHideBit);
}

// Both lists are filled in one go under the bus's guard, so the same index means the same device
// in each. The master box relies on this to turn an item id back into a device.
void BusGeneralComponent::readDevices(event_bus& bus, std::vector<juce::uint64>& guids, juce::StringArray& names)
{
    pelm::vorl::base_guard guard(&bus);
    for (const auto& device : bus.m_devices)
    {
        guids.push_back(device->guid());
        names.add(juce::String::fromUTF8(device->nickname_text().c_str()));
    }
}

void BusGeneralComponent::devices_changed()
{
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    std::vector<juce::uint64> guids;
    juce::StringArray names;
    readDevices(*bus, guids, names);
    const auto master = bus->master();
    {
        const juce::ScopedLock lock(pageLock);
        deviceGuids = std::move(guids);
        deviceNames = names;
        currentMaster = master;
    }
    addPending(masterListBit | masterBit);
}

void BusGeneralComponent::devices_updated()
{
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    std::vector<juce::uint64> guids;
    juce::StringArray names;
    readDevices(*bus, guids, names);
    bool same;
    {
        const juce::ScopedLock lock(pageLock);
        // The order counts as well, since item ids are positions. When nothing differs, the master
        // box is not cleared and filled again.
        same = guids == deviceGuids && names == deviceNames;
    }
    if (!same)
        devices_changed();
}

void BusGeneralComponent::master_changed()
{
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    // The lock display is told at once, while the box waits for the next pass.
    lockStatus.followMaster(*bus);
    store(currentMaster, bus->master(), masterBit);
}

void BusGeneralComponent::op_mode_changed()
{
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    store(currentOpMode, bus->op_mode(), opModeBit);
}

// ---- message thread ----

void BusGeneralComponent::handleAsyncUpdate()
{
    bool detached;
    {
        const juce::ScopedLock lock(pageLock);
        detached = (pending & detachedBit) != 0;
        // Dropping all bits here also discards whatever callbacks added after the detach. A newer
        // attach has already removed the detached bit, so it does not end up in this branch.
        if (detached)
            pending = 0;
    }
    if (detached)
    {
        for (auto* box : {&rateBox, &syncBox, &masterBox})
        {
            box->clear(juce::dontSendNotification);
            box->setText({}, juce::dontSendNotification);
        }
        masterBox.setTooltip(masterHint);
        // The operation modes are fixed at construction, so only the shown text is blanked and the
        // items stay.
        opModeBox.setText({}, juce::dontSendNotification);
        setEnabled(false);
        return;
    }

    const auto bus = attachedBus();
    if (bus.empty())
        return; // the bits stay pending until a bus is attached
    juce::uint32 bits;
    {
        const juce::ScopedLock lock(pageLock);
        bits = pending;
    }

    if ((bits & attachedBit) != 0)
    {
        {
            const juce::ScopedLock lock(pageLock);
            pending &= ~juce::uint32(attachedBit);
        }
        setEnabled(true);
        // These calls run on this thread and store their values and bits before the copy below is
        // taken, so the same pass already shows the new bus.
        clock_changed();
        clock_caps_changed();
        sync_names_changed();
        sync_caps_changed();
        sync_changed();
        devices_changed();
        master_changed();
        op_mode_changed();
        clock_blocked_changed();
        sync_blocked_changed();
        master_blocked_changed();
        other_blocked_changed();
        op_mode_blocked_changed();
        nickname_blocked_changed();
    }

    // One consistent copy of what the listener calls stored; bits they add meanwhile stay
    // pending for the next pass.
    juce::uint32 work;
    juce::uint32 rate, sync, opMode;
    juce::uint64 master;
    juce::StringPairArray syncList, rateList;
    std::vector<juce::uint64> guids;
    juce::StringArray names;
    {
        const juce::ScopedLock lock(pageLock);
        work = pending;
        pending = 0;
        rate = currentRate;
        sync = currentSync;
        opMode = currentOpMode;
        master = currentMaster;
        syncList = syncNames;
        rateList = rateNames;
        guids = deviceGuids;
        names = deviceNames;
    }
    const bool anyDevice = !guids.empty();

    if ((work & syncListBit) != 0)
    {
        // The hide rules count the items in the box, so the list has to be filled first.
        fillBox(syncBox, syncList, sync);
        applyHideRules();
    }
    // For example, the internal clock, index 12, is the item with id 13.
    if ((work & syncBit) != 0)
        syncBox.setSelectedId(static_cast<int>(sync + 1), juce::dontSendNotification);
    if ((work & syncHideBit) != 0)
        applyHideRules();
    if ((work & rateListBit) != 0)
    {
        fillBox(rateBox, rateList, rate);
        applyHideRules();
    }
    if ((work & rateBit) != 0)
        rateBox.setSelectedId(static_cast<int>(rate + 1), juce::dontSendNotification);
    if ((work & masterListBit) != 0)
    {
        masterBox.clear(juce::dontSendNotification);
        if (!anyDevice)
        {
            for (auto* box : {&rateBox, &syncBox, &opModeBox})
                box->setText({}, juce::dontSendNotification);
        }
        else
        {
            // An item's id is its device's position plus one, even when unnamed devices are left
            // out. With the names "A", "" and "C" the ids are 1 and 3, and id 3 still leads to
            // deviceGuids[2].
            for (int i = 0; i < names.size(); ++i)
                if (names[i].isNotEmpty())
                    masterBox.addItem(names[i], i + 1);
            // Brings back the values that are blanked while there is no device. The bits set here
            // wait for the next pass, and as none of them is masterListBit, this branch does not
            // trigger itself again.
            clock_changed();
            clock_caps_changed();
            sync_names_changed();
            sync_caps_changed();
            sync_changed();
            master_changed();
            op_mode_changed();
        }
    }
    if ((work & masterBit) != 0)
    {
        // Starts from no selection, so a master that is not among the devices leaves the box empty
        // with the tooltip "Unknown."
        masterBox.setSelectedId(0, juce::dontSendNotification);
        masterBox.setTooltip("Unknown.");
        for (size_t i = 0; i < guids.size(); ++i)
        {
            if (guids[i] != master)
                continue;
            masterBox.setSelectedId(static_cast<int>(i + 1), juce::dontSendNotification);
            // The 64-bit id is printed as two halves of eight digits each, so leading zeros are
            // kept: 0x0001020300000A0B gives "Unique Id: 0001020300000A0B".
            masterBox.setTooltip(juce::String::formatted("Unique Id: %08X%08X", static_cast<unsigned>(master >> 32),
                                                         static_cast<unsigned>(master & 0xFFFFFFFFu)));
        }
    }
    if ((work & opModeBit) != 0 && anyDevice)
        opModeBox.setSelectedId(static_cast<int>(opMode + 1), juce::dontSendNotification);

    // The blocked bits only say that something changed; the state itself is read from the bus now,
    // so the newest one is applied.
    if ((work & rateBlockedBit) != 0)
        applyBlocked(bus->clock_blocked(), rateBox, "sample rate changes are ");
    if ((work & syncBlockedBit) != 0)
        applyBlocked(bus->sync_blocked(), syncBox, "sync source changes are ");
    if ((work & masterBlockedBit) != 0)
        applyBlocked(bus->master_blocked(), masterBox, "master device changes are ");
    if ((work & opModeBlockedBit) != 0)
        applyBlocked(bus->op_mode_blocked(), opModeBox, "operation mode changes are ");
    if ((work & nicknameBlockedBit) != 0)
    {
        const bool blocked = bus->nickname_blocked();
        logEvent(juce::String("nickname changes are ") + (blocked ? "not " : "") + "allowed.");
        // Passes the state on to the device window's general page, which ContentComp registers as
        // a listener.
        sendActionMessage(blocked ? "clients open" : "clients closed");
    }
}

void BusGeneralComponent::fillBox(juce::ComboBox& box, const juce::StringPairArray& names, juce::uint32 selected)
{
    // Without notifications here and in the selection below, a refresh is not mistaken for a
    // choice by the user and written back to the bus.
    box.clear(juce::dontSendNotification);
    const auto& keys = names.getAllKeys();
    const auto& values = names.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        box.addItem(keys[i], values[i].getIntValue() + 1);
    box.setSelectedId(static_cast<int>(selected + 1), juce::dontSendNotification);
}

void BusGeneralComponent::applyHideRules()
{
    // A box with at most one item, which includes an empty one, is hidden only if its setting asks
    // for it.
    const bool showRates = rateBox.getNumItems() > 1 || !hideRatesIfSingle;
    rateBox.setVisible(showRates);
    rateLabel.setVisible(showRates);
    const bool showSyncs = syncBox.getNumItems() > 1 || !hideSyncsIfSingle;
    syncBox.setVisible(showSyncs);
    syncLabel.setVisible(showSyncs);
}

void BusGeneralComponent::applyBlocked(bool blocked, juce::ComboBox& box, const juce::String& prefix)
{
    box.setEnabled(!blocked);
    // Unblocking also removes the note, so an enabled box does not go on explaining why it is
    // disabled.
    box.setTooltip(blocked ? juce::String(blockedNote) : juce::String());
    logEvent(prefix + (blocked ? "not " : "") + "allowed.");
}

void BusGeneralComponent::reportFailure(const juce::String& what, const pelm::exception::base& failure)
{
    logEvent(what);
    logEvent(juce::String::fromUTF8(failure.m_description.c_str()));
}

void BusGeneralComponent::comboBoxChanged(juce::ComboBox* box)
{
    const auto bus = attachedBus();
    if (bus.empty())
        return;
    const int chosen = box->getSelectedId();
    // Id 0 means that nothing is selected; subtracting one from it would wrap around to a huge
    // index.
    if (chosen == 0)
        return;
    const auto value = static_cast<juce::uint32>(chosen - 1);

    if (box == &rateBox)
    {
        juce::uint32 rate;
        {
            const juce::ScopedLock lock(pageLock);
            rate = currentRate;
        }
        // Choosing the rate already in use does not reach the bus.
        if (value == rate)
            return;
        try
        {
            bus->clock(value);
        }
        catch (const pelm::exception::base& failure)
        {
            reportFailure("Could not change sample rate.", failure);
            // The box still shows the refused rate; re-reading the bus queues a pass that selects
            // the actual one again. The other boxes recover in the same way.
            clock_changed();
        }
    }
    else if (box == &syncBox)
    {
        juce::uint32 sync;
        {
            const juce::ScopedLock lock(pageLock);
            sync = currentSync;
        }
        if (value == sync)
            return;
        try
        {
            bus->sync(value);
        }
        catch (const pelm::exception::base& failure)
        {
            reportFailure("Could not change sync source.", failure);
            sync_changed();
        }
    }
    else if (box == &masterBox)
    {
        juce::uint64 guid;
        {
            const juce::ScopedLock lock(pageLock);
            // The device list may have become shorter since the box was filled, so the index is
            // checked under the same lock that protects the copy.
            if (value >= deviceGuids.size())
                return;
            guid = deviceGuids[value];
        }
        // The device may also have left the bus since its id was copied; then nothing is sent.
        if (guid == bus->master() || bus->find_device(guid).empty())
            return;
        try
        {
            bus->master(guid);
        }
        catch (const pelm::exception::base& failure)
        {
            reportFailure("Could not clock master.", failure);
            master_changed();
        }
    }
    else if (box == &opModeBox)
    {
        // Compared with the bus itself here, not with a stored copy.
        if (value == bus->op_mode())
            return;
        try
        {
            bus->op_mode(value);
        }
        catch (const pelm::exception::base& failure)
        {
            reportFailure("Could not change operation mode.", failure);
            op_mode_changed();
        }
    }
}

void BusGeneralComponent::actionListenerCallback(const juce::String& message)
{
    // A renamed device changes an entry in the master box, so names and ids are read again.
    if (message == "nickname changed" && !attachedBus().empty())
        devices_changed();
}

void BusGeneralComponent::lookAndFeelChanged()
{
    repaint();
    // The labels hold explicit colours taken from the palette, so they must be set again when it
    // changes, for example after the F5 refresh.
    const auto background = findColour(::ColourIds::GlobalTabArea);
    for (auto* label : {&rateLabel, &syncLabel, &masterLabel, &opModeLabel})
    {
        label->setColour(juce::Label::backgroundColourId, background);
        label->setColour(juce::Label::textColourId, background.contrasting(1.0f));
    }
}

void BusGeneralComponent::paint(juce::Graphics& g)
{
    if (clockIcon != nullptr)
        clockIcon->drawWithin(g, {14.0f, 8.0f, 25.0f, 25.0f}, juce::RectanglePlacement::centred, 1.0f);
}

void BusGeneralComponent::resized()
{
    // The left edge at 100 leaves room for the labels attached to the left of the boxes.
    masterBox.setBounds(100, 8, 280, 24);
    rateBox.setBounds(100, 36, 120, 24);
    syncBox.setBounds(100, 64, 120, 24);
    opModeBox.setBounds(515, 36, 145, 24);
    lockStatus.setBounds(230, 45, 150, 40);
}

void BusGeneralComponent::broughtToFront()
{
    // Takes the colours again whenever the page comes to the front.
    lookAndFeelChanged();
}
