#include "platform/kernel/IOResources.h"

OSDefineMetaClassAndStructors(IOResources, IOService)

    bool IOResources::init(OSDictionary* dictionary) {
    if (!IOService::init(dictionary))
        return false;
    setName("IOResources");
    // Drivers that need only the kernel match on this resource.
    setProperty("IOKit", "IOService");
    return true;
}
