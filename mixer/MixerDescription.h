// EAP_DESC: the mixer description of one device, read into and written from the mixer model.
//
// Reading checks every count, ID and index against its limit before it is used, and every
// required element and attribute; the caller parses into a scratch model and keeps it only when
// the description is valid, so a rejected description changes nothing. Texts are UTF-8, cut at a
// character edge to their fields.
//
// Threads: any; these are pure functions of their arguments (the writer may log one line).
#pragma once

#include "mixer/GainTable.h"
#include "mixer/MixerModel.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

// Fills `model` from `eapDesc` (an EAP_DESC element). `model` comes with its routing, stream
// configuration, coefficients and mode mask emptied; records the description does not fill keep
// what they held. False when the description is invalid; `model` is then half filled and must be
// dropped.
bool parseDescription(const juce::XmlElement& eapDesc, MixerModel& model,
                      const std::array<float, kGainSteps>& gainFactors);

// The EAP_DESC element of `model`: a MODE per rate mode in its mode mask (routes from the normal
// table, Direct Out routes from the Direct Out table, at most six stream entries, with a log line
// for a mode that counts more) and mixers 0..numMixers-1.
std::unique_ptr<juce::XmlElement> writeDescription(const MixerModel& model);

// Copies `text` into a NUL-terminated field of `size` bytes as valid UTF-8 (a character no UTF-8
// text may hold becomes U+FFFD), cut at a character edge, the rest zero-filled.
void copyField(char* field, size_t size, const juce::String& text);
