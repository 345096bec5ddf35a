// A control whose value is one of a list of selections, each a value with a description: the
// clock-source selector of an engine, for one.
//
// Threads: the engine's work loop.
#pragma once

#include "platform/audio/IOAudioControl.h"

#include <string>
#include <vector>

class IOAudioSelectorControl : public IOAudioControl {
    OSDeclareDefaultStructors(IOAudioSelectorControl)

public:
    struct Selection {
        SInt32 value;
        std::string description;
    };

    // A new selector (retain count 1), or null when initialisation fails.
    static IOAudioSelectorControl* create(SInt32 initialValue, UInt32 channelID,
                                          const char* channelName, UInt32 cntrlID, UInt32 subType,
                                          UInt32 usage);

    // Adds a selection; kIOReturnBadArgument when its value exists already.
    virtual IOReturn addAvailableSelection(SInt32 selectionValue, const char* selectionDescription);
    // Removes the selection of that value, if any.
    virtual void removeAvailableSelection(SInt32 selectionValue);
    virtual bool valueExists(SInt32 selectionValue) const;
    // Selections in the order they were added.
    const std::vector<Selection>& availableSelections() const { return selections_; }

    // ^IOAudioControl: only existing selections may be asked for (kIOReturnBadArgument).
    IOReturn validateValue(SInt32 value) override;

private:
    std::vector<Selection> selections_;
};
