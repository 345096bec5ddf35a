// Iterates a snapshot of a collection taken when the iterator is made (dictionaries: their
// keys as OSString), so the collection may change meanwhile. Also the iterator the registry
// hands out for clients and providers.
#pragma once

#include "platform/kernel/OSIterator.h"

#include <vector>

class OSCollection;

class OSCollectionIterator : public OSIterator {
    OSDeclareDefaultStructors(OSCollectionIterator)

public:
    // Null for a null collection.
    static OSCollectionIterator* withCollection(const OSCollection* collection);
    // An iterator over `objects` (retained by the iterator).
    static OSCollectionIterator* withObjects(const std::vector<OSObject*>& objects);

    OSObject* getNextObject() override;
    void reset() override;

protected:
    void free() override;

private:
    std::vector<OSObject*> objects_; // retained
    size_t next_ = 0;
};
