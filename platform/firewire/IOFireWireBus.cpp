/*
 * Defines the runtime class data for the abstract bus interface.
 */
#include "platform/firewire/IOFireWireBus.h"

OSDefineMetaClassAndAbstractStructors(IOFireWireBus, IOService)
