/*
 * Holds one integer that changes by two routes. A request runs through validateValue, an equality
 * test and the handler before it is stored, so getIntValue still gives the old value while the
 * handler runs. A hardware report is stored directly, with neither validation nor handler.
 */
#include "platform/audio/IOAudioControl.h"

OSDefineMetaClassAndStructors(IOAudioControl, IOService)

    bool IOAudioControl::init(UInt32 type, SInt32 initialValue, UInt32 channelID,
                              const char* channelName, UInt32 cntrlID, UInt32 subType, UInt32 usage,
                              OSDictionary* properties) {
    if (!IOService::init(properties)) {
        return false;
    }
    type_ = type;
    subType_ = subType;
    usage_ = usage;
    channelID_ = channelID;
    controlID_ = cntrlID;
    channelName_ = channelName != nullptr ? channelName : "";
    value_ = initialValue;
    return true;
}

IOReturn IOAudioControl::setValue(SInt32 newValue) {
    const IOReturn valid = validateValue(newValue);
    if (valid != kIOReturnSuccess) {
        return valid;
    }
    if (newValue == value_) {
        return kIOReturnSuccess;
    }
    // With value_ at 3 and 5 requested, the handler gets 3 and 5, and a failure leaves 3 in place.
    // With no handler set, 5 is stored at once.
    if (handler_ != nullptr) {
        const IOReturn result = handler_(target_, this, value_, newValue);
        if (result != kIOReturnSuccess) {
            return result;
        }
    }
    value_ = newValue;
    return kIOReturnSuccess;
}

void IOAudioControl::hardwareValueChanged(SInt32 newValue) {
    value_ = newValue;
}

IOReturn IOAudioControl::validateValue(SInt32) {
    return kIOReturnSuccess;
}

void IOAudioControl::setValueChangeHandler(IntValueChangeHandler handler, OSObject* target) {
    handler_ = handler;
    target_ = target;
}
