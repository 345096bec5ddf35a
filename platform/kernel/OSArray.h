// An ordered collection of objects.
#pragma once

#include "platform/kernel/OSCollection.h"

#include <vector>

class OSArray : public OSCollection {
    OSDeclareDefaultStructors(OSArray)

public:
    static OSArray* withCapacity(unsigned int capacity);
    static OSArray* withObjects(const OSObject* objects[], unsigned int count);
    static OSArray* withArray(const OSArray* array);

    unsigned int getCount() const override { return static_cast<unsigned int>(objects_.size()); }
    // Null beyond the end.
    OSObject* getObject(unsigned int index) const;
    OSObject* getLastObject() const;

    // Appends; false for null.
    bool setObject(const OSObject* anObject);
    // Inserts before `index` (at most getCount()); false for null or a bad index.
    bool setObject(unsigned int index, const OSObject* anObject);
    bool replaceObject(unsigned int index, const OSObject* anObject);
    void removeObject(unsigned int index);
    void flushCollection();
    // The index of the first member equal to `anObject` (isEqualTo), or -1u.
    unsigned int getNextIndexOfObject(const OSObject* anObject, unsigned int index) const;

    bool isEqualTo(const OSObject* other) const override;
    std::vector<OSObject*> copyIterationSnapshot() const override;

protected:
    void free() override;

private:
    std::vector<OSObject*> objects_;
};
