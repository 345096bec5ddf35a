#include "platform/kernel/OSBoolean.h"

// The booleans are shared by every machine of the process; they are immutable and start with
// so many references that no sequence of releases frees them.
OSDefineMetaClassAndAbstractStructors(OSBoolean, OSObject)

    namespace {
    constexpr int kImmortalReferences = 1 << 30;
    OSBoolean gTrue(true);
    OSBoolean gFalse(false);
} // namespace

OSBoolean* const kOSBooleanTrue = &gTrue;
OSBoolean* const kOSBooleanFalse = &gFalse;

OSBoolean::OSBoolean(bool value) : OSObject(kImmortalReferences), value_(value) {}

OSBoolean* OSBoolean::withBoolean(bool value) {
    return value ? kOSBooleanTrue : kOSBooleanFalse;
}

bool OSBoolean::isEqualTo(const OSObject* other) const {
    return other == this;
}
