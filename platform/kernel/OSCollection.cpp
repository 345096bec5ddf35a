/*
 * Defines the metaclasses of two abstract bases, which have no factory.
 */
#include "platform/kernel/OSCollection.h"

#include "platform/kernel/OSIterator.h"

OSDefineMetaClassAndAbstractStructors(OSCollection, OSObject)
    OSDefineMetaClassAndAbstractStructors(OSIterator, OSObject)
