// A registered service notification (IOService::addMatchingNotification). remove() ends it
// and drops the registration's reference; the handler is not called after remove returns.
#pragma once

#include "platform/kernel/OSObject.h"

class IONotifier : public OSObject {
    OSDeclareAbstractStructors(IONotifier)

public:
    virtual void remove() = 0;
    // Returns whether it was enabled.
    virtual bool disable() = 0;
    virtual void enable(bool was) = 0;
};
