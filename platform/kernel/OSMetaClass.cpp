/*
 * Answers class questions by name: kinship by following superclass pointers, lookup and creation
 * through the class registry of the calling thread's current machine.
 */
#include "platform/kernel/OSMetaClass.h"

#include "platform/kernel/Machine.h"

#include <cstring>

OSMetaClass::OSMetaClass(const char* className, const OSMetaClass* superClass, AllocFunction alloc)
    : className_(className), superClass_(superClass), alloc_(alloc) {}

bool OSMetaClass::isKindOf(const char* className) const {
    if (!className)
        return false;
    // The walk starts at this class, so a class is a kind of itself, and ends at a null
    // superclass. Names are compared by their characters, not by address.
    for (const OSMetaClass* meta = this; meta; meta = meta->superClass_)
        if (std::strcmp(meta->className_, className) == 0)
            return true;
    return false;
}

const OSMetaClass* OSMetaClass::getMetaClassWithName(const char* name) {
    olbin::kernel::Machine* machine = olbin::kernel::Machine::current();
    if (!machine || !name)
        return nullptr;
    return machine->classes().find(name);
}

OSObject* OSMetaClass::allocClassWithName(const char* name) {
    olbin::kernel::Machine* machine = olbin::kernel::Machine::current();
    if (!machine || !name)
        return nullptr;
    return machine->classes().alloc(name);
}
