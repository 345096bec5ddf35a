// A collection of objects by string key, kept in insertion order (property tables,
// personalities, matching dictionaries).
#pragma once

#include "platform/kernel/OSCollection.h"

#include <utility>
#include <vector>

class OSString;

class OSDictionary : public OSCollection {
    OSDeclareDefaultStructors(OSDictionary)

public:
    static OSDictionary* withCapacity(unsigned int capacity);
    // A shallow copy (the values are shared, retained); null for a null dictionary.
    static OSDictionary* withDictionary(const OSDictionary* dict, unsigned int capacity = 0);

    unsigned int getCount() const override { return static_cast<unsigned int>(entries_.size()); }

    // Sets or replaces; false for a null key or object.
    bool setObject(const char* aKey, const OSObject* anObject);
    bool setObject(const OSString* aKey, const OSObject* anObject);
    // Null when absent.
    OSObject* getObject(const char* aKey) const;
    OSObject* getObject(const OSString* aKey) const;
    void removeObject(const char* aKey);
    void removeObject(const OSString* aKey);
    // Copies every entry of `other` into this one, replacing equal keys.
    bool merge(const OSDictionary* other);
    void flushCollection();

    // The key at `index` in insertion order, or null.
    const OSString* getKey(unsigned int index) const;

    bool isEqualTo(const OSDictionary* other) const;
    bool isEqualTo(const OSObject* other) const override;
    std::vector<OSObject*> copyIterationSnapshot() const override;

protected:
    void free() override;

private:
    long find(const char* key) const;
    std::vector<std::pair<OSString*, OSObject*>> entries_;
};
