// The two boolean values. They are shared constants: retain and release never free them.
#pragma once

#include "platform/kernel/OSObject.h"

class OSBoolean : public OSObject {
    OSDeclareDefaultStructors(OSBoolean)

public:
    // kOSBooleanTrue or kOSBooleanFalse (not retained; they are never freed).
    static OSBoolean* withBoolean(bool value);

    bool getValue() const { return value_; }
    bool isFalse() const { return !value_; }

    bool isEqualTo(const OSObject* other) const override;

    // Builds one of the two shared constants; nothing else creates booleans.
    explicit OSBoolean(bool value);

private:
    bool value_;
};

extern OSBoolean* const kOSBooleanTrue;
extern OSBoolean* const kOSBooleanFalse;
