/*
 * Builds strings by copying a C string into value_ and compares them by content. The with...
 * functions return a new object whose one reference belongs to the caller.
 */
#include "platform/kernel/OSString.h"

#include <cstring>

OSDefineMetaClassAndStructors(OSString, OSObject)

    OSString* OSString::withCString(const char* cString) {
    if (!cString)
        return nullptr;
    auto* string = new OSString;
    if (!string->initWithCString(cString)) {
        string->release();
        return nullptr;
    }
    return string;
}

OSString* OSString::withString(const OSString* aString) {
    return aString ? withCString(aString->getCStringNoCopy()) : nullptr;
}

bool OSString::initWithCString(const char* cString) {
    if (!cString || !OSObject::init())
        return false;
    value_ = cString;
    return true;
}

bool OSString::isEqualTo(const char* cString) const {
    return cString && value_ == cString;
}

bool OSString::isEqualTo(const OSString* aString) const {
    return aString && value_ == aString->value_;
}

bool OSString::isEqualTo(const OSObject* other) const {
    // The cast gives null for null or another class, which the OSString overload answers with
    // false.
    return isEqualTo(dynamic_cast<const OSString*>(other));
}
