/*
 * Names return codes for messages, handling the FireWire family's own block and passing everything
 * else to the kernel's IOReturnName().
 */
#include "platform/firewire/IOFireWireFamilyCommon.h"

const char* IOFireWireReturnName(IOReturn code) {
    switch (code) {
    case kIOFireWireBusReset:
        return "kIOFireWireBusReset";
    case kIOFireWirePending:
        return "kIOFireWirePending";
    // Error responses are encoded as base plus response code: a conflict error is 0xE0008010 + 4 =
    // 0xE0008014.
    case kIOFireWireResponseBase + static_cast<IOReturn>(kFWResponseConflictError):
        return "kIOFireWireResponseBase+kFWResponseConflictError";
    case kIOFireWireResponseBase + static_cast<IOReturn>(kFWResponseDataError):
        return "kIOFireWireResponseBase+kFWResponseDataError";
    case kIOFireWireResponseBase + static_cast<IOReturn>(kFWResponseTypeError):
        return "kIOFireWireResponseBase+kFWResponseTypeError";
    case kIOFireWireResponseBase + static_cast<IOReturn>(kFWResponseAddressError):
        return "kIOFireWireResponseBase+kFWResponseAddressError";
    default:
        return IOReturnName(code);
    }
}
