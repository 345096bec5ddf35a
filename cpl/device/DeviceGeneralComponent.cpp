/*
 * Carries a device's values from model notifications to the labels, and nickname edits back to the
 * device. The listener calls read one value each, store it under pageLock and trigger an update;
 * handleAsyncUpdate later copies all the stored values out and fills the components.
 * labelTextChanged goes the other way: it cuts the typed name, stores it and gives it to the
 * device, falling back to the device's own name if that throws. Whether there is a device to show
 * is decided by followed(), not by the stored values.
 */
#include "device/DeviceGeneralComponent.h"

#include "log/EventLogger.h"
#include "mixer/ColourIds.h"
#include "settings/DefaultsHolder.h"

namespace
{
const char* const blockedNote = "This setting is disabled while there are open Audio Applications using the device.";
}

DeviceGeneralComponent::DeviceGeneralComponent()
{
    setName("Device General");
    // Read before the caption is chosen below. handleAsyncUpdate uses the same flag to format the
    // value, so caption and value stay in agreement.
    showMeasuredRate = readDefaultBool("showMeasuredSampleRate");

    descriptionCaption.setJustificationType(juce::Justification::centred);
    descriptionBox.setMultiLine(true, true);
    descriptionBox.setReadOnly(true);
    nicknameField.setJustificationType(juce::Justification::centred);
    // The third true makes the label discard an edit when it loses focus, so clicking elsewhere
    // does not rename the device.
    nicknameField.setEditable(true, true, true);
    nicknameField.addListener(this);
    nicknameCaption.setJustificationType(juce::Justification::centredRight);
    statusCaption.setJustificationType(juce::Justification::centredRight);
    statusValue.setJustificationType(juce::Justification::centred);
    clockCaption.setText(showMeasuredRate ? "Measured Sampling Rate:" : "Device clock:", juce::dontSendNotification);
    clockCaption.setJustificationType(juce::Justification::centredRight);
    clockValue.setJustificationType(juce::Justification::centred);
    warningLabel.setVisible(false);

    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &descriptionCaption, &descriptionBox, &nicknameField, &nicknameCaption, &statusCaption, &statusValue,
             &clockCaption, &clockValue})
        addAndMakeVisible(child);
    // Unlike addAndMakeVisible, this leaves the label hidden until handleAsyncUpdate shows it for
    // state 2.
    addChildComponent(warningLabel);
    // Nothing is followed yet; handleAsyncUpdate enables the page once a device is mounted.
    setEnabled(false);
    lookAndFeelChanged();
}

DeviceGeneralComponent::~DeviceGeneralComponent()
{
    // The device is left first, because a listener call arriving after the cancel would queue a
    // new update for an object being destroyed.
    leaveSubject(*this);
    cancelPendingUpdate();
}

pelm::vorl::reference<event_device> DeviceGeneralComponent::followed() const
{
    // Returning a reference of its own lets a caller work on one fixed device, even if m_subject
    // changes once the lock is released.
    pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
    return pelm::vorl::root_reference(m_subject.get());
}

void DeviceGeneralComponent::setDevice(juce::uint64 newGuid, const pelm::vorl::reference<event_bus>& bus)
{
    guid = newGuid;
    // Leaving comes before the tests, so an empty bus also ends with no device followed.
    leaveSubject(*this);
    if (bus.empty())
        return;
    if (auto device = bus->find_device(newGuid); !device.empty())
        device->add_listener(this);
}

juce::String DeviceGeneralComponent::cutNickname(const juce::String& typed)
{
    auto text = typed.trim();
    // A character takes at least one byte, so more than 63 can never fit; this cut also keeps the
    // loop below short.
    if (text.length() > nicknameBytes)
        text = text.substring(0, nicknameBytes);
    // Characters outside ASCII take two to four bytes. Forty "é" pass the length test but need 80
    // bytes, so nine are dropped, leaving 31 characters in 62 bytes.
    while (text.getNumBytesAsUTF8() > static_cast<size_t>(nicknameBytes))
        text = text.dropLastCharacters(1);
    return text;
}

juce::String DeviceGeneralComponent::statusText(int value)
{
    // Values without a case, such as 0, 4 and 6, give "Unknown error."; 7 is also what
    // state_changed stores when no device is followed.
    switch (value)
    {
    case 1: return "normal";
    case 2: return "could not allocate bus resources";
    case 3:
    case 8: return "locked by another host computer";
    case 5: return "disabled";
    case 7: return "removed";
    default: return "Unknown error.";
    }
}

// ---- listener calls: store and hand over ----

void DeviceGeneralComponent::mount(const pelm::vorl::reference<event_device>& device)
{
    // The base call must come first, because followed() reads m_subject. The change handlers are
    // then called directly to replace values stored for an earlier device.
    device_listener::mount(device);
    const auto current = followed();
    if (!current.empty())
    {
        nickname_changed();
        state_changed();
        clock_rate_changed();
        clock_status_changed();
        // Keeps the top ten bits of the id's low 32 as the product number: a low word of
        // 0x01400000 gives 5.
        const auto product = static_cast<juce::uint32>(current->guid() & 0xFFFFFFFFu) >> 22;
        const auto model = juce::String::fromUTF8(pelm::vorl::device::model_name(product).c_str());
        const juce::ScopedLock lock(pageLock);
        description = model;
    }
    triggerAsyncUpdate();
}

void DeviceGeneralComponent::unmount()
{
    // The stored values stay as they are; handleAsyncUpdate blanks the page without reading them
    // when followed() is empty.
    device_listener::unmount();
    triggerAsyncUpdate();
}

void DeviceGeneralComponent::nickname_changed()
{
    // followed() takes the base lock, so it has to finish before pageLock is entered, here and in
    // the handlers below. Calling it inside pageLock would reverse the lock order and could
    // deadlock.
    const auto current = followed();
    const auto text = current.empty() ? juce::String() : juce::String::fromUTF8(current->nickname_text().c_str());
    {
        const juce::ScopedLock lock(pageLock);
        nickname = text;
    }
    sendActionMessage("nickname changed");
    triggerAsyncUpdate();
}

void DeviceGeneralComponent::state_changed()
{
    const auto current = followed();
    const int value = current.empty() ? 7 : static_cast<int>(current->m_cache[0].info.state);
    {
        const juce::ScopedLock lock(pageLock);
        state = value;
    }
    triggerAsyncUpdate();
}

void DeviceGeneralComponent::clock_rate_changed()
{
    const auto current = followed();
    // 0 stands for no rate and is shown as an empty field.
    const int value = current.empty() ? 0 : static_cast<int>(current->m_cache[0].clock.measured_rate);
    {
        const juce::ScopedLock lock(pageLock);
        measuredRate = value;
    }
    triggerAsyncUpdate();
}

void DeviceGeneralComponent::clock_status_changed()
{
    const auto current = followed();
    const bool value = !current.empty() && (current->m_cache[0].clock.lock_status & 1u) != 0;
    {
        const juce::ScopedLock lock(pageLock);
        locked = value;
    }
    triggerAsyncUpdate();
}

// ---- message thread ----

void DeviceGeneralComponent::handleAsyncUpdate()
{
    // Several triggers can merge into one call, so the page is filled from all the stored values
    // and not just the one that changed.
    if (followed().empty())
    {
        nicknameField.setText({}, juce::dontSendNotification);
        descriptionBox.clear();
        clockValue.setText({}, juce::dontSendNotification);
        statusValue.setText({}, juce::dontSendNotification);
        warningLabel.setText({}, juce::dontSendNotification);
        warningLabel.setColour(juce::Label::outlineColourId, findColour(::ColourIds::DeviceTabArea));
        setEnabled(false);
        return;
    }
    // The values are copied out first so that pageLock is not held during component work, which
    // would keep the notification thread waiting.
    juce::String shownDescription, shownNickname;
    int shownState = 7, rate = 0;
    bool isLocked = false;
    {
        const juce::ScopedLock lock(pageLock);
        shownDescription = description;
        shownNickname = nickname;
        shownState = state;
        rate = measuredRate;
        isLocked = locked;
    }
    setEnabled(true);
    descriptionBox.setText(shownDescription, false);
    // Setting a label's text closes its open editor, so a clock or state change would otherwise
    // throw away a name being typed.
    if (!nicknameField.isBeingEdited())
        nicknameField.setText(shownNickname, juce::dontSendNotification);
    if (showMeasuredRate)
        clockValue.setText(rate != 0 ? juce::String(rate) + " Hz" : juce::String(), juce::dontSendNotification);
    else
        clockValue.setText(isLocked ? "Locked" : "Not locked", juce::dontSendNotification);
    statusValue.setText(statusText(shownState), juce::dontSendNotification);

    if (shownState == 2)
    {
        warningLabel.setFont(juce::Font(12.0f));
        warningLabel.setText("Warning: The device is reporting low resources.\n\n"
                             "This can occur when video devices, hard disks, etc. have already allocated the bus resources.\n\n",
                             juce::dontSendNotification);
        warningLabel.setVisible(true);
        logEvent(shownNickname + "  Device reported low resources.");
    }
    else
    {
        warningLabel.setText({}, juce::dontSendNotification);
        warningLabel.setVisible(false);
    }
}

// Runs when an edit is committed. The setText calls inside use dontSendNotification, so they do
// not bring it back here.
void DeviceGeneralComponent::labelTextChanged(juce::Label* label)
{
    if (label != &nicknameField)
        return;
    const auto device = followed();
    if (device.empty())
        return;
    const auto text = cutNickname(nicknameField.getText());
    juce::String stored;
    {
        const juce::ScopedLock lock(pageLock);
        stored = nickname;
    }
    // An empty or unchanged name is not sent to the device. With "Desk" stored, typing "  Desk "
    // is trimmed to "Desk" and ends here, and the field is reset to the stored text.
    if (text.isEmpty() || text == stored)
    {
        nicknameField.setText(stored, juce::dontSendNotification);
        return;
    }
    nicknameField.setText(text, juce::dontSendNotification);
    {
        // pageLock is released again before the device is called: a rename that takes base_lock
        // while pageLock is held would break the lock order.
        const juce::ScopedLock lock(pageLock);
        nickname = text;
    }
    try
    {
        device->nickname(text.toStdString());
    }
    catch (const pelm::exception::base& failure)
    {
        logEvent("Could not change device nickname.");
        logEvent(juce::String::fromUTF8(failure.m_description.c_str()));
        // The device keeps its old name: show what the device object now reports.
        const auto reported = juce::String::fromUTF8(device->nickname_text().c_str());
        {
            const juce::ScopedLock lock(pageLock);
            nickname = reported;
        }
        nicknameField.setText(reported, juce::dontSendNotification);
    }
    // Sent after a failure too, so the listeners hear about the name whichever way the rename
    // ended.
    sendActionMessage("nickname changed");
}

void DeviceGeneralComponent::actionListenerCallback(const juce::String& message)
{
    // Only the field's own flag changes. JUCE counts a child as enabled only if its parent is too,
    // so this block holds while handleAsyncUpdate enables and disables the page.
    if (message == "clients open")
    {
        nicknameField.setEnabled(false);
        nicknameField.setTooltip(blockedNote);
    }
    else if (message == "clients closed")
    {
        nicknameField.setEnabled(true);
        nicknameField.setTooltip({});
    }
}

void DeviceGeneralComponent::resized()
{
    descriptionBox.setBounds(120, 25, 300, 48);
    descriptionCaption.setBounds(20, 25, 100, 48);
    nicknameField.setBounds(120, 90, 300, 24);
    nicknameCaption.setBounds(10, 90, 100, 24);
    clockValue.setBounds(225, 130, 80, 24);
    clockCaption.setBounds(20, 130, 195, 24);
    // Wide enough for the longest states ("could not allocate bus resources").
    statusValue.setBounds(225, 160, 240, 24);
    statusCaption.setBounds(20, 160, 195, 24);
    // Takes what is left below the status row: in a page 400 high it is 200 high and ends 10 above
    // the bottom.
    warningLabel.setBounds(10, 190, getWidth() - 20, getHeight() - 200);
}

void DeviceGeneralComponent::lookAndFeelChanged()
{
    const auto base = findColour(::ColourIds::DeviceTabArea);
    const auto text = base.contrasting(1.0f);
    for (auto* label : {&descriptionCaption, &nicknameCaption, &statusCaption, &statusValue, &warningLabel, &clockCaption,
                        &clockValue})
    {
        label->setColour(juce::Label::backgroundColourId, base);
        label->setColour(juce::Label::textColourId, text);
    }
    descriptionBox.setColour(juce::TextEditor::backgroundColourId, base);
    descriptionBox.setColour(juce::TextEditor::textColourId, text);
    // The text colour set above applies to text inserted later; what is already in the box has to
    // be recoloured separately.
    descriptionBox.applyColourToAllText(text);
    const auto field = findColour(::ColourIds::TextboxBackground);
    nicknameField.setColour(juce::Label::backgroundColourId, field);
    nicknameField.setColour(juce::Label::textColourId, field.contrasting(1.0f));
    const auto outline = getLookAndFeel().findColour(juce::TextEditor::backgroundColourId);
    descriptionBox.setColour(juce::TextEditor::outlineColourId, outline);
    for (auto* label : {&nicknameField, &clockValue, &statusValue})
        label->setColour(juce::Label::outlineColourId, outline);
}

void DeviceGeneralComponent::broughtToFront()
{
    // The children hold copies of the colours, so these are fetched again whenever the page comes
    // to the front.
    lookAndFeelChanged();
}
