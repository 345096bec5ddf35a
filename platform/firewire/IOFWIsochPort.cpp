/*
 * Defines the runtime class data for the abstract base of isochronous ports.
 */
#include "platform/firewire/IOFWIsochPort.h"

OSDefineMetaClassAndAbstractStructors(IOFWIsochPort, OSObject)
