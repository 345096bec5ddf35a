// MixerCommand: the short text messages the mixer controls send the engine, a command word, a
// colon, the mixer as two decimal digits, a plus sign, the channel as two decimal digits, an
// equals sign and an integer value ("gain:03+07=95", "master_mute:01+00=1", "reset:2").
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

struct MixerCommand {
    juce::String word;  // compared exactly (case-sensitive) with the command words
    int32_t mixer = 0;
    int32_t channel = 0;
    int32_t value = 0;

    // Reads a message the way the controls write it, and any other text without failing:
    // the word is the text before the first ":" (all of it without one); the mixer is the number
    // in the two characters after the first ":" and the channel the number in the two after the
    // first "+" (the first two characters of the message when there is no ":" or "+"); the value
    // is the number after the last "=" (of the whole message without one). Numbers saturate.
    static MixerCommand parse(const juce::String& message);
};
