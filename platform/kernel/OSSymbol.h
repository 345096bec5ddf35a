// A string used as a name (notification types, keys). Compared by value on this platform.
#pragma once

#include "platform/kernel/OSString.h"

class OSSymbol : public OSString {
    OSDeclareDefaultStructors(OSSymbol)

public:
    static const OSSymbol* withCString(const char* cString);
};
