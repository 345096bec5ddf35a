/*
 * Describes one address range and moves it in and out of the controller's map, with active_
 * remembering which side it is on.
 */
#include "platform/firewire/IOFWAddressSpace.h"

#include "platform/firewire/IOFireWireController.h"

OSDefineMetaClassAndAbstractStructors(IOFWAddressSpace, OSObject)

    bool IOFWAddressSpace::initAddressSpace(IOFireWireController* controller, FWAddress base,
                                            UInt32 length) {
    if (controller == nullptr || length == 0 || !OSObject::init())
        return false;
    controller->retain();
    controller_ = controller;
    base_ = base;
    length_ = length;
    return true;
}

void IOFWAddressSpace::free() {
    // Must come before the release below, since deactivate() still calls through controller_.
    // After a failed init active_ is false, so the null controller is not touched.
    deactivate();
    OSSafeReleaseNULL(controller_);
    OSObject::free();
}

bool IOFWAddressSpace::contains(UInt64 offset, UInt32 len) const {
    const UInt64 first = base_.offset();
    // The first test keeps the unsigned subtraction from wrapping, and offset + len is never
    // formed, so it cannot overflow. With first 0x1000 and length_ 0x100, offset 0x10F0 leaves
    // 0x10 bytes: len 0x10 passes, 0x11 does not.
    return offset >= first && offset - first <= length_ && len <= length_ - (offset - first);
}

IOReturn IOFWAddressSpace::activate() {
    if (active_)
        return kIOReturnSuccess;
    const IOReturn status = controller_->activateAddressSpace(this);
    if (status == kIOReturnSuccess)
        active_ = true;
    return status;
}

void IOFWAddressSpace::deactivate() {
    if (!active_)
        return;
    active_ = false;
    controller_->deactivateAddressSpace(this);
}
