/*
 * Keeps one MixerModel and turns command messages into changes to it. A command is parsed,
 * range-checked and applied to the model; updateCoefficients then recomputes the left and right
 * factors, sends changed meter scales and writes to the device. A new description goes through
 * scratchForParsing, commit and announceLoaded, in that order, and device writes are skipped until
 * commit has run. Events all pass through the single lastEvent_, whose fields are filled in before
 * each synchronous delivery.
 */
#include "mixer/MixerState.h"

#include "mixer/MixerNotices.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

uint32_t coefficientOf(float linear)
{
    // Fixed point with 16384 as 1.0, fraction cut off: 0.5 gives 8192, and anything from 4.0 up
    // ends at 65535.
    const float scaled = linear * 16384.0f;
    // Written as a negated comparison so that NaN also yields 0 instead of reaching the integer
    // cast.
    if (!(scaled > 0.0f))
        return 0;
    if (scaled > 65535.0f)
        return 65535;
    return static_cast<uint32_t>(scaled);
}

}  // namespace

juce::String fieldText(const char* field, size_t size)
{
    // strnlen stops at `size`, so a field filled to its last byte without a terminator is still
    // read within bounds.
    return juce::String::fromUTF8(field, static_cast<int>(strnlen(field, size)));
}

MixerState::MixerState(MixerEventTarget& events, MixerWriteTarget& writes)
    : events_(events), writes_(writes), model_(std::make_unique<MixerModel>()),
      gainFactors_(makeGainFactors())
{
    // With numMixers at 0, command() ignores every message until a description has been committed.
    std::memset(model_.get(), 0, sizeof(MixerModel));
}

std::unique_ptr<MixerModel> MixerState::scratchForParsing() const
{
    auto scratch = std::make_unique<MixerModel>(*model_);
    clearConfiguration(*scratch);
    return scratch;
}

// Only stores the model. Announcing and writing it is left to announceLoaded, which must come
// afterwards because its writes check descriptionLoaded_.
void MixerState::commit(const MixerModel& parsed)
{
    *model_ = parsed;
    descriptionLoaded_ = true;
}

void MixerState::clear()
{
    clearConfiguration(*model_);
    // This also holds back meter scales, since updateCoefficients returns before computing them.
    descriptionLoaded_ = false;
}

// --- Commands

void MixerState::command(const juce::String& message)
{
    const MixerCommand cmd = MixerCommand::parse(message);
    if (cmd.mixer < 0 || cmd.mixer >= model_->numMixers)
        return;
    MixerRecord& mixer = model_->mixers[cmd.mixer];
    const bool onChannel = channelCommand(cmd);
    // Protects the channel array and also the `1u << channel` shifts in mute() and solo().
    if (onChannel && (cmd.channel < 0 || cmd.channel >= mixer.numChannels))
        return;

    // Set when the solo state may have changed, which can alter the bits of other channels; a
    // plain mute sends no mask events.
    bool masks = false;
    if (cmd.word == "gain") {
        MixerChannel& channel = mixer.channels[cmd.channel];
        channel.gainIndex = clampGainIndex(cmd.value);
        channel.gainLinear = gainFactors_[channel.gainIndex];
    } else if (cmd.word == "master_gain") {
        mixer.master.gainIndex = clampGainIndex(cmd.value);
        mixer.master.gainLinear = gainFactors_[mixer.master.gainIndex];
    } else if (cmd.word == "pan") {
        mixer.channels[cmd.channel].pan = cmd.value;
    } else if (cmd.word == "master_mute") {
        mixer.master.muting = cmd.value != 0;
    } else if (cmd.word == "mute") {
        masks = mute(mixer, cmd.channel, cmd.value != 0);
    } else if (cmd.word == "solo") {
        masks = true;
        solo(mixer, cmd.channel, cmd.value != 0);
    } else if (cmd.word == "dirout") {
        // Stored before applyDirectOut, which is given only the mixer's index and so has to find
        // the new setting in the model.
        mixer.directOut = cmd.value != 0 ? 1 : 0;
        applyDirectOut(cmd.mixer);
        sendValue(directOut, cmd.mixer, mixer.directOut);
        logMixerLine(juce::String::formatted("dirout: mixer id:%d, %d", cmd.mixer,
                                             mixer.directOut));
    } else if (cmd.word == "reset") {
        masks = true;
        reset(cmd.mixer);
    }

    updateCoefficients(cmd.mixer);
    if (masks)
        sendMasks(cmd.mixer);
}

bool MixerState::channelCommand(const MixerCommand& cmd)
{
    return cmd.word == "gain" || cmd.word == "pan" || cmd.word == "mute" || cmd.word == "solo";
}

// Mute rules. M = mutes, W = the user's own mutes (kept while solo is active), S = solos.
// Unmuting clears both bits, so a channel that solo had muted does not come back muted when solo
// ends; while solo is active an unmuted channel joins the soloed ones. True when the solo state
// was touched.
bool MixerState::mute(MixerRecord& mixer, int channel, bool on)
{
    const uint32_t m = 1u << channel;
    if (on) {
        mixer.mutes |= m;
        mixer.wasMuted |= m;
        // Muting the only soloed channel ends solo. With channel 1 muted by the user and channel 2
        // soloed, muting 2 leaves solos 0 and mutes 0b110.
        if (mixer.solos == m) {
            mixer.solos = 0;
            mixer.mutes = mixer.wasMuted;
            return true;
        }
        // Other solos remain, so the channel just leaves the set; its mute bit was set above.
        if (mixer.solos & m) {
            mixer.solos &= ~m;
            return true;
        }
        return false;
    }
    mixer.mutes &= ~m;
    mixer.wasMuted &= ~m;
    if (mixer.solos == 0)
        return false;
    mixer.solos |= m;
    return true;
}

// Solo rules. The first solo mutes every other channel; a further solo opens its channel; solo on
// a soloed channel changes nothing. Ending the last solo brings the user's own mutes back; ending
// one of several mutes the channel again only when the user had muted it.
void MixerState::solo(MixerRecord& mixer, int channel, bool on)
{
    const uint32_t m = 1u << channel;
    if (on) {
        if (mixer.solos & m)
            return;
        // The first solo on channel 0 gives 0xFFFFFFFE. Bits beyond numChannels are set too, so
        // readers of the mask must look only at existing channels. wasMuted stays untouched, for
        // use when solo ends.
        if (mixer.solos == 0)
            mixer.mutes = ~m;
        else
            mixer.mutes &= ~m;
        mixer.solos |= m;
        return;
    }
    if (mixer.solos == m) {
        mixer.solos = 0;
        mixer.mutes = mixer.wasMuted;
        return;
    }
    if (!(mixer.solos & m))
        return;
    // Example: channels 0 and 1 soloed, none muted by the user. Ending solo on 1 leaves solos 0b01
    // and channel 1 still open.
    mixer.solos &= ~m;
    if (mixer.wasMuted & m)
        mixer.mutes |= m;
}

void MixerState::reset(int index)
{
    MixerRecord& mixer = model_->mixers[index];
    for (int j = 0; j < mixer.numChannels; ++j) {
        MixerChannel& channel = mixer.channels[j];
        channel.gainIndex = kGainUnity;
        channel.gainLinear = gainFactors_[kGainUnity];
        sendChannelValue(channelGain, index, j, kGainUnity);
        channel.pan = 0;
        sendChannelValue(channelPan, index, j, 0);
    }
    // wasMuted has to be cleared as well, or ending a later solo would bring the old mutes back.
    mixer.mutes = mixer.wasMuted = 0;
    sendValue(muteMask, index, 0);
    mixer.solos = 0;
    sendValue(soloMask, index, 0);
    mixer.master.gainIndex = kGainUnity;
    mixer.master.gainLinear = gainFactors_[kGainUnity];
    sendValue(masterGain, index, kGainUnity);
    mixer.master.muting = false;
    sendValue(masterMute, index, 0);
    mixer.directOut = 0;
    applyDirectOut(index);
    sendValue(directOut, index, 0);
}

void MixerState::sendMasks(int index)
{
    const MixerRecord& mixer = model_->mixers[index];
    // The mask travels as a signed value with the same bits; receivers cast it back to unsigned
    // before testing them.
    sendValue(muteMask, index, static_cast<int32_t>(mixer.mutes));
    sendValue(soloMask, index, static_cast<int32_t>(mixer.solos));
}

// --- Device writes

void MixerState::updateCoefficients(int index)
{
    // Returning here leaves meterScale as it was, so a changed scale is still noticed by the next
    // call that gets through.
    if (!descriptionLoaded_ || !writes_.canWriteMixer())
        return;
    MixerRecord& mixer = model_->mixers[index];
    // Each mixer below kCoefficientMixers owns two rows, left at 2 * index and right at the next
    // one. Mixers beyond that have no rows but still get their meter scales.
    const bool stored = index < kCoefficientMixers;
    uint32_t* left = stored ? model_->coefficients[2 * index] : nullptr;
    uint32_t* right = stored ? model_->coefficients[2 * index + 1] : nullptr;

    for (int i = 0; i < mixer.numChannels; ++i) {
        MixerChannel& channel = mixer.channels[i];
        const bool muted = (mixer.mutes >> i) & 1u;
        if (stored && i < kCoefficientInputs) {
            if (mixer.master.muting || muted) {
                left[i] = right[i] = 0;
            } else {
                const float g = channel.gainLinear * mixer.master.gainLinear;
                // Pan runs from -50 to 50 and only turns down the opposite side. Pan 25 at gain
                // 1.0 gives l = 0.5 and r = 1.0, stored as 8192 and 16384. A pan beyond 50 makes l
                // negative, which coefficientOf turns into 0.
                const float p = static_cast<float>(channel.pan) / 50.0f;
                const float l = p > 0.0f ? (1.0f - p) * g : g;
                const float r = p < 0.0f ? (1.0f + p) * g : g;
                left[i] = coefficientOf(l);
                right[i] = coefficientOf(r);
            }
        }
        // The meter follows the channel's own gain and mute; pan, master gain and master mute do
        // not affect it.
        const float scale = muted ? 0.0f : channel.gainLinear * 0.5f;
        // A NaN in meterScale, put there by announceLoaded, forces the event to be sent.
        if (scale != channel.meterScale || std::isnan(scale) || std::isnan(channel.meterScale)) {
            channel.meterScale = scale;
            lastEvent_.type = channelMeterScale;
            lastEvent_.mixer = index;
            lastEvent_.channel = i;
            lastEvent_.meterScale = scale;
            events_.mixerEventReady(lastEvent_);
        }
    }
    if (!stored)
        return;
    // Whole rows are written, so entries past numChannels carry whatever the model holds there.
    writes_.writeMixer(0, static_cast<uint32_t>(2 * index), left, kCoefficientInputs);
    writes_.writeMixer(0, static_cast<uint32_t>(2 * index + 1), right, kCoefficientInputs);
}

void MixerState::writeRouters()
{
    if (!descriptionLoaded_ || !writes_.canWriteRouter())
        return;
    // One write per rate mode. The block is passed as 32-bit words, so its struct must keep a
    // layout that can be read that way.
    for (int r = 0; r < kRateModes; ++r)
        writes_.writeRouter(reinterpret_cast<const uint32_t*>(&model_->modes[r].active),
                            modeFlag(r));
}

void MixerState::writeStreamConfigs()
{
    if (!descriptionLoaded_ || !writes_.canWriteStreams())
        return;
    for (int r = 0; r < kRateModes; ++r)
        writes_.writeStreamConfig(reinterpret_cast<const uint32_t*>(&model_->modes[r].streams),
                                  modeFlag(r));
}

void MixerState::applyDirectOut(int index)
{
    switchDirectOutRoutes(*model_, index);
    writeRouters();
}

// --- Announcements

void MixerState::announceLoaded()
{
    writeRouters();
    writeStreamConfigs();
    // The layout must precede the values: DeviceMixerComponent drops channel values for strips it
    // has not added yet.
    announceLayout();
    announceValues();
    for (int i = 0; i < model_->numMixers; ++i) {
        MixerRecord& mixer = model_->mixers[i];
        for (auto& channel : mixer.channels)
            channel.meterScale = std::numeric_limits<float>::quiet_NaN();
        updateCoefficients(i);
    }
}

void MixerState::announceCleared()
{
    send(mixersCleared, kAllMixers);
}

void MixerState::announceLayout()
{
    for (int i = 0; i < model_->numMixers; ++i) {
        const MixerRecord& mixer = model_->mixers[i];
        sendText(mixerAdded, i, fieldText(mixer.name, sizeof mixer.name));
        for (int j = 0; j < mixer.numChannels; ++j) {
            const MixerChannel& channel = mixer.channels[j];
            sendChannelText(channelAdded, i, j, fieldText(channel.name, sizeof channel.name));
            sendChannelValue(channelPosition, i, j, channel.xOffset);
        }
        sendValue(masterPosition, i, mixer.master.xOffset);
        for (int k = 0; k < mixer.master.labelCount; ++k) {
            // sendText does not set value, so the label's position has to be in place before the
            // event is delivered.
            lastEvent_.value = mixer.labelX[k];
            sendText(labelAdded, i, fieldText(mixer.labelNames[k], sizeof mixer.labelNames[k]));
        }
    }
    send(layoutComplete, kAllMixers);
}

void MixerState::announceValues()
{
    for (int i = 0; i < model_->numMixers; ++i) {
        const MixerRecord& mixer = model_->mixers[i];
        sendText(mixerDescription, i, fieldText(mixer.description, sizeof mixer.description));
        sendMasks(i);
        sendValue(directOut, i, mixer.directOut);
        sendText(masterName, i, fieldText(mixer.master.name, sizeof mixer.master.name));
        sendValue(masterMute, i, mixer.master.muting ? 1 : 0);
        sendValue(masterGain, i, mixer.master.gainIndex);
        // Set first, because sendValue delivers the event at once and the receiver reads both ids
        // from it.
        lastEvent_.value2 = mixer.master.peakId1;
        sendValue(masterPeakIds, i, mixer.master.peakId0);
        for (int j = 0; j < mixer.numChannels; ++j) {
            const MixerChannel& channel = mixer.channels[j];
            sendChannelText(channelName, i, j, fieldText(channel.name, sizeof channel.name));
            sendChannelValue(channelGain, i, j, channel.gainIndex);
            sendChannelValue(channelPan, i, j, channel.pan);
            sendChannelValue(channelPeakId, i, j, channel.peakId);
        }
    }
}

// --- Events: each type sets only its own fields of the one kept event.

void MixerState::send(int32_t type, int32_t mixer)
{
    // Fields not set for this type keep their old contents: a masterGain sent after an event for
    // channel 3 still has channel 3. Receivers must read only the fields that belong to the type.
    lastEvent_.type = type;
    lastEvent_.mixer = mixer;
    events_.mixerEventReady(lastEvent_);
}

void MixerState::sendValue(int32_t type, int32_t mixer, int32_t value)
{
    lastEvent_.value = value;
    send(type, mixer);
}

void MixerState::sendChannelValue(int32_t type, int32_t mixer, int32_t channel, int32_t value)
{
    lastEvent_.channel = channel;
    sendValue(type, mixer, value);
}

void MixerState::sendText(int32_t type, int32_t mixer, const juce::String& text)
{
    lastEvent_.text = text;
    send(type, mixer);
}

void MixerState::sendChannelText(int32_t type, int32_t mixer, int32_t channel,
                                 const juce::String& text)
{
    lastEvent_.channel = channel;
    sendText(type, mixer, text);
}
