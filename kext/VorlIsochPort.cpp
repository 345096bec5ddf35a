/*
 * Stands for the device in the channel's negotiation and turns allocation and release into
 * register writes made by the stream's owner. The stream and the maximum speed must be set after
 * init and before the channel allocates. The allocated flag pairs the calls, so a release writes
 * only after an allocation.
 */
#include "kext/VorlIsochPort.h"

#include "kext/OlbinFirewire.h"

OSDefineMetaClassAndStructors(OlbinFirewireIsocPort, IOFWIsochPort)

    bool OlbinFirewireIsocPort::init() {
    if (!IOFWIsochPort::init()) {
        return false;
    }
    stream = nullptr;
    max_speed = kFWSpeedInvalid;
    speed = kFWSpeed400MBit;
    channel_number = kNoChannel;
    allocated = false;
    return true;
}

IOReturn OlbinFirewireIsocPort::getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported) {
    if (max_speed == kFWSpeedInvalid) {
        return kIOReturnError;
    }
    maxSpeed = max_speed;
    // One bit for each of the 64 channels: the device's end rules none out.
    chanSupported = ~UInt64{0};
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireIsocPort::allocatePort(IOFWSpeed newSpeed, UInt32 chan) {
    if (stream == nullptr || stream->owner == nullptr) {
        return kIOReturnError;
    }
    speed = newSpeed;
    channel_number = chan;
    stream->owner->ReportChannelAndSpeedToHardware(stream, static_cast<int>(speed),
                                                   static_cast<int>(chan));
    // Set even if the register write failed, since the owner reports no result.
    allocated = true;
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireIsocPort::releasePort() {
    if (!allocated) {
        return kIOReturnSuccess;
    }
    if (stream == nullptr || stream->owner == nullptr) {
        return kIOReturnError;
    }
    // Cleared before the write, so a repeated release returns early and writes nothing.
    allocated = false;
    OlbinFirewire* owner = stream->owner;
    const uint32_t slot = stream->device_slot;
    // The slot's range is tested before it indexes the two per-slot arrays.
    if (owner->release_writes != 0 && slot < kMaxDeviceSlots && owner->slot_removed[slot] == 0 &&
        owner->slot_suspended[slot] == 0) {
        owner->ReportChannelAndSpeedToHardware(stream, static_cast<int>(speed),
                                               static_cast<int>(kNoChannel));
    }
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireIsocPort::start() {
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireIsocPort::stop() {
    return kIOReturnSuccess;
}
