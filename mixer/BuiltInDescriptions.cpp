#include "mixer/BuiltInDescriptions.h"

#include "mixer/DescriptionKeys.h"
#include "shared/vorl_constants.h"

namespace {

// @KEY@ stands for the model key.
const char* const kProduct6 = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="version" val="2"/>
  <VALUE name="@KEY@">
    <EAP_DESC>
      <VER VERSION="1"/>
      <CURR_CFG>
        <MODE ID="0">
          <ROUTER NUM_ROUTES="16" ROUTES="40b0 41b1 04b2 05b3 4020 4121 0422 0523 b024 b125 b226 b327 2040 2141 2204 2305 "
                  DIROUT_ROUTES="40b0 41b1 04b2 05b3 4020 4121 0422 0523 b024 b125 b226 b327 b040 b141 b204 b305 "/>
          <STRM_CFG NUM_TX_ISOC_CH="1" NUM_RX_ISOC_CH="1">
            <CHANNEL ID="0" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Mic/Inst\\Line\\SPDIF L\\SPDIF R\\" AC3_CAPS="0"/>
            <CHANNEL ID="1" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Main L\\Main R\\DAW Return 3\\DAW Return 4\\" AC3_CAPS="0"/>
          </STRM_CFG>
        </MODE>
        <MODE ID="1">
          <ROUTER NUM_ROUTES="16" ROUTES="40b0 41b1 04b2 05b3 4020 4121 0422 0523 b024 b125 b226 b327 2040 2141 2204 2305 "
                  DIROUT_ROUTES="40b0 41b1 04b2 05b3 4020 4121 0422 0523 b024 b125 b226 b327 b040 b141 b204 b305 "/>
          <STRM_CFG NUM_TX_ISOC_CH="1" NUM_RX_ISOC_CH="1">
            <CHANNEL ID="0" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Mic/Inst\\Line\\SPDIF L\\SPDIF R\\" AC3_CAPS="0"/>
            <CHANNEL ID="1" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Main L\\Main R\\DAW Return 3\\DAW Return 4\\" AC3_CAPS="0"/>
          </STRM_CFG>
        </MODE>
        <MODE ID="2">
          <ROUTER NUM_ROUTES="16" ROUTES="40b0 41b1 04b2 05b3 4020 4121 0422 0523 b024 b125 b226 b327 2040 2141 2204 2305 "
                  DIROUT_ROUTES="40b0 41b1 04b2 05b3 4020 4121 0422 0523 b024 b125 b226 b327 b040 b141 b204 b305 "/>
          <STRM_CFG NUM_TX_ISOC_CH="1" NUM_RX_ISOC_CH="1">
            <CHANNEL ID="0" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Mic/Inst\\Line\\SPDIF L\\SPDIF R\\" AC3_CAPS="0"/>
            <CHANNEL ID="1" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Main L\\Main R\\DAW Return 3\\DAW Return 4\\" AC3_CAPS="0"/>
          </STRM_CFG>
        </MODE>
      </CURR_CFG>
      <MIXERS NUM_MIXERS="2">
        <MIXER ID="0" NAME="HP" DESCRIPTION="Headphone Mix" NUM_CHANNELS="8" MUTES="0000"
               WAS_MUTED="0000" SOLOS="0000" DIRECT_OUT="1" DIROUT_ROUTES_LOW="12 13 "
               DIROUT_ROUTES_MID="12 13 " DIROUT_ROUTES_HIGH="12 13 ">
          <CHANNEL ID="0" NAME="Mic/Inst&#10;In" GAIN="101" PAN="0" PEAK_ID="4" X_OFFSET="5"/>
          <CHANNEL ID="1" NAME="Line&#10;In" GAIN="101" PAN="0" PEAK_ID="5" X_OFFSET="62"/>
          <CHANNEL ID="2" NAME="SPDIF L&#10;In" GAIN="101" PAN="0" PEAK_ID="6" X_OFFSET="119"/>
          <CHANNEL ID="3" NAME="SPDIF R&#10;In" GAIN="101" PAN="0" PEAK_ID="7" X_OFFSET="176"/>
          <CHANNEL ID="4" NAME="Main L" GAIN="101" PAN="-50" PEAK_ID="8" X_OFFSET="239"/>
          <CHANNEL ID="5" NAME="Main R" GAIN="101" PAN="50" PEAK_ID="9" X_OFFSET="296"/>
          <CHANNEL ID="6" NAME="DAW&#10;Return 3" GAIN="101" PAN="0" PEAK_ID="10" X_OFFSET="353"/>
          <CHANNEL ID="7" NAME="DAW&#10;Return 4" GAIN="101" PAN="0" PEAK_ID="11" X_OFFSET="410"/>
          <MASTER NAME="HP&#10;Output" GAIN="101" MUTING="0" PEAK_ID0="12" PEAK_ID1="13" X_OFFSET="475"/>
          <LABEL ID="0" NAME="Inputs" X_OFFSET="70"/>
          <LABEL ID="1" NAME="DAW" X_OFFSET="300"/>
        </MIXER>
        <MIXER ID="1" NAME="S/PDIF" DESCRIPTION="S/PDIF Mix" NUM_CHANNELS="8" MUTES="0000"
               WAS_MUTED="0000" SOLOS="0000" DIRECT_OUT="1" DIROUT_ROUTES_LOW="14 15 "
               DIROUT_ROUTES_MID="14 15 " DIROUT_ROUTES_HIGH="14 15 ">
          <CHANNEL ID="0" NAME="Mic/Inst&#10;In" GAIN="101" PAN="0" PEAK_ID="4" X_OFFSET="5"/>
          <CHANNEL ID="1" NAME="Line&#10;In" GAIN="101" PAN="0" PEAK_ID="5" X_OFFSET="62"/>
          <CHANNEL ID="2" NAME="SPDIF L&#10;In" GAIN="101" PAN="0" PEAK_ID="6" X_OFFSET="119"/>
          <CHANNEL ID="3" NAME="SPDIF R&#10;In" GAIN="101" PAN="0" PEAK_ID="7" X_OFFSET="176"/>
          <CHANNEL ID="4" NAME="Main L" GAIN="101" PAN="-50" PEAK_ID="8" X_OFFSET="239"/>
          <CHANNEL ID="5" NAME="Main R" GAIN="101" PAN="50" PEAK_ID="9" X_OFFSET="296"/>
          <CHANNEL ID="6" NAME="DAW&#10;Return 3" GAIN="101" PAN="0" PEAK_ID="10" X_OFFSET="353"/>
          <CHANNEL ID="7" NAME="DAW&#10;Return 4" GAIN="101" PAN="0" PEAK_ID="11" X_OFFSET="410"/>
          <MASTER NAME="S/PDIF&#10;Output" GAIN="101" MUTING="0" PEAK_ID0="14" PEAK_ID1="15" X_OFFSET="475"/>
          <LABEL ID="0" NAME="Inputs" X_OFFSET="70"/>
          <LABEL ID="1" NAME="DAW" X_OFFSET="300"/>
        </MIXER>
      </MIXERS>
    </EAP_DESC>
  </VALUE>
</PROPERTIES>
)xml";

const char* const kProduct4 = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="version" val="2"/>
  <VALUE name="@KEY@">
    <EAP_DESC>
      <VER VERSION="1"/>
      <CURR_CFG>
        <MODE ID="0">
          <ROUTER NUM_ROUTES="16" ROUTES="40b0 41b1 06b2 07b3 4020 4121 0622 0723 b024 b125 b226 b327 2040 2141 2206 2307 "
                  DIROUT_ROUTES="40b0 41b1 06b2 07b3 4020 4121 0622 0723 b024 b125 b226 b327 b040 b141 b206 b307 "/>
          <STRM_CFG NUM_TX_ISOC_CH="1" NUM_RX_ISOC_CH="1">
            <CHANNEL ID="0" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Analog 1\\Analog 2\\SPDIF L\\SPDIF R\\" AC3_CAPS="0"/>
            <CHANNEL ID="1" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Main L\\Main R\\DAW Return 3\\DAW Return 4\\" AC3_CAPS="0"/>
          </STRM_CFG>
        </MODE>
        <MODE ID="1">
          <ROUTER NUM_ROUTES="16" ROUTES="40b0 41b1 06b2 07b3 4020 4121 0622 0723 b024 b125 b226 b327 2040 2141 2206 2307 "
                  DIROUT_ROUTES="40b0 41b1 06b2 07b3 4020 4121 0622 0723 b024 b125 b226 b327 b040 b141 b206 b307 "/>
          <STRM_CFG NUM_TX_ISOC_CH="1" NUM_RX_ISOC_CH="1">
            <CHANNEL ID="0" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Analog 1\\Analog 2\\SPDIF L\\SPDIF R\\" AC3_CAPS="0"/>
            <CHANNEL ID="1" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Main L\\Main R\\DAW Return 3\\DAW Return 4\\" AC3_CAPS="0"/>
          </STRM_CFG>
        </MODE>
        <MODE ID="2">
          <ROUTER NUM_ROUTES="16" ROUTES="40b0 41b1 06b2 07b3 4020 4121 0622 0723 b024 b125 b226 b327 2040 2141 2206 2307 "
                  DIROUT_ROUTES="40b0 41b1 06b2 07b3 4020 4121 0622 0723 b024 b125 b226 b327 b040 b141 b206 b307 "/>
          <STRM_CFG NUM_TX_ISOC_CH="1" NUM_RX_ISOC_CH="1">
            <CHANNEL ID="0" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Analog 1\\Analog 2\\SPDIF L\\SPDIF R\\" AC3_CAPS="0"/>
            <CHANNEL ID="1" NUM_AUDIO_SEQ="4" NUM_MIDI_SEQ="0" NAMES="Main L\\Main R\\DAW Return 3\\DAW Return 4\\" AC3_CAPS="0"/>
          </STRM_CFG>
        </MODE>
      </CURR_CFG>
      <MIXERS NUM_MIXERS="2">
        <MIXER ID="0" NAME="Analog" DESCRIPTION="Analog 1/2 Mix" NUM_CHANNELS="8" MUTES="0000"
               WAS_MUTED="0000" SOLOS="0000" DIRECT_OUT="1" DIROUT_ROUTES_LOW="12 13 "
               DIROUT_ROUTES_MID="12 13 " DIROUT_ROUTES_HIGH="12 13 ">
          <CHANNEL ID="0" NAME="Analog&#10;1 In" GAIN="101" PAN="0" PEAK_ID="4" X_OFFSET="5"/>
          <CHANNEL ID="1" NAME="Analog&#10;2 In" GAIN="101" PAN="0" PEAK_ID="5" X_OFFSET="62"/>
          <CHANNEL ID="2" NAME="SPDIF L&#10;In" GAIN="101" PAN="0" PEAK_ID="6" X_OFFSET="119"/>
          <CHANNEL ID="3" NAME="SPDIF R&#10;In" GAIN="101" PAN="0" PEAK_ID="7" X_OFFSET="176"/>
          <CHANNEL ID="4" NAME="Main L" GAIN="101" PAN="-50" PEAK_ID="8" X_OFFSET="239"/>
          <CHANNEL ID="5" NAME="Main R" GAIN="101" PAN="50" PEAK_ID="9" X_OFFSET="296"/>
          <CHANNEL ID="6" NAME="DAW&#10;Return 3" GAIN="101" PAN="0" PEAK_ID="10" X_OFFSET="353"/>
          <CHANNEL ID="7" NAME="DAW&#10;Return 4" GAIN="101" PAN="0" PEAK_ID="11" X_OFFSET="410"/>
          <MASTER NAME="Analog&#10;Output" GAIN="101" MUTING="0" PEAK_ID0="12" PEAK_ID1="13" X_OFFSET="475"/>
          <LABEL ID="0" NAME="Inputs" X_OFFSET="70"/>
          <LABEL ID="1" NAME="DAW" X_OFFSET="300"/>
        </MIXER>
        <MIXER ID="1" NAME="S/PDIF" DESCRIPTION="S/PDIF Mix" NUM_CHANNELS="8" MUTES="0000"
               WAS_MUTED="0000" SOLOS="0000" DIRECT_OUT="1" DIROUT_ROUTES_LOW="14 15 "
               DIROUT_ROUTES_MID="14 15 " DIROUT_ROUTES_HIGH="14 15 ">
          <CHANNEL ID="0" NAME="Analog&#10;1 In" GAIN="101" PAN="0" PEAK_ID="4" X_OFFSET="5"/>
          <CHANNEL ID="1" NAME="Analog&#10;2 In" GAIN="101" PAN="0" PEAK_ID="5" X_OFFSET="62"/>
          <CHANNEL ID="2" NAME="SPDIF L&#10;In" GAIN="101" PAN="0" PEAK_ID="6" X_OFFSET="119"/>
          <CHANNEL ID="3" NAME="SPDIF R&#10;In" GAIN="101" PAN="0" PEAK_ID="7" X_OFFSET="176"/>
          <CHANNEL ID="4" NAME="Main L" GAIN="101" PAN="-50" PEAK_ID="8" X_OFFSET="239"/>
          <CHANNEL ID="5" NAME="Main R" GAIN="101" PAN="50" PEAK_ID="9" X_OFFSET="296"/>
          <CHANNEL ID="6" NAME="DAW&#10;Return 3" GAIN="101" PAN="0" PEAK_ID="10" X_OFFSET="353"/>
          <CHANNEL ID="7" NAME="DAW&#10;Return 4" GAIN="101" PAN="0" PEAK_ID="11" X_OFFSET="410"/>
          <MASTER NAME="S/PDIF&#10;Output" GAIN="101" MUTING="0" PEAK_ID0="14" PEAK_ID1="15" X_OFFSET="475"/>
          <LABEL ID="0" NAME="Inputs" X_OFFSET="70"/>
          <LABEL ID="1" NAME="DAW" X_OFFSET="300"/>
        </MIXER>
      </MIXERS>
    </EAP_DESC>
  </VALUE>
</PROPERTIES>
)xml";

}  // namespace

juce::String builtInDescriptionText(uint32_t vendorId, uint32_t productId)
{
    if (vendorId != pelm::vorl::kDeviceVendorId)
        return {};
    const char* text = productId == 6 ? kProduct6 : productId == 4 ? kProduct4 : nullptr;
    if (text == nullptr)
        return {};
    return juce::String(text).replace("@KEY@", modelKey(vendorId, productId));
}
