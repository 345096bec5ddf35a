// The provider of drivers that need no hardware (IOProviderClass "IOResources"): a client of
// the registry root, registered at machine start, whose properties are the published
// resources ("IOKit" from the start).
#pragma once

#include "platform/kernel/IOService.h"

class IOResources : public IOService {
    OSDeclareDefaultStructors(IOResources)

public:
    bool init(OSDictionary* dictionary = nullptr) override;
    IOWorkLoop* getWorkLoop() const override { return nullptr; }
};
