// Return codes of the kernel interfaces. The values are this platform's own: success is 0 and
// every other code is a distinct value in one block, so a code read from a log or a socket
// message names exactly one condition. Header-only and free of other kernel headers so the
// user side of the platform can share it.
#pragma once

#include <cstdint>

using IOReturn = int32_t;

// The literal does not fit a signed 32-bit integer, so the cast turns it into the negative value
// with the same bits, -536862720. The codes below add small offsets to it and therefore stay
// negative.
inline constexpr IOReturn kIOReturnErrorBase = static_cast<IOReturn>(0xE0002000u);

// Success lies outside the error block and is the only listed code that is not negative. Compare
// with this constant rather than testing for a positive value.
inline constexpr IOReturn kIOReturnSuccess = 0;
// Offsets start at 1, so the base itself is not a code and IOReturnName does not know it.
inline constexpr IOReturn kIOReturnError = kIOReturnErrorBase + 0x01;
inline constexpr IOReturn kIOReturnBadArgument = kIOReturnErrorBase + 0x02;
inline constexpr IOReturn kIOReturnNoMemory = kIOReturnErrorBase + 0x03;
inline constexpr IOReturn kIOReturnNoDevice = kIOReturnErrorBase + 0x04;
inline constexpr IOReturn kIOReturnNotOpen = kIOReturnErrorBase + 0x05;
inline constexpr IOReturn kIOReturnNotAttached = kIOReturnErrorBase + 0x06;
inline constexpr IOReturn kIOReturnTimeout = kIOReturnErrorBase + 0x07;
inline constexpr IOReturn kIOReturnBusy = kIOReturnErrorBase + 0x08;
inline constexpr IOReturn kIOReturnUnsupported = kIOReturnErrorBase + 0x09;
// The offsets are hexadecimal and consecutive: 0x09 is followed by 0x0A, not 0x10, which comes
// only after 0x0F.
inline constexpr IOReturn kIOReturnNoResources = kIOReturnErrorBase + 0x0A;
inline constexpr IOReturn kIOReturnNoSpace = kIOReturnErrorBase + 0x0B;
inline constexpr IOReturn kIOReturnBadMessageID = kIOReturnErrorBase + 0x0C;
inline constexpr IOReturn kIOReturnExclusiveAccess = kIOReturnErrorBase + 0x0D;
inline constexpr IOReturn kIOReturnNotPermitted = kIOReturnErrorBase + 0x0E;
inline constexpr IOReturn kIOReturnAborted = kIOReturnErrorBase + 0x0F;
inline constexpr IOReturn kIOReturnOffline = kIOReturnErrorBase + 0x10;
// Returned by IOMemoryDescriptor::complete when no prepare is outstanding.
inline constexpr IOReturn kIOReturnNotReady = kIOReturnErrorBase + 0x11;
inline constexpr IOReturn kIOReturnIOError = kIOReturnErrorBase + 0x12;
inline constexpr IOReturn kIOReturnUnderrun = kIOReturnErrorBase + 0x13;
inline constexpr IOReturn kIOReturnOverrun = kIOReturnErrorBase + 0x14;
inline constexpr IOReturn kIOReturnNotFound = kIOReturnErrorBase + 0x15;
inline constexpr IOReturn kIOReturnNotPrivileged = kIOReturnErrorBase + 0x16;
inline constexpr IOReturn kIOReturnNotResponding = kIOReturnErrorBase + 0x17;
inline constexpr IOReturn kIOReturnInternalError = kIOReturnErrorBase + 0x18;
inline constexpr IOReturn kIOReturnInvalid = kIOReturnErrorBase + 0x19;
inline constexpr IOReturn kIOReturnStillOpen = kIOReturnErrorBase + 0x1A;
inline constexpr IOReturn kIOReturnNotReadable = kIOReturnErrorBase + 0x1B;
inline constexpr IOReturn kIOReturnNotWritable = kIOReturnErrorBase + 0x1C;
inline constexpr IOReturn kIOReturnNotAligned = kIOReturnErrorBase + 0x1D;
inline constexpr IOReturn kIOReturnNoBandwidth = kIOReturnErrorBase + 0x1E;
inline constexpr IOReturn kIOReturnMessageTooLarge = kIOReturnErrorBase + 0x1F;
inline constexpr IOReturn kIOReturnCannotLock = kIOReturnErrorBase + 0x20;
inline constexpr IOReturn kIOReturnLockedRead = kIOReturnErrorBase + 0x21;
inline constexpr IOReturn kIOReturnLockedWrite = kIOReturnErrorBase + 0x22;
inline constexpr IOReturn kIOReturnDMAError = kIOReturnErrorBase + 0x23;
inline constexpr IOReturn kIOReturnVMError = kIOReturnErrorBase + 0x24;
inline constexpr IOReturn kIOReturnIPCError = kIOReturnErrorBase + 0x25;
inline constexpr IOReturn kIOReturnPortExists = kIOReturnErrorBase + 0x26;
inline constexpr IOReturn kIOReturnIsoTooOld = kIOReturnErrorBase + 0x27;
inline constexpr IOReturn kIOReturnIsoTooNew = kIOReturnErrorBase + 0x28;
inline constexpr IOReturn kIOReturnNoFrames = kIOReturnErrorBase + 0x29;
inline constexpr IOReturn kIOReturnNoPower = kIOReturnErrorBase + 0x2A;
inline constexpr IOReturn kIOReturnNoCompletion = kIOReturnErrorBase + 0x2B;
inline constexpr IOReturn kIOReturnNoChannels = kIOReturnErrorBase + 0x2C;
inline constexpr IOReturn kIOReturnNoInterrupt = kIOReturnErrorBase + 0x2D;
// The last offset in use, giving 0xE000202E. A further code would take 0x2F and also need a case
// in IOReturnName. Renumbering existing codes would change what a number in an old log means and
// break agreement with a user side built from the earlier values.
inline constexpr IOReturn kIOReturnCannotWire = kIOReturnErrorBase + 0x2E;

// The name of a code ("kIOReturnTimeout"), or "unknown IOReturn" for a value not listed here.
// For logs and test messages.
constexpr const char* IOReturnName(IOReturn code) {
    // Case labels must differ, so two listed codes given the same value would fail to compile
    // here. This is what enforces the rule that each value names one condition. To look up a
    // number from a log, take its distance from the base: -536862712 is base + 8, which selects
    // kIOReturnBusy.
    switch (code) {
    case kIOReturnSuccess:
        // The names are string literals, so the pointer stays valid for the whole run and the
        // caller must not free it.
        return "kIOReturnSuccess";
    case kIOReturnError:
        return "kIOReturnError";
    case kIOReturnBadArgument:
        return "kIOReturnBadArgument";
    case kIOReturnNoMemory:
        return "kIOReturnNoMemory";
    case kIOReturnNoDevice:
        return "kIOReturnNoDevice";
    case kIOReturnNotOpen:
        return "kIOReturnNotOpen";
    case kIOReturnNotAttached:
        return "kIOReturnNotAttached";
    case kIOReturnTimeout:
        return "kIOReturnTimeout";
    case kIOReturnBusy:
        return "kIOReturnBusy";
    case kIOReturnUnsupported:
        return "kIOReturnUnsupported";
    case kIOReturnNoResources:
        return "kIOReturnNoResources";
    case kIOReturnNoSpace:
        return "kIOReturnNoSpace";
    case kIOReturnBadMessageID:
        return "kIOReturnBadMessageID";
    case kIOReturnExclusiveAccess:
        return "kIOReturnExclusiveAccess";
    case kIOReturnNotPermitted:
        return "kIOReturnNotPermitted";
    case kIOReturnAborted:
        return "kIOReturnAborted";
    case kIOReturnOffline:
        return "kIOReturnOffline";
    // Example: an unmatched complete returns base + 0x11, printed in decimal as -536862703, and
    // this case turns it back into its name.
    case kIOReturnNotReady:
        return "kIOReturnNotReady";
    case kIOReturnIOError:
        return "kIOReturnIOError";
    case kIOReturnUnderrun:
        return "kIOReturnUnderrun";
    case kIOReturnOverrun:
        return "kIOReturnOverrun";
    case kIOReturnNotFound:
        return "kIOReturnNotFound";
    case kIOReturnNotPrivileged:
        return "kIOReturnNotPrivileged";
    case kIOReturnNotResponding:
        return "kIOReturnNotResponding";
    case kIOReturnInternalError:
        return "kIOReturnInternalError";
    case kIOReturnInvalid:
        return "kIOReturnInvalid";
    case kIOReturnStillOpen:
        return "kIOReturnStillOpen";
    case kIOReturnNotReadable:
        return "kIOReturnNotReadable";
    case kIOReturnNotWritable:
        return "kIOReturnNotWritable";
    case kIOReturnNotAligned:
        return "kIOReturnNotAligned";
    case kIOReturnNoBandwidth:
        return "kIOReturnNoBandwidth";
    case kIOReturnMessageTooLarge:
        return "kIOReturnMessageTooLarge";
    case kIOReturnCannotLock:
        return "kIOReturnCannotLock";
    case kIOReturnLockedRead:
        return "kIOReturnLockedRead";
    case kIOReturnLockedWrite:
        return "kIOReturnLockedWrite";
    case kIOReturnDMAError:
        return "kIOReturnDMAError";
    case kIOReturnVMError:
        return "kIOReturnVMError";
    case kIOReturnIPCError:
        return "kIOReturnIPCError";
    case kIOReturnPortExists:
        return "kIOReturnPortExists";
    case kIOReturnIsoTooOld:
        return "kIOReturnIsoTooOld";
    case kIOReturnIsoTooNew:
        return "kIOReturnIsoTooNew";
    case kIOReturnNoFrames:
        return "kIOReturnNoFrames";
    case kIOReturnNoPower:
        return "kIOReturnNoPower";
    case kIOReturnNoCompletion:
        return "kIOReturnNoCompletion";
    case kIOReturnNoChannels:
        return "kIOReturnNoChannels";
    case kIOReturnNoInterrupt:
        return "kIOReturnNoInterrupt";
    // The compiler does not compare the text with the constant, so a renamed code needs its string
    // changed by hand as well.
    case kIOReturnCannotWire:
        return "kIOReturnCannotWire";
    // Also reached by the bare base value and by a constant that was added without a case, which
    // compiles but loses its name in logs. Because of this branch the result is never null and can
    // be passed straight to a %s format.
    default:
        return "unknown IOReturn";
    }
}
