/*
 * Shows one followed device and sends it a chosen test mode. setDevice starts following a device
 * and fills in its firmware line; later listener calls store the id and nickname under pageLock
 * and trigger handleAsyncUpdate, which redraws the labels and enables or disables the page. A
 * click on the button passes the selected mode to whichever device is followed at that moment.
 */
#include "firmware/DeviceTestComponent.h"

#include "firmware/FirmwareIdentity.h"
#include "mixer/ColourIds.h"

DeviceTestComponent::DeviceTestComponent()
{
    setName("Device Test");
    testModeBox.setEditableText(false);
    testModeBox.setJustificationType(juce::Justification::centred);
    // Item ids start at 1 because JUCE uses 0 for "nothing selected": test0 has id 1 and test15
    // has id 16.
    for (int mode = 0; mode < 16; ++mode)
        testModeBox.addItem("test" + juce::String(mode), mode + 1);
    testModeBox.setSelectedId(1, juce::sendNotificationAsync);
    setTestModeButton.setButtonText("Set Test Mode ");
    infoLabel.setFont(juce::Font(15.0f));
    infoLabel.setJustificationType(juce::Justification::centred);
    runningInfoLabel.setFont(juce::Font(15.0f));
    runningInfoLabel.setJustificationType(juce::Justification::topLeft);
    for (juce::Component* child :
         std::initializer_list<juce::Component*>{&testModeBox, &setTestModeButton, &infoLabel, &runningInfoLabel})
        addAndMakeVisible(child);
    setTestModeButton.addListener(this);
    testModeBox.addListener(this);
    // The page stays disabled until handleAsyncUpdate finds a non-zero id.
    setEnabled(false);
    lookAndFeelChanged();
}

DeviceTestComponent::~DeviceTestComponent()
{
    // Leaving comes first, since a listener call up to that point can still trigger an update,
    // which the next line then cancels.
    leaveSubject(*this);
    cancelPendingUpdate();
}

void DeviceTestComponent::setDevice(juce::uint64 newGuid, const pelm::vorl::reference<event_bus>& bus)
{
    // Following comes first because refreshRunningInfo reads the device through followed().
    followDevice(newGuid, bus);
    refreshRunningInfo();
}

void DeviceTestComponent::refreshRunningInfo()
{
    // followed() takes base_lock, so it is called before pageLock is taken, which keeps the lock
    // order.
    const auto device = followed();
    juce::uint64 id;
    {
        const juce::ScopedLock lock(pageLock);
        id = guid;
    }
    if (id == 0 || device.empty())
        return;
    const auto running = FirmwareIdentity::ofDevice(id, device->m_app_info.app_version);
    runningInfoLabel.setText("Running info: "
                                 + describeFirmware(running.vendorId, running.productId, device->m_app_info.sdk_version,
                                                    device->m_app_info.app_version, ", "),
                             juce::dontSendNotification);
}

void DeviceTestComponent::handleAsyncUpdate()
{
    // Id and nickname come from one locked read, so the label cannot pair one device's name with
    // another's id.
    const auto [id, name] = followedSnapshot();
    if (id != 0)
    {
        setEnabled(true);
        infoLabel.setText("Nickname: " + name + "\nUnique Id: " + formatUniqueId(id), juce::dontSendNotification);
    }
    else
    {
        infoLabel.setText("Device not selected.", juce::dontSendNotification);
        runningInfoLabel.setText("Running info: n/a", juce::dontSendNotification);
        setEnabled(false);
    }
}

void DeviceTestComponent::buttonClicked(juce::Button* button)
{
    if (button != &setTestModeButton)
        return;
    // Undoes the id offset from the constructor: id 6 sends mode 5. The local reference is held
    // for the whole call.
    if (const auto device = followed(); !device.empty())
        device->test_mode(static_cast<uint32_t>(testModeBox.getSelectedId() - 1));
}

void DeviceTestComponent::actionListenerCallback(const juce::String& message)
{
    if (message != "nickname changed")
        return;
    const auto device = followed();
    const auto text = device.empty() ? juce::String("Unknown") : juce::String::fromUTF8(device->nickname_text().c_str());
    {
        const juce::ScopedLock lock(pageLock);
        nickname = text;
    }
    // JUCE delivers action messages on the message thread, so the labels can be updated directly.
    handleAsyncUpdate();
}

void DeviceTestComponent::resized()
{
    const int w = getWidth();
    infoLabel.setBounds(30, 40, w - 60, 40);
    runningInfoLabel.setBounds(30, 100, w - 60, 40);
    // Box, gap and button span 230 pixels around the middle: at width 400 the box covers 85 to 185
    // and the button 205 to 315.
    testModeBox.setBounds(w / 2 - 115, 160, 100, 24);
    setTestModeButton.setBounds(testModeBox.getRight() + 20, 160, 110, 24);
}

void DeviceTestComponent::lookAndFeelChanged()
{
    const auto base = findColour(::ColourIds::DeviceTabArea);
    for (auto* label : {&infoLabel, &runningInfoLabel})
    {
        label->setColour(juce::Label::backgroundColourId, base);
        label->setColour(juce::Label::textColourId, base.contrasting(1.0f));
    }
    infoLabel.setColour(juce::Label::outlineColourId, getLookAndFeel().findColour(juce::TextEditor::backgroundColourId));
}

void DeviceTestComponent::broughtToFront()
{
    lookAndFeelChanged();
}
