// MixerState: the device-independent half of the mixer engine. It holds the model of the
// followed device, applies the controls' commands with their mute and solo rules, computes the
// mixers' coefficients and meter scales, switches Direct Out routes, announces the layout and
// the values, and writes routing, stream configuration and coefficients through its
// MixerWriteTarget, announcing every change through its MixerEventTarget at once.
//
// Threads: message thread only (everything here, including the targets' calls).
#pragma once

#include "mixer/GainTable.h"
#include "mixer/MixerCommand.h"
#include "mixer/MixerEvent.h"
#include "mixer/MixerModel.h"
#include "mixer/MixerTargets.h"

#include <array>
#include <memory>

class MixerState {
public:
    MixerState(MixerEventTarget& events, MixerWriteTarget& writes);

    const MixerModel& model() const { return *model_; }
    bool descriptionLoaded() const { return descriptionLoaded_; }
    const std::array<float, kGainSteps>& gainFactors() const { return gainFactors_; }
    const MixerEvent& lastEvent() const { return lastEvent_; }

    // A copy of the model to parse a description into: the routing, stream configuration,
    // coefficients and mode mask emptied, the mixer records as they are now.
    std::unique_ptr<MixerModel> scratchForParsing() const;
    // Takes a valid parsed model; the description counts as loaded from now on.
    void commit(const MixerModel& parsed);
    // Empties the model (the device is left): nothing loaded, every write skipped until the next
    // commit.
    void clear();

    // Applies one command message. A command naming a mixer outside the model, or (for the
    // channel commands) a channel outside its mixer, is ignored whole; any other command, known
    // or not, ends with the mixer's coefficients written.
    void command(const juce::String& message);

    // The load's writes and announcements, in order: routers, stream configurations, the layout,
    // the values, every mixer's coefficients and every channel's meter scale (sent after each
    // load, so that new tabs learn them even when they did not change).
    void announceLoaded();
    void announceCleared();

    void updateCoefficients(int mixer);
    void writeRouters();
    void writeStreamConfigs();
    void applyDirectOut(int mixer);

private:
    bool channelCommand(const MixerCommand& cmd);
    bool mute(MixerRecord& mixer, int channel, bool on);
    void solo(MixerRecord& mixer, int channel, bool on);
    void reset(int mixer);
    void sendMasks(int mixer);
    void announceLayout();
    void announceValues();

    void send(int32_t type, int32_t mixer);
    void sendValue(int32_t type, int32_t mixer, int32_t value);
    void sendChannelValue(int32_t type, int32_t mixer, int32_t channel, int32_t value);
    void sendText(int32_t type, int32_t mixer, const juce::String& text);
    void sendChannelText(int32_t type, int32_t mixer, int32_t channel, const juce::String& text);

    MixerEventTarget& events_;
    MixerWriteTarget& writes_;
    std::unique_ptr<MixerModel> model_;
    bool descriptionLoaded_ = false;
    MixerEvent lastEvent_;
    std::array<float, kGainSteps> gainFactors_;
};

// The text of a NUL-terminated UTF-8 field of `size` bytes.
juce::String fieldText(const char* field, size_t size);
