/*
 * Implements counted lifetime and the default class queries. A new object is zeroed, constructed
 * with one reference, and then shared through retain and release until the count reaches zero and
 * the virtual free deletes it.
 */
#include "platform/kernel/OSObject.h"

#include "platform/kernel/KernelAssert.h"

#include <cstring>

// OSObject is the root: its metaclass has no superclass and it is never created by name.
const OSMetaClass OSObject::gMetaClass("OSObject", nullptr, nullptr);
const OSMetaClass* const OSObject::metaClass = &OSObject::gMetaClass;

const OSMetaClass* OSObject::getMetaClass() const {
    return &gMetaClass;
}

OSObject::OSObject() = default;

OSObject::OSObject(int initialReferences) : retainCount_(initialReferences) {}

OSObject::~OSObject() = default;

bool OSObject::init() {
    return true;
}

void OSObject::retain() const {
    // Relaxed order is enough, as the caller must already hold a reference that keeps the object
    // alive.
    int before = retainCount_.fetch_add(1, std::memory_order_relaxed);
    OLBIN_KERNEL_CHECK(before > 0, "OSObject::retain of a freed object");
}

void OSObject::release() const {
    // The ordering makes writes done under other references visible to the thread that frees. Only
    // the step from 1 to 0 calls free.
    int before = retainCount_.fetch_sub(1, std::memory_order_acq_rel);
    OLBIN_KERNEL_CHECK(before > 0, "OSObject::release of a freed object");
    if (before == 1)
        const_cast<OSObject*>(this)->free();
}

int OSObject::getRetainCount() const {
    return retainCount_.load(std::memory_order_relaxed);
}

bool OSObject::isEqualTo(const OSObject* other) const {
    return this == other;
}

bool OSObject::metaCast(const char* className) const {
    return getMetaClass()->isKindOf(className);
}

void OSObject::free() {
    delete this;
}

void* OSObject::operator new(std::size_t size) {
    void* object = ::operator new(size);
    // Constructors run after this, so their initialisers replace the zeros.
    std::memset(object, 0, size);
    return object;
}

void OSObject::operator delete(void* object) {
    ::operator delete(object);
}
