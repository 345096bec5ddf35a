// An entry of the registry: a property table, a name, and links to parents and children in
// the service plane (children in attach order). IOService builds the service tree on it.
//
// Simulated threads and inline events of the entry's machine. Pointers returned by the get
// calls are not retained: they stay valid until the entry changes or the caller blocks; use
// copyProperty to keep a value across a scheduling point.
#pragma once

#include "platform/kernel/IOTypes.h"
#include "platform/kernel/OSObject.h"

#include <cstdint>
#include <string>
#include <vector>

class OSDictionary;
class OSIterator;
class OSString;

class IORegistryEntry : public OSObject {
    OSDeclareDefaultStructors(IORegistryEntry)

public:
    // Takes `dictionary` as the property table (retained); null gives an empty table.
    virtual bool init(OSDictionary* dictionary = nullptr);

    OSObject* getProperty(const char* aKey) const;
    OSObject* getProperty(const OSString* aKey) const;
    // Retained for the caller, or null.
    OSObject* copyProperty(const char* aKey) const;

    // False for a null key or value.
    virtual bool setProperty(const char* aKey, OSObject* anObject);
    bool setProperty(const char* aKey, const char* aString);
    bool setProperty(const char* aKey, bool aBoolean);
    bool setProperty(const char* aKey, unsigned long long aValue, unsigned int aNumberOfBits);
    bool setProperty(const char* aKey, void* bytes, unsigned int length);
    virtual void removeProperty(const char* aKey);

    // The table itself (not retained) and a retained shallow copy.
    OSDictionary* dictionaryWithProperties() const;

    // The name: set with setName, else the class name.
    virtual const char* getName(const IORegistryPlane* plane = nullptr) const;
    virtual void setName(const char* name, const IORegistryPlane* plane = nullptr);

    // Service-plane links. The first parent / first child, or null.
    IORegistryEntry* getParentEntry(const IORegistryPlane* plane) const;
    IORegistryEntry* getChildEntry(const IORegistryPlane* plane) const;
    // Retained iterators over a snapshot of the children (attach order) / parents.
    OSIterator* getChildIterator(const IORegistryPlane* plane) const;
    OSIterator* getParentIterator(const IORegistryPlane* plane) const;
    unsigned int getChildCount() const { return static_cast<unsigned int>(children_.size()); }

    // Unique within the machine (0 when created outside any machine).
    uint64_t getRegistryEntryID() const { return registryID_; }

    // Links this entry under `parent` (appended to its children); both are retained by the
    // link. False when already linked there or either is null.
    bool attachToParent(IORegistryEntry* parent, const IORegistryPlane* plane);
    void detachFromParent(IORegistryEntry* parent, const IORegistryPlane* plane);
    bool isParent(const IORegistryEntry* parent) const;

protected:
    void free() override;

    const std::vector<IORegistryEntry*>& parentEntries() const { return parents_; }
    const std::vector<IORegistryEntry*>& childEntries() const { return children_; }

private:
    OSDictionary* properties_ = nullptr;
    std::string name_;
    std::vector<IORegistryEntry*> parents_;
    std::vector<IORegistryEntry*> children_;
    uint64_t registryID_ = 0;
};
