/*
 * Defines the class metadata for the abstract notifier; subclasses supply the behaviour.
 */
#include "platform/kernel/IONotifier.h"

OSDefineMetaClassAndAbstractStructors(IONotifier, OSObject)
