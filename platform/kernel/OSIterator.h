// Walks a sequence of objects. The objects returned are not retained for the caller; they
// stay valid while the iterator lives.
#pragma once

#include "platform/kernel/OSObject.h"

class OSIterator : public OSObject {
    OSDeclareAbstractStructors(OSIterator)

public:
    // The next object, or null at the end.
    virtual OSObject* getNextObject() = 0;
    virtual void reset() = 0;
    virtual bool isValid() const { return true; }
};
