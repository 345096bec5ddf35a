/*
 * Collects what the mixer model sends to its targets, so that tests can compare it afterwards.
 * Writes and notices are stored as copies in order of arrival, and the filters by type or kind
 * keep that order. A global test environment holds JUCE up while the tests run, and a built-in
 * description can be parsed and committed into a state as a starting point.
 */
#include "tests/mixer/MixerTestSupport.h"

#include "mixer/BuiltInDescriptions.h"
#include "mixer/MixerDescription.h"
#include "shared/vorl_constants.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace {

// The message manager the settings file's change messages and locks need, for the whole run.
class JuceEnvironment : public testing::Environment {
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Registration has to come before the tests run, hence the static initialiser; googletest then
// owns and deletes the environment.
const auto* const juceEnvironment = testing::AddGlobalTestEnvironment(new JuceEnvironment);

}  // namespace

std::vector<MixerEvent> RecordingEvents::ofType(int32_t type) const
{
    std::vector<MixerEvent> found;
    for (const auto& e : events)
        if (e.type == type)
            found.push_back(e);
    return found;
}

void RecordingWrites::writeMixer(uint32_t input, uint32_t output, const uint32_t* values,
                                 uint32_t count)
{
    writes.push_back({RecordedWrite::mixer, input, output, 0, {values, values + count}});
}

void RecordingWrites::writeRouter(const uint32_t* block, uint32_t modes)
{
    writes.push_back({RecordedWrite::router, 0, 0, modes, {block, block + 1 + block[0]}});
}

void RecordingWrites::writeStreamConfig(const uint32_t* block, uint32_t modes)
{
    // Two count quadlets, then 67 for each entry of either count: counts of 1 and 1 give 2 + 2 *
    // 67 = 136.
    const uint32_t quadlets = 2 + (block[0] + block[1]) * 67;
    writes.push_back({RecordedWrite::streams, 0, 0, modes, {block, block + quadlets}});
}

std::vector<RecordedWrite> RecordingWrites::ofKind(RecordedWrite::Kind kind) const
{
    std::vector<RecordedWrite> found;
    for (const auto& w : writes)
        if (w.kind == kind)
            found.push_back(w);
    return found;
}

RecordingNotices::RecordingNotices()
{
    setMixerAlertSink(this);
    setMixerLogSink(this);
}

RecordingNotices::~RecordingNotices()
{
    // Clears the sinks instead of putting earlier ones back, so the lifetimes of two recorders
    // must not overlap.
    setMixerAlertSink(nullptr);
    setMixerLogSink(nullptr);
}

void RecordingNotices::showWarning(const juce::String& title, const juce::String& message)
{
    alerts.push_back((title + "|" + message).toStdString());
}

void RecordingNotices::logMessage(const juce::String& line)
{
    lines.push_back(line.toStdString());
}

std::unique_ptr<juce::XmlElement> builtInModelD()
{
    auto document = juce::parseXML(builtInDescriptionText(pelm::vorl::kDeviceVendorId, 4));
    if (document == nullptr)
        return nullptr;
    // The first match is copied, since the element belongs to the document, which is destroyed on
    // return.
    for (auto* value : document->getChildWithTagNameIterator("VALUE"))
        if (auto* desc = value->getChildByName("EAP_DESC"))
            return std::make_unique<juce::XmlElement>(*desc);
    return nullptr;
}

void loadModelD(MixerState& state)
{
    const auto desc = builtInModelD();
    // A failed ASSERT leaves only this function, before the commit; the caller carries on.
    ASSERT_NE(desc, nullptr);
    auto scratch = state.scratchForParsing();
    ASSERT_TRUE(parseDescription(*desc, *scratch, state.gainFactors()));
    state.commit(*scratch);
}
