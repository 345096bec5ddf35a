// A control of an audio engine: one integer value the audio system shows and may change, with
// its type, subtype and usage codes, the channel it acts on and the driver's change handler.
//
// A change the audio system asks for (setValue) goes to the handler first and takes effect only
// when the handler accepts it; a change the hardware made itself (hardwareValueChanged) is only
// recorded. Threads: the engine's work loop (the audio system's requests run gated on it).
#pragma once

#include "platform/audio/IOAudioTypes.h"
#include "platform/kernel/IOService.h"

#include <string>

class IOAudioControl : public IOService {
    OSDeclareDefaultStructors(IOAudioControl)

public:
    // Handler of a requested change: the target given with it, this control, the value
    // before and the value asked for. Its result is the request's result.
    using IntValueChangeHandler = IOReturn (*)(OSObject* target, IOAudioControl* audioControl,
                                               SInt32 oldValue, SInt32 newValue);

    virtual bool init(UInt32 type, SInt32 initialValue, UInt32 channelID, const char* channelName,
                      UInt32 cntrlID, UInt32 subType, UInt32 usage,
                      OSDictionary* properties = nullptr);

    // A change asked for: refused with validateValue's answer when that is not success; a value
    // equal to the current one succeeds without the handler; otherwise the handler (when set)
    // decides and a failure keeps the current value.
    virtual IOReturn setValue(SInt32 newValue);
    // The hardware's own change: recorded without the handler.
    virtual void hardwareValueChanged(SInt32 newValue);
    // Whether `value` is one the control may take; any value by default.
    virtual IOReturn validateValue(SInt32 value);
    SInt32 getIntValue() const { return value_; }

    // The target is not retained: it outlives the control's use (the driver's bus manager).
    void setValueChangeHandler(IntValueChangeHandler handler, OSObject* target);

    UInt32 getType() const { return type_; }
    UInt32 getSubType() const { return subType_; }
    UInt32 getUsage() const { return usage_; }
    const std::string& getChannelName() const { return channelName_; }

private:
    UInt32 type_ = 0;
    UInt32 subType_ = 0;
    UInt32 usage_ = 0;
    UInt32 channelID_ = 0;
    UInt32 controlID_ = 0;
    std::string channelName_;
    SInt32 value_ = 0;
    IntValueChangeHandler handler_ = nullptr;
    OSObject* target_ = nullptr;
};
