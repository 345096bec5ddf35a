/*
 * Shows one mixer of the engine as a tab with channel strips, a master strip, a Direct Out box and
 * a reset button. User actions go to the engine as action messages; engine events come back
 * through changeListenerCallback and are sorted out by handleMixerEvent. Device changes arrive
 * through mount and unmount and are handed to the message thread as an async update, which decides
 * what is enabled. While the tab is enabled, a timer reads the device's peaks and feeds the
 * meters, using the peak ids and scales stored from earlier events.
 */
#include "mixer/tabs/DeviceMixerComponent.h"

#include "mixer/Blender.h"
#include "mixer/ColourIds.h"
#include "pal/base_lock.h"
#include "pal/lifetime.h"

namespace
{
constexpr int kStripY = 20;
constexpr int kStripWidth = 55;
constexpr int kStripHeight = 360;
constexpr int kMasterWidth = 65;
constexpr int kMasterHeight = 300;
constexpr int kInitialMasterX = 400;
// Right of the master: room for the device list beside the tab.
constexpr int kWidthRightOfMaster = 230;
} // namespace

// The engine is kept by reference and must outlive the tab. For mixer 3 the command prefix becomes
// "dirout:03+00=", to which buttonClicked adds 0 or 1.
DeviceMixerComponent::DeviceMixerComponent(Blender& engine, const juce::String& tabName, int mixerId)
    : juce::Component(tabName), engine(engine), mixerId(mixerId),
      dirOutPrefix(juce::String::formatted("dirout:%02d+00=", mixerId))
{
    masterStrip = std::make_unique<MasterChannelStrip>("Output", mixerId);
    addAndMakeVisible(*masterStrip);
    masterStrip->setMeterActive(true);
    masterStrip->setPeakHold(true);
    // Strips report to the engine directly; their messages do not pass through this tab.
    masterStrip->addActionListener(&engine);
    masterStrip->setBounds(kInitialMasterX, kStripY, kMasterWidth, kMasterHeight);

    directOutToggle = std::make_unique<juce::ToggleButton>();
    addAndMakeVisible(*directOutToggle);
    directOutToggle->addListener(this);

    resetButton = std::make_unique<juce::TextButton>("reset", "Reset all settings for this mixer tab");
    addAndMakeVisible(*resetButton);
    resetButton->addListener(this);

    addActionListener(&engine);
    engine.addChangeListener(this);
    // This can run enablementChanged, which uses masterStrip, so the strip has to exist by now.
    setEnabled(false);
}

DeviceMixerComponent::~DeviceMixerComponent()
{
    // Leave the device first: its notification thread may be about to call mount or unmount.
    {
        // The same guard is taken by mount and unmount, so m_subject cannot change between the
        // lookup and the removal.
        pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
        if (auto device = pelm::vorl::root_reference(m_subject.get()))
            device->remove_listener(this);
    }
    stopTimer();
    // Comes after leaving the device, since a late mount or unmount would trigger another update.
    cancelPendingUpdate();
    for (auto* strip : ownedStrips)
        strip->removeActionListener(&engine);
    masterStrip->removeActionListener(&engine);
    removeActionListener(&engine);
    {
        // JUCE expects a change broadcaster's listener list to be altered only with the message
        // manager held.
        const juce::MessageManagerLock hold;
        engine.removeChangeListener(this);
    }
}

MixChannelStrip* DeviceMixerComponent::getStrip(int index) const
{
    return (index >= 0 && index < stripCount) ? strips[static_cast<size_t>(index)] : nullptr;
}

void DeviceMixerComponent::addChannelStrip(int index, const juce::String& name)
{
    // The engine announces channels in order; another index would leave a gap that stripCount
    // then counts as a strip.
    if (index != stripCount || index >= kMaxChannels)
        return;
    // ownedStrips owns the strip; the strips array holds a plain pointer for lookup by index.
    auto* strip = ownedStrips.add(std::make_unique<MixChannelStrip>(name, mixerId, index));
    strips[static_cast<size_t>(index)] = strip;
    addAndMakeVisible(strip);
    strip->setMeterActive(true);
    strip->setPeakHold(true);
    strip->addActionListener(&engine);
    ++stripCount;
    resized();
}

void DeviceMixerComponent::setChannelX(int index, int x)
{
    if (auto* strip = getStrip(index))
        strip->setXOffset(x);
}

void DeviceMixerComponent::setMasterX(int x)
{
    masterStrip->setXOffset(x);
    masterStrip->setBounds(x, kStripY, kMasterWidth, kMasterHeight);
    // With the master at x = 400 the width is 400 + 65 + 230 = 695.
    mixerWidth = x + kMasterWidth + kWidthRightOfMaster;
    resized();
}

void DeviceMixerComponent::addLabel(int x, const juce::String& text)
{
    if (labelTexts.size() >= kMaxLabels)
        return;
    // labelX and labelTexts are parallel, so the position is stored at the index the text is about
    // to get.
    labelX[static_cast<size_t>(labelTexts.size())] = x;
    labelTexts.add(text);
    repaint();
}

void DeviceMixerComponent::setLocked(bool value)
{
    locked = value;
    updateEnablement();
}

void DeviceMixerComponent::updateEnablement()
{
    // The reference is taken once, so an unmount on another thread cannot slip in between the
    // empty check and the read of m_supported.
    const auto device = followed();
    const MixerDevice kind = device.empty() ? MixerDevice::none
                             : device->m_supported ? MixerDevice::withEap
                                                   : MixerDevice::withoutEap;
    const auto decision = mixerEnablement(kind, directOut, locked);
    // Applied even when controlsApply is false; in that case the strips, box and button keep their
    // present state.
    setEnabled(decision.tabEnabled);
    if (!decision.controlsApply)
        return;
    if (decision.tabHidden)
        setVisible(false);
    masterStrip->setEnabled(decision.stripsEnabled);
    for (auto* strip : ownedStrips)
        strip->setEnabled(decision.stripsEnabled);
    // Without a notification the change does not reach buttonClicked, so no command is sent back
    // to the engine.
    directOutToggle->setToggleState(decision.boxTicked, juce::dontSendNotification);
    directOutToggle->setEnabled(decision.boxEnabled);
    resetButton->setEnabled(decision.resetEnabled);
}

void DeviceMixerComponent::enablementChanged()
{
    // isEnabled() also takes the parents into account, so a disabled parent stops the polling as
    // well.
    const bool enabled = isEnabled();
    masterStrip->setMeterActive(enabled);
    for (auto* strip : ownedStrips)
        strip->setMeterActive(enabled);
    if (enabled)
        startTimer(kPeakPollMs);
    else
        stopTimer();
}

void DeviceMixerComponent::paint(juce::Graphics& g)
{
    g.setColour(findColour(ColourIds::DeviceTabArea).contrasting(1.0f));
    g.setFont(juce::Font(18.0f, juce::Font::bold));
    g.drawFittedText(title, juce::Rectangle<int>(10, 0, getWidth() - 20, 20), juce::Justification::centred, 1, 1.0f);

    g.setFont(juce::Font(16.0f, juce::Font::bold));
    const auto master = masterStrip->getBounds();
    g.drawFittedText("Direct Out", juce::Rectangle<int>(master.getX() + 22, master.getBottom() + 10, master.getWidth() - 20, 24),
                     juce::Justification::centred, 2, 1.0f);
    for (int k = 0; k < labelTexts.size(); ++k)
        g.drawFittedText(labelTexts[k], juce::Rectangle<int>(labelX[static_cast<size_t>(k)], getHeight() - 20, 100, 20),
                         juce::Justification::centred, 1, 1.0f);
}

void DeviceMixerComponent::resized()
{
    for (auto* strip : ownedStrips)
        strip->setBounds(strip->getXOffset(), kStripY, kStripWidth, kStripHeight);
    masterStrip->setBounds(masterStrip->getXOffset(), kStripY, kMasterWidth, kMasterHeight);
    const auto master = masterStrip->getBounds();
    // Stacked under the master strip: its bottom is at 20 + 300 = 320, so the box starts at 330
    // and the reset button at 354 + 15 = 369.
    directOutToggle->setBounds(master.getX(), master.getBottom() + 10, master.getWidth(), 24);
    const auto box = directOutToggle->getBounds();
    resetButton->setBounds(box.getX() + 2, box.getBottom() + 15, box.getWidth() - 4, 24);
}

void DeviceMixerComponent::handleAsyncUpdate()
{
    updateEnablement();
}

void DeviceMixerComponent::buttonClicked(juce::Button* button)
{
    // Read from whichever button was clicked. The reset button does not toggle and gives false,
    // which agrees with MixerState::reset switching Direct Out off.
    directOut = button->getToggleState();
    if (button == directOutToggle.get())
        sendActionMessage(dirOutPrefix + (directOut ? "1" : "0"));
    else
        sendActionMessage("reset:" + juce::String(mixerId));
    updateEnablement();
}

void DeviceMixerComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The callback carries no data, so the event is fetched from the engine. This relies on one
    // callback per event; if several were merged, only the last would be seen.
    MixerEvent event;
    engine.getLastEvent(event);
    handleMixerEvent(event);
}

void DeviceMixerComponent::handleMixerEvent(const MixerEvent& event)
{
    // The range test depends on the order of the event type enumerators.
    if (event.mixer != mixerId || event.type < channelGain || event.type > mixerDescription)
        return;
    // The channel may be left over from an earlier event, so strip and forStrip are used only in
    // the channel cases.
    const bool forStrip = event.channel >= 0 && event.channel < stripCount;
    auto* strip = getStrip(event.channel);
    switch (event.type)
    {
    case channelGain:
        if (strip)
            strip->setGainIndex(event.value);
        break;
    case channelPan:
        if (strip)
            strip->setPan(event.value);
        break;
    case muteMask:
        // Cast to unsigned because the mask can arrive negative, for instance as 0xFFFFFFFE after
        // a solo on channel 0.
        for (int i = 0; i < stripCount; ++i)
            strips[static_cast<size_t>(i)]->setMute(((static_cast<juce::uint32>(event.value) >> i) & 1u) != 0);
        break;
    case soloMask:
        for (int i = 0; i < stripCount; ++i)
            strips[static_cast<size_t>(i)]->setSolo(((static_cast<juce::uint32>(event.value) >> i) & 1u) != 0);
        break;
    case channelPeakId:
        if (forStrip)
            peakIds[static_cast<size_t>(event.channel)] = event.value;
        break;
    case channelMeterScale:
        if (forStrip)
            meterScales[static_cast<size_t>(event.channel)] = event.meterScale;
        break;
    case channelName:
        if (strip)
        {
            strip->setName(event.text);
            strip->repaint();
        }
        break;
    case masterGain:
        masterStrip->setGainIndex(event.value);
        break;
    case masterMute:
        masterStrip->setMute(event.value != 0);
        break;
    case masterPeakIds:
        masterPeakId0 = event.value;
        masterPeakId1 = event.value2;
        break;
    case masterName:
        masterStrip->setName(event.text);
        masterStrip->repaint();
        break;
    // Inside the class the member directOut hides the enumerator of that name, hence the qualified
    // label.
    case MixerEventType::directOut:
        this->directOut = event.value != 0;
        updateEnablement();
        break;
    case mixerDescription:
        // The title needs the device's nickname; with no device the old title stays.
        if (const auto device = followed())
        {
            title = juce::String::fromUTF8(device->nickname_text().c_str()) + " - " + event.text;
            repaint();
        }
        break;
    default:
        break;
    }
}

void DeviceMixerComponent::mount(const pelm::vorl::reference<event_device>& device)
{
    {
        pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
        device_listener::mount(device);
    }
    // Mounting may happen on the device's notification thread, so the component work is deferred
    // to handleAsyncUpdate, and only after the guard is released.
    triggerAsyncUpdate();
}

void DeviceMixerComponent::unmount()
{
    {
        pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
        device_listener::unmount();
    }
    // Stops polling at once instead of waiting for the async update.
    stopTimer();
    triggerAsyncUpdate();
}

pelm::vorl::reference<event_device> DeviceMixerComponent::followed() const
{
    pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
    return pelm::vorl::root_reference(m_subject.get());
}

void DeviceMixerComponent::timerCallback()
{
    // A hidden tab keeps its timer running but does not read from the device.
    if (!isVisible())
        return;
    const auto device = followed();
    if (device.empty() || !device->m_supported)
        return;
    // Zero-filled, so entries the read does not fill show as silence.
    std::array<int, kPeakBuffer> peaks{};
    device->readPeaks(0, peaks.data(), kPeaksRead);

    // Peak ids come from events and may lie outside the buffer; such an id reads as 0.
    const auto peakAt = [&peaks](int index) {
        return (index >= 0 && index < kPeakBuffer) ? peaks[static_cast<size_t>(index)] : 0;
    };
    // A channel at gain 1.0 has scale 0.5, so a peak of 1000 shows as 500; a muted channel has
    // scale 0.
    for (int i = 0; i < stripCount; ++i)
        strips[static_cast<size_t>(i)]->setLevel(
            static_cast<int>(static_cast<float>(peakAt(peakIds[static_cast<size_t>(i)])) * meterScales[static_cast<size_t>(i)]));
    // The master's two peaks are shown as read, without a scale.
    masterStrip->setLevels(peakAt(masterPeakId0), peakAt(masterPeakId1));
}
