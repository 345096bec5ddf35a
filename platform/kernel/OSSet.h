// A collection of distinct objects (by identity), kept in insertion order.
#pragma once

#include "platform/kernel/OSCollection.h"

#include <vector>

class OSSet : public OSCollection {
    OSDeclareDefaultStructors(OSSet)

public:
    static OSSet* withCapacity(unsigned int capacity);

    unsigned int getCount() const override { return static_cast<unsigned int>(objects_.size()); }
    // Adds `anObject` unless it is a member already; false for null. True when it is a member
    // afterwards.
    bool setObject(const OSObject* anObject);
    void removeObject(const OSObject* anObject);
    bool containsObject(const OSObject* anObject) const;
    // True when a member isEqualTo `anObject`.
    bool member(const OSObject* anObject) const;
    // The oldest member, or null.
    OSObject* getAnyObject() const;
    void flushCollection();

    bool isEqualTo(const OSObject* other) const override;
    std::vector<OSObject*> copyIterationSnapshot() const override;

protected:
    void free() override;

private:
    std::vector<OSObject*> objects_;
};
