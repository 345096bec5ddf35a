/*
 * Passes a device's lock state from model notifications to a painted badge through two atomic
 * flags. followMaster changes which device is listened to, mount and unmount set whether there is
 * anything to show, and clock_status_changed stores the lock bit. Each change posts a message that
 * comes back in actionListenerCallback, which updates the tooltip and asks for a repaint.
 */
#include "bus/LockStatusComponent.h"

#include "bus/Icons.h"
#include "mixer/ColourIds.h"

namespace
{
const char* const unlockedTip
    = "The system is not locked because the master device is not locked. Verify that the Sync Source is valid.";
}

LockStatusComponent::LockStatusComponent() : warningIcon(Icons::createWarning()), padlockIcon(Icons::createPadlock())
{
    // The badge listens to its own broadcaster, because ActionBroadcaster delivers its messages
    // later, on the message thread.
    addActionListener(this);
}

LockStatusComponent::~LockStatusComponent()
{
    leaveSubject(*this);
    removeActionListener(this);
}

void LockStatusComponent::followMaster(event_bus& bus)
{
    {
        // The old device is left before the new one is looked up, so a master GUID with no device
        // leaves the badge registered with none.
        pelm::vorl::base_guard guard(&bus);
        if (auto followed = m_subject)
            followed->remove_listener(this);
    }
    if (auto master = bus.find_device(bus.master()))
        master->add_listener(this);
    if (following.load())
        clock_status_changed();
}

void LockStatusComponent::mount(const pelm::vorl::reference<event_device>& device)
{
    // The base call comes first, since following is taken from m_subject as it stands afterwards.
    device_listener::mount(device);
    following = !m_subject.empty();
    if (following.load())
        clock_status_changed();
}

void LockStatusComponent::unmount()
{
    // locked keeps its last value here; paint draws nothing while following is false, so that
    // value is not shown.
    following = false;
    device_listener::unmount();
    // A badge left showing "Locked" after its master went away would tell the user something
    // no longer true.
    sendActionMessage("repaint");
}

void LockStatusComponent::clock_status_changed()
{
    {
        pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
        if (m_subject.empty())
            return;
        // Only bit 0 counts: a status of 3 gives locked, a status of 2 gives unlocked.
        locked = (m_subject->m_cache[0].clock.lock_status & 1) != 0;
    }
    sendActionMessage("repaint");
}

void LockStatusComponent::actionListenerCallback(const juce::String& message)
{
    if (message != "repaint")
        return;
    setTooltip(locked.load() ? juce::String() : juce::String(unlockedTip));
    repaint();
}

void LockStatusComponent::lookAndFeelChanged()
{
    repaint();
}

void LockStatusComponent::paint(juce::Graphics& g)
{
    if (!following.load())
        return;
    const auto textColour = findColour(::ColourIds::GlobalTabArea).contrasting(1.0f);
    if (locked.load())
    {
        g.setColour(textColour);
        g.drawFittedText("System clock is Locked", 10, 7, 130, 24, juce::Justification::centredLeft, 1, 0.7f);
        return;
    }
    juce::Path box;
    box.addRoundedRectangle(2.0f, 6.0f, 80.0f, 26.0f, 3.0f);
    g.setColour(findColour(::ColourIds::DeviceBackground));
    g.fillPath(box);
    g.setColour(findColour(::ColourIds::DeviceOutline));
    g.strokePath(box, juce::PathStrokeType(2.0f));
    if (warningIcon != nullptr)
        warningIcon->drawWithin(g, {13.0f, 9.0f, 20.0f, 20.0f}, juce::RectanglePlacement::centred, 1.0f);
    g.setOpacity(0.8f);
    if (padlockIcon != nullptr)
        padlockIcon->drawWithin(g, {50.0f, 11.0f, 16.0f, 16.0f}, juce::RectanglePlacement::centred, 1.0f);
    g.setColour(textColour);
    g.drawFittedText("Unlocked", 90, 7, 75, 24, juce::Justification::centredLeft, 1, 0.7f);
}
