// Recording stand-ins for what the mixer engine's model side talks to, and a model loaded from a
// built-in description, for the engine's tests.
#pragma once

#include "mixer/MixerNotices.h"
#include "mixer/MixerState.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

struct RecordedWrite {
    enum Kind { mixer, router, streams } kind;
    uint32_t input = 0;   // writeMixer
    uint32_t output = 0;  // writeMixer
    uint32_t modes = 0;   // writeRouter, writeStreamConfig
    std::vector<uint32_t> words;
};

class RecordingEvents : public MixerEventTarget {
public:
    void mixerEventReady(const MixerEvent& event) override { events.push_back(event); }
    // The events of one type, in order.
    std::vector<MixerEvent> ofType(int32_t type) const;
    std::vector<MixerEvent> events;
};

class RecordingWrites : public MixerWriteTarget {
public:
    bool canWriteMixer() const override { return mixerWritable; }
    bool canWriteRouter() const override { return routerWritable; }
    bool canWriteStreams() const override { return streamsWritable; }
    void writeMixer(uint32_t input, uint32_t output, const uint32_t* values,
                    uint32_t count) override;
    void writeRouter(const uint32_t* block, uint32_t modes) override;
    void writeStreamConfig(const uint32_t* block, uint32_t modes) override;
    std::vector<RecordedWrite> ofKind(RecordedWrite::Kind kind) const;

    bool mixerWritable = true;
    bool routerWritable = true;
    bool streamsWritable = true;
    std::vector<RecordedWrite> writes;
};

// Records alerts and log lines while it lives.
class RecordingNotices : public MixerAlertSink, public MixerLogSink {
public:
    RecordingNotices();
    ~RecordingNotices() override;
    void showWarning(const juce::String& title, const juce::String& message) override;
    void logMessage(const juce::String& line) override;
    std::vector<std::string> alerts;  // "title|message"
    std::vector<std::string> lines;
};

// The built-in description of the Model D (product 4), as its EAP_DESC element.
std::unique_ptr<juce::XmlElement> builtInModelD();

// Parses the Model D's built-in description into `state` and commits it; no events are recorded.
void loadModelD(MixerState& state);
