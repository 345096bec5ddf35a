// Base of the collections (OSArray, OSSet, OSDictionary). Collections retain what they hold
// and release it when it is removed or the collection is freed. They belong to the simulated
// threads and inline events of one machine (no lock of their own).
#pragma once

#include "platform/kernel/OSObject.h"

#include <vector>

class OSCollection : public OSObject {
    OSDeclareAbstractStructors(OSCollection)

public:
    virtual unsigned int getCount() const = 0;

    // The members an iterator walks (dictionaries: their keys), retained for the caller, in
    // the collection's order.
    virtual std::vector<OSObject*> copyIterationSnapshot() const = 0;
};
