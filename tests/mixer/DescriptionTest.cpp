// Reading and writing EAP_DESC: every limit, every required item, the mended checks, texts, and
// the built-in descriptions' round trip.
#include "tests/mixer/CaseName.h"

#include "mixer/BuiltInDescriptions.h"
#include "mixer/DescriptionKeys.h"
#include "mixer/MixerDescription.h"
#include "shared/vorl_constants.h"
#include "tests/mixer/MixerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Edit = std::function<void(juce::XmlElement&)>;

// These helpers pick elements by position or by first matching tag, so mode(d, 1) is the second
// MODE whatever its ID says. They dereference what they find and therefore need a description in
// which those elements are still present.
juce::XmlElement& currentConfig(juce::XmlElement& d) { return *d.getChildByName("CURR_CFG"); }
juce::XmlElement& mode(juce::XmlElement& d, int i) { return *currentConfig(d).getChildElement(i); }
juce::XmlElement& mode0(juce::XmlElement& d) { return mode(d, 0); }
juce::XmlElement& router(juce::XmlElement& d) { return *mode(d, 0).getChildByName("ROUTER"); }
juce::XmlElement& streams(juce::XmlElement& d) { return *mode(d, 0).getChildByName("STRM_CFG"); }
juce::XmlElement& stream(juce::XmlElement& d) { return *streams(d).getChildElement(0); }
juce::XmlElement& mixers(juce::XmlElement& d) { return *d.getChildByName("MIXERS"); }
juce::XmlElement& mixer(juce::XmlElement& d) { return *mixers(d).getChildElement(0); }
juce::XmlElement& channel(juce::XmlElement& d) { return *mixer(d).getChildByName("CHANNEL"); }
juce::XmlElement& master(juce::XmlElement& d) { return *mixer(d).getChildByName("MASTER"); }
juce::XmlElement& label(juce::XmlElement& d) { return *mixer(d).getChildByName("LABEL"); }

// The element is looked up when the edit runs, not here, because the description is parsed afresh
// for each case. The lambda keeps name and value as pointers, so pass string literals or other
// text that lives as long.
Edit set(juce::XmlElement& (*at)(juce::XmlElement&), const char* name, const char* value)
{
    return [=](juce::XmlElement& d) { at(d).setAttribute(name, value); };
}

// Removing an attribute that isn't there changes nothing in JUCE, so a misspelt name shows up as a
// description that is still accepted.
Edit drop(juce::XmlElement& (*at)(juce::XmlElement&), const char* name)
{
    return [=](juce::XmlElement& d) { at(d).removeAttribute(name); };
}

Edit dropChild(juce::XmlElement& (*at)(juce::XmlElement&), const char* tag)
{
    // The true makes JUCE delete the child as well as detach it.
    return [=](juce::XmlElement& d) { at(d).removeChildElement(at(d).getChildByName(tag), true); };
}

Edit addLabels(int count)
{
    return [=](juce::XmlElement& d) {
        for (int i = 0; i < count; ++i) {
            auto* l = mixer(d).createNewChildElement("LABEL");
            // IDs wrap at 8 so that each one is in range and the count alone breaks a rule: Model
            // D's first mixer has 2 labels, and 7 more make 9 against a limit of 8.
            l->setAttribute("ID", i % 8);
            l->setAttribute("NAME", "L");
        }
    };
}

struct InvalidCase {
    const char* name;
    Edit edit;
};

// Each case makes one edit, so a wrong result points to a single rule. The limits are mode IDs
// 0..2, 256 routes, 6 streams, 18 mixers, 32 channels, 8 labels and route indexes 0..255. Six
// receive streams are within the limit alone but make 7 with Model D's one transmit stream, and
// 4294967297 is 2^32 + 1, which a 32-bit read would take for a count of 1.
const InvalidCase kInvalidCases[] = {
    // Limits + 1.
    {"MODE ID 3", set(mode0, "ID", "3")},
    {"MODE ID negative", set(mode0, "ID", "-1")},
    {"NUM_ROUTES 257", set(router, "NUM_ROUTES", "257")},
    {"NUM_ROUTES 300", set(router, "NUM_ROUTES", "300")},
    {"NUM_TX_ISOC_CH 7", set(streams, "NUM_TX_ISOC_CH", "7")},
    {"seven streams together", set(streams, "NUM_RX_ISOC_CH", "6")},
    {"stream CHANNEL ID 6", set(stream, "ID", "6")},
    {"NUM_MIXERS 19", set(mixers, "NUM_MIXERS", "19")},
    {"NUM_MIXERS 100", set(mixers, "NUM_MIXERS", "100")},
    {"NUM_MIXERS 0", set(mixers, "NUM_MIXERS", "0")},
    {"NUM_MIXERS that wraps to 1 in 32 bits", set(mixers, "NUM_MIXERS", "4294967297")},
    {"MIXER ID 18", set(mixer, "ID", "18")},
    {"NUM_CHANNELS 33", set(mixer, "NUM_CHANNELS", "33")},
    {"mixer CHANNEL ID 32", set(channel, "ID", "32")},
    {"LABEL ID 8", set(label, "ID", "8")},
    {"9 labels", addLabels(7)},
    {"Direct Out route index 256", set(mixer, "DIROUT_ROUTES_LOW", "12 256 ")},
    {"negative Direct Out route index", set(mixer, "DIROUT_ROUTES_HIGH", "-1 13 ")},
    {"negative audio sequences", set(stream, "NUM_AUDIO_SEQ", "-2")},
    // Required items gone.
    {"no CURR_CFG", [](juce::XmlElement& d) { d.removeChildElement(&currentConfig(d), true); }},
    {"two MODE elements",
     [](juce::XmlElement& d) { currentConfig(d).removeChildElement(&mode(d, 2), true); }},
    {"duplicate MODE IDs", [](juce::XmlElement& d) { mode(d, 1).setAttribute("ID", 0); }},
    {"MODE without ID", drop(mode0, "ID")},
    {"no ROUTER", dropChild(mode0, "ROUTER")},
    {"no NUM_ROUTES", drop(router, "NUM_ROUTES")},
    {"no ROUTES", drop(router, "ROUTES")},
    {"empty ROUTES", set(router, "ROUTES", "")},
    {"no DIROUT_ROUTES", drop(router, "DIROUT_ROUTES")},
    {"no STRM_CFG", dropChild(mode0, "STRM_CFG")},
    {"no NUM_TX_ISOC_CH", drop(streams, "NUM_TX_ISOC_CH")},
    {"no NUM_RX_ISOC_CH", drop(streams, "NUM_RX_ISOC_CH")},
    {"stream CHANNEL without ID", drop(stream, "ID")},
    {"no NUM_AUDIO_SEQ", drop(stream, "NUM_AUDIO_SEQ")},
    {"no NUM_MIDI_SEQ", drop(stream, "NUM_MIDI_SEQ")},
    {"no AC3_CAPS", drop(stream, "AC3_CAPS")},
    {"no NAMES", drop(stream, "NAMES")},
    {"no MIXERS", [](juce::XmlElement& d) { d.removeChildElement(&mixers(d), true); }},
    {"no NUM_MIXERS", drop(mixers, "NUM_MIXERS")},
    {"MIXER without ID", drop(mixer, "ID")},
    {"MIXER without NAME", drop(mixer, "NAME")},
    {"MIXER without DESCRIPTION", drop(mixer, "DESCRIPTION")},
    {"MIXER without NUM_CHANNELS", drop(mixer, "NUM_CHANNELS")},
    {"MIXER without DIROUT_ROUTES_LOW", drop(mixer, "DIROUT_ROUTES_LOW")},
    {"MIXER without DIROUT_ROUTES_MID", drop(mixer, "DIROUT_ROUTES_MID")},
    {"MIXER without DIROUT_ROUTES_HIGH", drop(mixer, "DIROUT_ROUTES_HIGH")},
    {"mixer CHANNEL without ID", drop(channel, "ID")},
    {"MIXER without MASTER", dropChild(mixer, "MASTER")},
};

class InvalidDescription : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidDescription, IsRejected)
{
    auto desc = builtInModelD();
    ASSERT_NE(desc, nullptr);
    // The return value is what counts here; what a failed parse leaves in the scratch model is not
    // tested.
    GetParam().edit(*desc);
    RecordingEvents events;
    RecordingWrites writes;
    MixerState state(events, writes);
    auto scratch = state.scratchForParsing();
    EXPECT_FALSE(parseDescription(*desc, *scratch, state.gainFactors()));
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidDescription, testing::ValuesIn(kInvalidCases),
                         CaseName());

// Unlike the coefficient tests, the state starts with no model loaded; it supplies the scratch
// model and the gain table.
class Description : public testing::Test {
protected:
    Description() : state(events, writes) {}

    // Parses the Model D's description after `edit`; the model it gives.
    const MixerModel& parsed(const Edit& edit)
    {
        auto desc = builtInModelD();
        edit(*desc);
        // Replaces the previous scratch, so a reference returned by an earlier call no longer
        // points to a live model. The outcome goes to valid, which tests check before they read
        // the model.
        scratch = state.scratchForParsing();
        valid = parseDescription(*desc, *scratch, state.gainFactors());
        return *scratch;
    }

    RecordingEvents events;
    RecordingWrites writes;
    MixerState state;
    std::unique_ptr<MixerModel> scratch;
    bool valid = false;
};

TEST_F(Description, NumbersWithoutLimitsAreKept)
{
    // Gains are clamped to the ends of the factor table, 200 to 130 and -4 to 0, since the index
    // is used for a lookup. Peak ID, offset and pan pass through unchanged, even a pan beyond 50.
    const MixerModel& m = parsed([](juce::XmlElement& d) {
        channel(d).setAttribute("PEAK_ID", 500);
        channel(d).setAttribute("X_OFFSET", -9999);
        channel(d).setAttribute("PAN", 80);
        channel(d).setAttribute("GAIN", 200);
        master(d).setAttribute("GAIN", -4);
    });
    ASSERT_TRUE(valid);
    EXPECT_EQ(m.mixers[0].channels[0].peakId, 500);
    EXPECT_EQ(m.mixers[0].channels[0].xOffset, -9999);
    EXPECT_EQ(m.mixers[0].channels[0].pan, 80);
    EXPECT_EQ(m.mixers[0].channels[0].gainIndex, 130);
    EXPECT_EQ(m.mixers[0].channels[0].gainLinear, state.gainFactors()[130]);
    EXPECT_EQ(m.mixers[0].master.gainIndex, 0);
}

TEST_F(Description, MissingRouteWordsReadAsZero)
{
    const MixerModel& m = parsed([](juce::XmlElement& d) {
        // The declared count wins over the words present: two hex words fill routes 0 and 1, and
        // routes 2 and 3 read as zero. The Direct Out indexes 12 and 13 now lie past the count,
        // which does not invalidate the description.
        router(d).setAttribute("NUM_ROUTES", 4);
        router(d).setAttribute("ROUTES", "40b0 41b1 ");
    });
    ASSERT_TRUE(valid);
    EXPECT_EQ(m.modes[0].normal.count, 4u);
    EXPECT_EQ(m.modes[0].active.routes[1], 0x41b1u);
    EXPECT_EQ(m.modes[0].active.routes[2], 0u);
    EXPECT_EQ(m.modes[0].active.routes[3], 0u);
}

TEST_F(Description, ModesMasksAndLabels)
{
    const MixerModel& m = parsed([](juce::XmlElement& d) {
        // Masks are read as hex, so 0005 sets bits 0 and 2; the writer pads them back to four
        // digits.
        mixer(d).setAttribute("MUTES", "0005");
        mixer(d).setAttribute("SOLOS", "zz1");
        auto* second = mixers(d).getChildElement(1);
        while (auto* l = second->getChildByName("LABEL"))
            second->removeChildElement(l, true);
        // A mixer is stored at the index of its ID, not at its position, and 17 is the highest ID
        // allowed.
        second->setAttribute("ID", 17);
    });
    ASSERT_TRUE(valid);
    // Bits 16 to 18 stand for the three modes read, and bit 31 is set along with them.
    EXPECT_EQ(m.modeMask, 0x80070000u);
    EXPECT_EQ(m.mixers[0].mutes, 5u);
    EXPECT_EQ(m.mixers[0].solos, 1u) << "hex digits read, other characters skipped";
    EXPECT_EQ(m.mixers[17].master.labelCount, 0);
    EXPECT_EQ(m.mixers[0].master.labelCount, 2);
    const auto text = writeDescription(m)->toString();
    EXPECT_TRUE(text.contains("MUTES=\"0005\"")) << text;
}

TEST_F(Description, TextsAreCutToTheirFieldsAtACharacterEdge)
{
    const MixerModel& m = parsed([](juce::XmlElement& d) {
        mixer(d).setAttribute("NAME", "0123456789abcdefXYZ");
        mixer(d).setAttribute("DESCRIPTION", juce::String::repeatedString("d", 70));
        // The 14 letters and the two UTF-8 bytes of the last character make 16 bytes, one more
        // than the field holds beside its terminator. Cutting at 15 would split the character, so
        // it is dropped whole.
        channel(d).setAttribute("NAME", juce::String::fromUTF8("abcdefghijklmn\xc3\xa9"));
        label(d).setAttribute("NAME", juce::String::repeatedString("l", 40));
        // 200 repeats of a letter and two backslashes shrink to 400 characters once the pairs are
        // halved, which is still over the 255 that fit.
        stream(d).setAttribute("NAMES", juce::String::repeatedString("n\\\\", 200));
    });
    ASSERT_TRUE(valid);
    EXPECT_STREQ(m.mixers[0].name, "0123456789abcde");
    EXPECT_EQ(strlen(m.mixers[0].description), 63u);
    EXPECT_STREQ(m.mixers[0].channels[0].name, "abcdefghijklmn");
    EXPECT_EQ(strlen(m.mixers[0].labelNames[0]), 31u);
    EXPECT_EQ(strlen(m.modes[0].streams.entries[0].names), 255u);
}

TEST_F(Description, StreamNamesKeepOneBackslashAndAreWrittenDoubled)
{
    // The C++ literal doubles each backslash again: the attribute is A\\B\\, the stored text is
    // A\B\, and writing restores the pairs.
    const MixerModel& m = parsed(set(stream, "NAMES", "A\\\\B\\\\"));
    ASSERT_TRUE(valid);
    EXPECT_STREQ(m.modes[0].streams.entries[0].names, "A\\B\\");
    const auto written = writeDescription(m);
    EXPECT_EQ(written->getChildByName("CURR_CFG")
                  ->getChildElement(0)
                  ->getChildByName("STRM_CFG")
                  ->getChildElement(0)
                  ->getStringAttribute("NAMES"),
              "A\\\\B\\\\");
}

TEST_F(Description, ARejectedDescriptionLeavesTheCommittedModelAlone)
{
    loadModelD(state);
    const MixerModel before = state.model();
    // Parsing fills the scratch model and the live one changes at commit(), so a failed parse
    // needs no rollback.
    parsed(set(mixers, "NUM_MIXERS", "100"));
    EXPECT_FALSE(valid);
    EXPECT_EQ(std::memcmp(&before, &state.model(), sizeof before), 0);
}

TEST(BuiltInDescriptions, ParseWriteParseGivesTheSameModel)
{
    for (uint32_t product : {4u, 6u}) {
        const auto document = juce::parseXML(builtInDescriptionText(pelm::vorl::kDeviceVendorId, product));
        ASSERT_NE(document, nullptr) << product;
        EXPECT_EQ(document->getChildElement(0)->getStringAttribute("val"), "2");
        // The description sits under the second element, whose name must equal the model key of
        // the product.
        const auto* value = document->getChildElement(1);
        EXPECT_EQ(value->getStringAttribute("name"), modelKey(pelm::vorl::kDeviceVendorId, product));
        const auto* desc = value->getChildByName("EAP_DESC");
        ASSERT_NE(desc, nullptr);

        RecordingEvents events;
        RecordingWrites writes;
        MixerState state(events, writes);
        auto first = state.scratchForParsing();
        ASSERT_TRUE(parseDescription(*desc, *first, state.gainFactors())) << product;
        // The first written text is compared with that of a second pass, not with the built-in
        // text, whose layout may differ. The byte comparison of the models also needs both
        // scratches to start out alike wherever the parser sets nothing.
        const auto written = writeDescription(*first);
        auto second = state.scratchForParsing();
        ASSERT_TRUE(parseDescription(*written, *second, state.gainFactors())) << product;
        EXPECT_EQ(std::memcmp(first.get(), second.get(), sizeof(MixerModel)), 0) << product;
        EXPECT_EQ(writeDescription(*second)->toString(), written->toString());
    }
}

TEST(BuiltInDescriptions, TheModelsShape)
{
    RecordingEvents events;
    RecordingWrites writes;
    MixerState state(events, writes);
    loadModelD(state);
    const MixerModel& m = state.model();
    EXPECT_EQ(m.numMixers, 2);
    EXPECT_STREQ(m.mixers[0].name, "Analog");
    EXPECT_STREQ(m.mixers[0].description, "Analog 1/2 Mix");
    EXPECT_STREQ(m.mixers[0].channels[0].name, "Analog\n1 In");
    EXPECT_STREQ(m.mixers[0].channels[7].name, "DAW\nReturn 4");
    EXPECT_STREQ(m.mixers[1].master.name, "S/PDIF\nOutput");
    EXPECT_EQ(m.mixers[0].channels[4].pan, -50);
    EXPECT_EQ(m.mixers[1].master.peakId0, 14);
    EXPECT_STREQ(m.mixers[0].labelNames[1], "DAW");
    // Each mode holds two route tables: active has the Direct Out words switched in, and normal
    // keeps the words that return when Direct Out goes off.
    EXPECT_EQ(m.modes[2].active.routes[12], 0xb040u) << "Direct Out on from the start";
    EXPECT_EQ(m.modes[2].normal.routes[12], 0x2040u);
    EXPECT_STREQ(m.modes[0].streams.entries[1].names, "Main L\\Main R\\DAW Return 3\\DAW Return 4\\");
}

TEST(BuiltInDescriptions, OnlyOurVendorsProductsFourAndSix)
{
    EXPECT_TRUE(builtInDescriptionText(pelm::vorl::kDeviceVendorId, 4).isNotEmpty());
    EXPECT_TRUE(builtInDescriptionText(pelm::vorl::kDeviceVendorId, 6).contains("Headphone Mix"));
    // A product or vendor without a built-in text gives an empty string rather than an error.
    EXPECT_TRUE(builtInDescriptionText(pelm::vorl::kDeviceVendorId, 5).isEmpty());
    EXPECT_TRUE(builtInDescriptionText(pelm::vorl::kDeviceVendorId + 1, 4).isEmpty());
}

TEST(DescriptionKeys, DeviceAndModelKeys)
{
    EXPECT_EQ(deviceKey(0x0a0b0c0001002002ull), "0a0b0c0001002002");
    // A model key is the GUID with the serial number and the byte after the vendor ID cleared, so
    // units of one product share it: 7f01802002 becomes 0001800000. Product 6 shifted left by 22
    // bits is 0x01800000 too, so both overloads give the same key.
    EXPECT_EQ(modelKey(0x0a0b0c0001002002ull), "0a0b0c0001000000");
    EXPECT_EQ(modelKey(0x0a0b0c7f01802002ull), "0a0b0c0001800000");
    EXPECT_EQ(modelKey(pelm::vorl::kDeviceVendorId, 6), "0a0b0c0001800000");
}

TEST(DescriptionWriter, ASaveOfMoreThanSixStreamsLogsAndWritesSix)
{
    RecordingNotices notices;
    // Built by hand, as the parser rejects more than six streams. With one mode flagged, the first
    // child of CURR_CFG is mode 0, and its 3 + 5 = 8 streams are cut to 6.
    MixerModel m{};
    m.modeMask = kModeMaskValid | modeFlag(0);
    m.modes[0].streams.numTx = 3;
    m.modes[0].streams.numRx = 5;
    const auto desc = writeDescription(m);
    const auto* strm =
        desc->getChildByName("CURR_CFG")->getChildElement(0)->getChildByName("STRM_CFG");
    EXPECT_EQ(strm->getNumChildElements(), 6);
    EXPECT_EQ(notices.lines, (std::vector<std::string>{
                                 "Invalid channel count found in mixer description:",
                                 "  tx: 3, rx: 5"}));
}

}  // namespace
