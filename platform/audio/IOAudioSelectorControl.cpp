/*
 * Keeps a list of selectable values and accepts a new control value only if it is in that list.
 * Adding refuses a value that is already listed, so each value has one entry, and removing or
 * validating can go by value alone. The list starts empty, so selections have to be added before
 * validateValue accepts anything.
 */
#include "platform/audio/IOAudioSelectorControl.h"

#include <algorithm>

OSDefineMetaClassAndStructors(IOAudioSelectorControl, IOAudioControl)

    IOAudioSelectorControl* IOAudioSelectorControl::create(SInt32 initialValue, UInt32 channelID,
                                                           const char* channelName, UInt32 cntrlID,
                                                           UInt32 subType, UInt32 usage) {
    auto* control = OSTypeAlloc(IOAudioSelectorControl);
    // A failed init still leaves an allocated object holding one reference, which has to be
    // released here.
    if (control != nullptr && !control->init(kIOAudioControlTypeSelector, initialValue, channelID,
                                             channelName, cntrlID, subType, usage)) {
        control->release();
        return nullptr;
    }
    return control;
}

IOReturn IOAudioSelectorControl::addAvailableSelection(SInt32 selectionValue,
                                                       const char* selectionDescription) {
    if (valueExists(selectionValue)) {
        return kIOReturnBadArgument;
    }
    // A null description is stored as an empty string, since std::string cannot be built from
    // null.
    selections_.push_back(
        Selection{selectionValue, selectionDescription != nullptr ? selectionDescription : ""});
    return kIOReturnSuccess;
}

void IOAudioSelectorControl::removeAvailableSelection(SInt32 selectionValue) {
    // Only the list changes; the control's current value is not compared with it here.
    selections_.erase(std::remove_if(selections_.begin(), selections_.end(),
                                     [&](const Selection& s) { return s.value == selectionValue; }),
                      selections_.end());
}

bool IOAudioSelectorControl::valueExists(SInt32 selectionValue) const {
    return std::any_of(selections_.begin(), selections_.end(),
                       [&](const Selection& s) { return s.value == selectionValue; });
}

IOReturn IOAudioSelectorControl::validateValue(SInt32 value) {
    return valueExists(value) ? kIOReturnSuccess : kIOReturnBadArgument;
}
