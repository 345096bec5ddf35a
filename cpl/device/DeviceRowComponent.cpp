/*
 * Shows one device as a list row and turns its notifications into log lines, tooltip lines and a
 * short blink. Changed values are copied from the device into fields under rowLock; events are
 * queued beside them, and handleAsyncUpdate carries the queue over to the tooltip and the timer.
 * The timer counts the blink down and finally restores the base tooltip, while paint draws from
 * its own copy of the fields. Device access comes first and the field store second, which keeps
 * base_lock ahead of rowLock.
 */
#include "device/DeviceRowComponent.h"

#include "bus/Icons.h"
#include "device/DeviceIcons.h"
#include "device/DeviceListComponent.h"
#include "log/EventLogWindow.h"
#include "log/EventLogger.h"
#include "mixer/ColourIds.h"

namespace
{
const juce::String selectedTooltip = "Shift+Click to see event log.";
}

DeviceRowComponent::DeviceRowComponent(DeviceListComponent& owner_, int row_)
    : owner(owner_), row(row_), devicePicture(DeviceIcons::createDevicePicture()), lockedIcon(DeviceIcons::createLocked()),
      unlockedIcon(DeviceIcons::createUnlocked()), clockIcon(Icons::createClock()), warningIcon(Icons::createWarning()),
      infoIcon(DeviceIcons::createInfo())
{
}

DeviceRowComponent::~DeviceRowComponent()
{
    // Leaving the device comes first, since a notification could otherwise trigger a new update
    // after the cancel; the timer is stopped last because handleAsyncUpdate may start it.
    leaveSubject(*this);
    cancelPendingUpdate();
    stopTimer();
}

// Reads the subject under base_lock; the result is empty when the row follows no device, so
// callers test empty() before using it. Do not call this while holding rowLock, which would
// reverse the lock order.
pelm::vorl::reference<event_device> DeviceRowComponent::followed() const
{
    pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
    return pelm::vorl::root_reference(m_subject.get());
}

juce::String DeviceRowComponent::baseTooltip() const
{
    return selected ? selectedTooltip : juce::String();
}

void DeviceRowComponent::setSelected(bool isSelected)
{
    selected = isSelected;
    setTooltip(baseTooltip());
}

juce::uint64 DeviceRowComponent::getGuid() const
{
    const juce::ScopedLock lock(rowLock);
    return guid;
}

juce::String DeviceRowComponent::getNickname() const
{
    const juce::ScopedLock lock(rowLock);
    return nickname;
}

bool DeviceRowComponent::isLocked() const
{
    const juce::ScopedLock lock(rowLock);
    return locked;
}

int DeviceRowComponent::getState() const
{
    const juce::ScopedLock lock(rowLock);
    return state;
}

int DeviceRowComponent::getBlink() const
{
    return blink;
}

void DeviceRowComponent::logEvent(const juce::String& text, bool blinkToo)
{
    const juce::ScopedLock lock(rowLock);
    ::logEvent(nickname + " : " + text);
    pendingLines.add(formatLogTime(juce::Time::getCurrentTime()) + " : " + text);
    // An earlier blink request survives a later line that asks for none.
    pendingBlink = pendingBlink || blinkToo;
    triggerAsyncUpdate();
}

void DeviceRowComponent::handleAsyncUpdate()
{
    juce::StringArray lines;
    bool startBlink = false;
    {
        const juce::ScopedLock lock(rowLock);
        // The swap empties the queue and the flag is cleared under the same lock, so an event
        // arriving later waits for its own update. Several events can share one pass, hence the
        // list.
        lines.swapWith(pendingLines);
        std::swap(startBlink, pendingBlink);
    }
    if (!lines.isEmpty())
    {
        auto tooltip = getTooltip();
        for (const auto& line : lines)
            tooltip += "\n" + line;
        setTooltip(tooltip);
    }
    if (startBlink)
    {
        blink = blinkTicks;
        startTimer(blinkPeriodMs);
    }
    repaint();
}

void DeviceRowComponent::timerCallback()
{
    // The test sees the count before the decrement: from 40, forty ticks bring it to 0 and the
    // 41st restores the tooltip and stops the timer, about 8.2 seconds at 200 ms. An event that
    // blinks meanwhile sets the count back to 40.
    if (blink-- <= 0)
    {
        setTooltip(baseTooltip());
        stopTimer();
    }
    repaint();
}

void DeviceRowComponent::readNickname(event_device& device)
{
    const auto text = juce::String::fromUTF8(device.nickname_text().c_str());
    const juce::ScopedLock lock(rowLock);
    nickname = text;
}

void DeviceRowComponent::readLocked(event_device& device)
{
    // Only bit 0 counts: a status of 3 reads as locked, 2 as unlocked.
    const bool value = (device.m_cache[0].clock.lock_status & 1u) != 0;
    const juce::ScopedLock lock(rowLock);
    locked = value;
}

void DeviceRowComponent::readState(event_device& device)
{
    const int value = static_cast<int>(device.m_cache[0].info.state);
    const juce::ScopedLock lock(rowLock);
    state = value;
}

void DeviceRowComponent::mount(const pelm::vorl::reference<event_device>& device)
{
    device_listener::mount(device);
    const auto current = followed();
    if (current.empty())
        return;
    {
        const juce::ScopedLock lock(rowLock);
        guid = current->guid();
    }
    // These reads log nothing, so building a row neither adds a tooltip line nor blinks.
    readNickname(*current);
    readLocked(*current);
    // A row is built anew at every refresh, so it takes the state the device is in now.
    readState(*current);
}

void DeviceRowComponent::unmount()
{
    device_listener::unmount();
}

void DeviceRowComponent::nickname_changed()
{
    const auto current = followed();
    if (current.empty())
        return;
    readNickname(*current);
    triggerAsyncUpdate();
}

void DeviceRowComponent::clock_status_changed()
{
    const auto current = followed();
    if (current.empty())
        return;
    try
    {
        // The field is refreshed first, because isLocked() reads it back for the message; only
        // losing the lock blinks.
        readLocked(*current);
        const bool nowLocked = isLocked();
        logEvent(nowLocked ? "Device locked." : "Device unlocked.", !nowLocked);
    }
    catch (...)
    {
    }
}

void DeviceRowComponent::clock_ext_status_changed()
{
    const auto current = followed();
    if (current.empty())
        return;
    const auto bits = current->m_cache[0].clock.input_status & 0xFFFFu;
    logEvent("device rx lock changed:", false);
    logEvent("arx4 arx3 arx2 arx1 tdif adat aes4 aes3 aes2 aes1", false);
    juce::String cells;
    // Runs from bit 9 down to bit 0 to match the heading, arx4 first and aes1 last: with bits
    // 0x201 the first and last cells are L and the eight between are U.
    for (int bit = 9; bit >= 0; --bit)
        cells += (bits & (1u << bit)) != 0 ? "  L  " : "  U  ";
    logEvent(cells, true);
}

juce::String DeviceRowComponent::stateText(int value)
{
    switch (value)
    {
    case 1: return "Device state normal.";
    case 2: return "Device state changed: could not allocate bus resources";
    case 3:
    case 8: return "Device state changed: locked by another host computer";
    case 5: return "Device state changed: disabled";
    case 7: return "Device state changed: removed";
    default: return "Device state changed: Unknown error.";
    }
}

void DeviceRowComponent::state_changed()
{
    const auto current = followed();
    if (current.empty())
        return;
    readState(*current);
    const int value = getState();
    logEvent(stateText(value), value != 1);
}

void DeviceRowComponent::rx_changed()
{
    // The message is posted, so listeners get it later on the message thread, not inside this
    // notification.
    if (!followed().empty())
        sendActionMessage("update rx");
}

void DeviceRowComponent::tx_changed()
{
    if (!followed().empty())
        sendActionMessage("update tx");
}

void DeviceRowComponent::mouseDown(const juce::MouseEvent& event)
{
    // Selecting rebuilds the rows, and this row with them, before the button comes up; so a
    // Shift+Click is taken at the press.
    const bool showLog = event.mods.isShiftDown() && !event.mods.isPopupMenu();
    owner.selectRowsBasedOnModifierKeys(row, event.mods, false);
    if (showLog)
        if (auto* log = EventLogWindow::getInstance())
            log->showWindow(true);
}

void DeviceRowComponent::mouseUp(const juce::MouseEvent&)
{
}

void DeviceRowComponent::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const int iw = getWidth();
    const int ih = getHeight();
    // Call dimmed after colour: colour sets full opacity, and dimmed then lowers it for an
    // unselected row.
    auto dimmed = [&](float opacity) { g.setOpacity(selected ? 1.0f : opacity); };
    auto colour = [&](juce::Colour c) { g.setColour(c); g.setOpacity(1.0f); };

    colour(findColour(::ColourIds::DeviceAreaBackground));
    g.fillRoundedRectangle(3.0f, 4.0f, w - 7.0f, h - 9.0f, 3.0f);
    colour(findColour(::ColourIds::DeviceBackground));
    dimmed(0.4f);
    g.fillRoundedRectangle(3.0f, 4.0f, w - 7.0f, h - 9.0f, 3.0f);
    colour(findColour(::ColourIds::DeviceOutline));
    dimmed(0.4f);
    g.drawRoundedRectangle(2.0f, 3.0f, w - 5.0f, h - 7.0f, 3.0f, 4.0f);
    colour(juce::Colours::black);

    if (followed().empty())
    {
        g.drawFittedText("Unable to retrieve device info.", 50, 10, iw - 100, ih - 20, juce::Justification::centred, 3, 0.7f);
        return;
    }

    juce::String name;
    juce::uint64 rowGuid = 0;
    bool isLockedNow = false;
    int stateNow = 7;
    {
        // One copy under one lock keeps the four values consistent and leaves the drawing outside
        // it.
        const juce::ScopedLock lock(rowLock);
        name = nickname;
        rowGuid = guid;
        isLockedNow = locked;
        stateNow = state;
    }
    auto drawIn = [&](juce::Drawable* drawable, float x, float y, float width, float height, float opacity) {
        if (drawable != nullptr)
            drawable->drawWithin(g, {x, y, width, height}, juce::RectanglePlacement::centred, opacity);
    };

    if (devicePicture != nullptr)
    {
        const float opacity = stateNow == 5 ? 0.1f : (selected ? 1.0f : 0.5f);
        drawIn(devicePicture.get(), 10, 10, 40, 40, opacity);
        if (stateNow == 5)
        {
            colour(juce::Colours::red);
            g.drawFittedText("disabled", 10, 10, 40, 40, juce::Justification::centred, 1, 0.7f);
        }
        colour(juce::Colours::black);
    }

    if (blink > 0)
    {
        // Counts 40 to 31 show the warning icon, about 2 seconds; from 30 on the info icon fades
        // with the count, from 30/60 = 0.5 down to 1/60.
        if (blink >= 31)
            drawIn(warningIcon.get(), 15, 25, 20, 20, selected ? 1.0f : 0.5f);
        else
            drawIn(infoIcon.get(), 15, 25, 20, 20, static_cast<float>(blink) / 60.0f);
    }

    colour(juce::Colour(0xFFFFFFF0));
    dimmed(0.5f);
    // Leaves 40 pixels at the right for the icons: in a row 194 wide the box runs from 56 to 154.
    g.fillRoundedRectangle(56.0f, 9.0f, w - 96.0f, h - 18.0f, 3.0f);
    colour(juce::Colour(0xFFD3D3D3));
    g.drawRoundedRectangle(56.0f, 9.0f, w - 96.0f, h - 18.0f, 3.0f, 1.0f);

    colour(selected ? juce::Colours::black : juce::Colour(0xFF808080));
    g.drawFittedText(name, 59, 10, iw - 102, ih - 20, juce::Justification::centred, 3, 0.7f);

    // Both ids start at 0, so without the first test a row whose id is unread would show the clock
    // while the master is unread too.
    if (rowGuid != 0 && rowGuid == owner.getMasterGuid())
        drawIn(clockIcon.get(), w - 33, 8, 23, 23, selected ? 1.0f : 0.75f);
    drawIn(isLockedNow ? lockedIcon.get() : unlockedIcon.get(), w - 31, 33, 18, 18, selected ? 1.0f : 0.5f);
}
