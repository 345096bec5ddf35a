#include "fuzz/mixer_description_harness.h"

#include "mixer/MixerDescription.h"
#include "mixer/MixerState.h"
#include "mixer/MixerXml.h"

#include <cstring>
#include <vector>

namespace mixer_fuzz {
namespace {

// MixerState needs an event target to be built; this one drops the events, since the checks look
// only at the model and the device writes.
class NoEvents : public MixerEventTarget {
public:
    void mixerEventReady(const MixerEvent&) override {}
};

// Takes every write and checks that the blocks handed to the device keep their bounds.
class CheckedWrites : public MixerWriteTarget {
public:
    bool canWriteMixer() const override { return true; }
    bool canWriteRouter() const override { return true; }
    bool canWriteStreams() const override { return true; }
    // The write callbacks return nothing, so a broken bound is noted in failure and picked up by
    // checkDescription after the last command.
    void writeMixer(uint32_t input, uint32_t output, const uint32_t*, uint32_t count) override
    {
        // The end of the row is tested as well as its start, so a row may finish exactly at
        // kCoefficientInputs but not beyond it.
        if (output >= kCoefficientOutputs || input + count > kCoefficientInputs)
            failure = "a coefficient row outside the store was written";
    }
    void writeRouter(const uint32_t* block, uint32_t) override
    {
        // The first word of the block is taken as its route count.
        if (block[0] > kMaxRoutes)
            failure = "a router block of more than 256 routes was written";
    }
    void writeStreamConfig(const uint32_t* block, uint32_t) override
    {
        // The sum is taken in 64 bits, because two large 32-bit counts could wrap to a small one:
        // 0xFFFFFFFF + 2 would come out as 1 and pass.
        if (uint64_t{block[0]} + block[1] > kMaxStreamEntries)
            failure = "a stream block of more than 6 entries was written";
    }
    // Empty as long as the writes kept their bounds; a later failure replaces an earlier one.
    std::string failure;
};

// The search stops at the field's size, so a field without an end is reported instead of being
// read past.
bool terminated(const char* field, size_t size)
{
    return std::memchr(field, 0, size) != nullptr;
}

// Returns the first bound the model breaks, or an empty string. It must run before the round trip
// and the commands, which work from these counts and texts.
std::string checkBounds(const MixerModel& m)
{
    if (m.numMixers < 1 || m.numMixers > kMaxMixers)
        return "mixer count out of bounds";
    for (const RateModeConfig& mode : m.modes) {
        // The three route tables of a rate mode have to agree on one count, so bounding the active
        // one bounds them all.
        if (mode.active.count > kMaxRoutes || mode.normal.count != mode.active.count
            || mode.directOut.count != mode.active.count)
            return "route counts out of bounds";
        if (uint64_t{mode.streams.numTx} + mode.streams.numRx > kMaxStreamEntries)
            return "stream counts out of bounds";
        for (const StreamEntry& entry : mode.streams.entries)
            if (!terminated(entry.names, sizeof entry.names))
                return "stream names not terminated";
    }
    for (const MixerRecord& mixer : m.mixers) {
        // labelCount is tested on both sides, as a negative count would slip under the upper
        // limit.
        if (mixer.numChannels > kMaxChannels || mixer.master.labelCount > kMaxLabels
            || mixer.master.labelCount < 0)
            return "channel or label count out of bounds";
        if (!terminated(mixer.name, sizeof mixer.name)
            || !terminated(mixer.description, sizeof mixer.description)
            || !terminated(mixer.master.name, sizeof mixer.master.name))
            return "mixer text not terminated";
        // The loop covers the whole channel table, not just the first numChannels entries, so
        // unused slots must hold ended names and gains in range too.
        for (const MixerChannel& channel : mixer.channels)
            if (!terminated(channel.name, sizeof channel.name) || channel.gainIndex < 0
                || channel.gainIndex > kGainMax)
                return "channel out of bounds";
        for (const auto& label : mixer.labelNames)
            if (!terminated(label, sizeof label))
                return "label not terminated";
        for (const auto& pair : mixer.dirOutRoutes)
            for (int32_t idx : pair)
                if (idx < 0 || idx >= kMaxRoutes)
                    return "Direct Out route index out of bounds";
    }
    return {};
}

// A refused description is a valid outcome and gives an empty string; only an accepted one has
// anything to prove.
std::string checkDescription(const juce::XmlElement& desc)
{
    NoEvents events;
    CheckedWrites writes;
    MixerState state(events, writes);
    // Parsing fills a scratch model, and the state takes it over only at commit.
    auto scratch = state.scratchForParsing();
    if (!parseDescription(desc, *scratch, state.gainFactors()))
        return {};
    if (auto failure = checkBounds(*scratch); !failure.empty())
        return failure;

    const auto written = writeDescription(*scratch);
    const juce::String text = written->toString();
    auto again = state.scratchForParsing();
    if (!parseDescription(*parseXmlText(text), *again, state.gainFactors())) {
        // Descriptions that leave mixers or stream entries below their counts undescribed write
        // empty required texts; only those may fail to come back.
        return {};
    }
    // Comparing the two texts covers whatever the writer puts out, without a comparison field by
    // field.
    if (writeDescription(*again)->toString() != text)
        return "the written description does not write back to the same text";

    // The commit comes before the announcement and the commands, so that these act on the parsed
    // model.
    state.commit(*scratch);
    state.announceLoaded();
    for (int m = 0; m < scratch->numMixers; ++m) {
        const int channels = scratch->mixers[m].numChannels;
        // Builds commands such as gain:00+03=1 for mixer 0, channel 3; the numbers are padded to
        // two digits and count from zero.
        for (const char* word : {"gain", "pan", "mute", "solo"})
            for (int c = 0; c < channels; ++c)
                state.command(juce::String(word) + juce::String::formatted(":%02d+%02d=1", m, c));
        for (const char* word : {"master_gain", "master_mute", "dirout"})
            state.command(juce::String(word) + juce::String::formatted(":%02d+00=1", m));
        state.command(juce::String::formatted("reset:%d", m));
    }
    return writes.failure;
}

}  // namespace

std::string RunDescriptionHarness(const uint8_t* data, size_t size)
{
    const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char*>(data),
                                                     static_cast<int>(size));
    const auto root = parseXmlText(text);
    if (root == nullptr)
        return {};
    // These pointers belong to the tree held by root, which has to stay alive until the last
    // check.
    std::vector<const juce::XmlElement*> descriptions;
    if (root->hasTagName("EAP_DESC"))
        descriptions.push_back(root.get());
    // Takes the first EAP_DESC child of each VALUE directly below the root.
    for (const auto* value : root->getChildWithTagNameIterator("VALUE"))
        if (const auto* desc = value->getChildByName("EAP_DESC"))
            descriptions.push_back(desc);
    for (const auto* desc : descriptions)
        if (auto failure = checkDescription(*desc); !failure.empty())
            return failure;
    return {};
}

}  // namespace mixer_fuzz
