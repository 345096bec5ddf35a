// The root of all kernel objects: reference counted, with run-time type information.
//
// An object starts with one reference (its creator's). retain adds one, release drops one; the
// last release calls free(), which subclasses override to give back what they hold and then
// pass on to their superclass; OSObject::free deletes the object. Counting is atomic, so any
// thread may retain and release.
#pragma once

#include "platform/kernel/OSMetaClass.h"

#include <atomic>
#include <cstddef>

class OSObject {
public:
    static const OSMetaClass gMetaClass;
    static const OSMetaClass* const metaClass;
    virtual const OSMetaClass* getMetaClass() const;

    virtual bool init();

    void retain() const;
    void release() const;
    int getRetainCount() const;

    // Value equality for the value classes (strings, numbers, data, collections); identity
    // here.
    virtual bool isEqualTo(const OSObject* other) const;

    // True when the object's class or a superclass is called `className`.
    bool metaCast(const char* className) const;

    // Kernel objects start zero-filled, as kernel allocations do: driver classes leave the
    // fields their constructors don't name for init() and rely on them reading 0 until then.
    static void* operator new(std::size_t size);
    static void operator delete(void* object);

protected:
    OSObject();
    // For shared constants that must never be freed: starts with that many references.
    explicit OSObject(int initialReferences);
    virtual ~OSObject();
    virtual void free();

private:
    mutable std::atomic<int> retainCount_{1};
};

// Releases and clears a pointer (null is fine).
#define OSSafeReleaseNULL(inst)                                                                    \
    do {                                                                                           \
        if (inst)                                                                                  \
            (inst)->release();                                                                     \
        (inst) = nullptr;                                                                          \
    } while (false)
#define OSSafeRelease(inst)                                                                        \
    do {                                                                                           \
        if (inst)                                                                                  \
            (inst)->release();                                                                     \
    } while (false)
