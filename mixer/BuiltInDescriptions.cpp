/*
 * Builds a complete XML description for product ids 4 and 6 by filling @...@ tokens in text
 * templates from a constant table. describe writes the version and the key, then joins three
 * modeText parts and two mixerText parts. Blender parses the result through the same loadFromText
 * as its other sources, so the text must keep the wrapper form, the version and the key that
 * function checks.
 */
#include "mixer/BuiltInDescriptions.h"

#include "mixer/DescriptionKeys.h"
#include "shared/vorl_constants.h"

namespace {

// What differs between the two models' texts; the layout, the three rate modes (all alike) and
// the two mixers (alike but for their names and outputs) are written by describe().
struct MixerOutput {
    const char* name;
    const char* description;
    const char* masterName;
    int firstRoute; // the Direct Out routes (and master peaks) are this and the next
};

struct BuiltInModel {
    // Sixteen groups of four hexadecimal digits, each followed by a space; the number must agree
    // with NUM_ROUTES in modeText.
    const char* routes;
    // The same sixteen positions as routes. In both tables only the last four groups differ,
    // positions 12 to 15, which are the ones the two mixers name through firstRoute.
    const char* directOutRoutes;
    // Each name ends in two backslashes in the finished text. They are written as four here
    // because this is an ordinary literal, while the raw string in modeText holds the two as they
    // are.
    const char* txNames;
    // These go into the XML without escaping, so they must already be valid attribute text; &#10;
    // is the character reference for a line break.
    const char* channelNames[4]; // the first four channels; the DAW channels are common
    MixerOutput mixers[2];
};

const BuiltInModel kProduct6 = {
    "40b0 41b1 04b2 05b3 4020 4121 0422 0523 b024 b125 b226 b327 2040 2141 2204 2305 ",
    "40b0 41b1 04b2 05b3 4020 4121 0422 0523 b024 b125 b226 b327 b040 b141 b204 b305 ",
    "Mic/Inst\\\\Line\\\\SPDIF L\\\\SPDIF R\\\\",
    {"Mic/Inst&#10;In", "Line&#10;In", "SPDIF L&#10;In", "SPDIF R&#10;In"},
    {{"HP", "Headphone Mix", "HP&#10;Output", 12}, {"S/PDIF", "S/PDIF Mix", "S/PDIF&#10;Output", 14}},
};

// Its routes differ from kProduct6 only at positions 2, 3, 6, 7, 14 and 15, where 04 and 05 become
// 06 and 07: 04b2 is 06b2 here, and 2305 is 2307.
const BuiltInModel kProduct4 = {
    "40b0 41b1 06b2 07b3 4020 4121 0622 0723 b024 b125 b226 b327 2040 2141 2206 2307 ",
    "40b0 41b1 06b2 07b3 4020 4121 0622 0723 b024 b125 b226 b327 b040 b141 b206 b307 ",
    "Analog 1\\\\Analog 2\\\\SPDIF L\\\\SPDIF R\\\\",
    {"Analog&#10;1 In", "Analog&#10;2 In", "SPDIF L&#10;In", "SPDIF R&#10;In"},
    {{"Analog", "Analog 1/2 Mix", "Analog&#10;Output", 12}, {"S/PDIF", "S/PDIF Mix", "S/PDIF&#10;Output", 14}},
};

juce::String modeText(const BuiltInModel& model, int id)
{
    return juce::String(R"(        <MODE ID="@ID@">
          <ROUTER NUM_ROUTES="16" ROUTES="@ROUTES@"
                  DIROUT_ROUTES="@DIROUT@"/>
          <STRM_CFG NUM_TX_ISOC_CH="1" NUM_RX_ISOC_CH="1">
            <CHANNEL ID="0" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="@TX@" AC3_CAPS="0"/>
            <CHANNEL ID="1" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Main L\\Main R\\DAW Return 3\\DAW Return 4\\" AC3_CAPS="0"/>
          </STRM_CFG>
        </MODE>
)")
        .replace("@ID@", juce::String(id))
        .replace("@ROUTES@", model.routes)
        .replace("@DIROUT@", model.directOutRoutes)
        .replace("@TX@", model.txNames);
}

// id is also the index into model.mixers, so it must be 0 or 1.
juce::String mixerText(const BuiltInModel& model, int id)
{
    const MixerOutput& mixer = model.mixers[id];
    // With firstRoute 12 the pair is 12 and 13, and routes becomes "12 13 "; the same two numbers
    // serve as the master's peak ids.
    const juce::String first(mixer.firstRoute), second(mixer.firstRoute + 1);
    const juce::String routes = first + " " + second + " ";
    // NUM_CHANNELS must match the eight CHANNEL elements. Their PEAK_ID is the channel id plus 4,
    // giving 4 to 11, so the masters continue at 12 to 15. The @ROUTES@ token stands in three
    // attributes, and one replace call fills them all.
    return juce::String(R"(        <MIXER ID="@ID@" NAME="@NAME@" DESCRIPTION="@DESCRIPTION@" NUM_CHANNELS="8" MUTES="0000"
               WAS_MUTED="0000" SOLOS="0000" DIRECT_OUT="1" DIROUT_ROUTES_LOW="@ROUTES@"
               DIROUT_ROUTES_MID="@ROUTES@" DIROUT_ROUTES_HIGH="@ROUTES@">
          <CHANNEL ID="0" NAME="@CH0@" GAIN="101" PAN="0" PEAK_ID="4" X_OFFSET="5"/>
          <CHANNEL ID="1" NAME="@CH1@" GAIN="101" PAN="0" PEAK_ID="5" X_OFFSET="62"/>
          <CHANNEL ID="2" NAME="@CH2@" GAIN="101" PAN="0" PEAK_ID="6" X_OFFSET="119"/>
          <CHANNEL ID="3" NAME="@CH3@" GAIN="101" PAN="0" PEAK_ID="7" X_OFFSET="176"/>
          <CHANNEL ID="4" NAME="Main L" GAIN="101" PAN="-50" PEAK_ID="8" X_OFFSET="239"/>
          <CHANNEL ID="5" NAME="Main R" GAIN="101" PAN="50" PEAK_ID="9" X_OFFSET="296"/>
          <CHANNEL ID="6" NAME="DAW&#10;Return 3" GAIN="101" PAN="0" PEAK_ID="10" X_OFFSET="353"/>
          <CHANNEL ID="7" NAME="DAW&#10;Return 4" GAIN="101" PAN="0" PEAK_ID="11" X_OFFSET="410"/>
          <MASTER NAME="@MASTER@" GAIN="101" MUTING="0" PEAK_ID0="@PEAK0@" PEAK_ID1="@PEAK1@" X_OFFSET="475"/>
          <LABEL ID="0" NAME="Inputs" X_OFFSET="70"/>
          <LABEL ID="1" NAME="DAW" X_OFFSET="300"/>
        </MIXER>
)")
        .replace("@ID@", juce::String(id))
        .replace("@NAME@", mixer.name)
        .replace("@DESCRIPTION@", mixer.description)
        .replace("@ROUTES@", routes)
        .replace("@CH0@", model.channelNames[0])
        .replace("@CH1@", model.channelNames[1])
        .replace("@CH2@", model.channelNames[2])
        .replace("@CH3@", model.channelNames[3])
        .replace("@MASTER@", mixer.masterName)
        .replace("@PEAK0@", first)
        .replace("@PEAK1@", second);
}

juce::String describe(const BuiltInModel& model, const juce::String& key)
{
    // Version 2 is the lowest that loadFromText accepts. The quote just before the first raw
    // string ends belongs to the text and opens the name attribute; the next raw string begins
    // with the quote that closes it.
    juce::String text = R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="version" val="2"/>
  <VALUE name=")" + key + R"(">
    <EAP_DESC>
      <VER VERSION="1"/>
      <CURR_CFG>
)";
    for (int mode = 0; mode < 3; ++mode)
        text << modeText(model, mode);
    text << R"(      </CURR_CFG>
      <MIXERS NUM_MIXERS="2">
)";
    for (int mixer = 0; mixer < 2; ++mixer)
        text << mixerText(model, mixer);
    text << R"(      </MIXERS>
    </EAP_DESC>
  </VALUE>
</PROPERTIES>
)";
    return text;
}

}  // namespace

juce::String builtInDescriptionText(uint32_t vendorId, uint32_t productId)
{
    if (vendorId != pelm::vorl::kDeviceVendorId)
        return {};
    const BuiltInModel* model = productId == 6 ? &kProduct6 : productId == 4 ? &kProduct4 : nullptr;
    if (model == nullptr)
        return {};
    // The key comes from the ids passed in, while loadBuiltIn searches with the key of the GUID,
    // so the description is found only when both carry the same vendor and product.
    return describe(*model, modelKey(vendorId, productId));
}
