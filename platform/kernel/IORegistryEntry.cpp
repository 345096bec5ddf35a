/*
 * Keeps an entry's properties, name and tree links. The typed setProperty overloads wrap their
 * value in an object and pass it to the object overload, which writes the table. Links are stored
 * on both sides, in the child's parents_ and the parent's children_, so attachToParent and
 * detachFromParent must change the two lists together. The plane argument is ignored throughout,
 * as there is a single set of links.
 */
#include "platform/kernel/IORegistryEntry.h"

#include "platform/kernel/Machine.h"
#include "platform/kernel/OSBoolean.h"
#include "platform/kernel/OSCollectionIterator.h"
#include "platform/kernel/OSData.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSNumber.h"
#include "platform/kernel/OSString.h"

#include <algorithm>

OSDefineMetaClassAndStructors(IORegistryEntry, OSObject)

    bool IORegistryEntry::init(OSDictionary* dictionary) {
    if (!OSObject::init())
        return false;
    if (properties_)
        properties_->release();
    if (dictionary) {
        dictionary->retain();
        properties_ = dictionary;
    } else {
        properties_ = OSDictionary::withCapacity(4);
    }
    // An entry initialised again keeps the ID it already has; without a current machine it stays 0
    // and a later init may assign one.
    if (registryID_ == 0) {
        if (olbin::kernel::Machine* machine = olbin::kernel::Machine::current())
            registryID_ = machine->next_registry_id();
    }
    return true;
}

OSObject* IORegistryEntry::getProperty(const char* aKey) const {
    return properties_ ? properties_->getObject(aKey) : nullptr;
}

OSObject* IORegistryEntry::getProperty(const OSString* aKey) const {
    return properties_ ? properties_->getObject(aKey) : nullptr;
}

// The retain makes the value outlast its removal from the table; the caller must release it.
OSObject* IORegistryEntry::copyProperty(const char* aKey) const {
    OSObject* value = getProperty(aKey);
    if (value)
        value->retain();
    return value;
}

// Creates the table on demand, so it also works before init. The other overloads end here, and
// since this one is virtual, an override sees their values too.
bool IORegistryEntry::setProperty(const char* aKey, OSObject* anObject) {
    if (!properties_)
        properties_ = OSDictionary::withCapacity(4);
    return properties_->setObject(aKey, anObject);
}

bool IORegistryEntry::setProperty(const char* aKey, const char* aString) {
    OSString* value = OSString::withCString(aString);
    if (!value)
        return false;
    bool done = setProperty(aKey, value);
    // Drops the reference from creating the value, whether or not the table accepted it.
    value->release();
    return done;
}

bool IORegistryEntry::setProperty(const char* aKey, bool aBoolean) {
    return setProperty(aKey, OSBoolean::withBoolean(aBoolean));
}

bool IORegistryEntry::setProperty(const char* aKey, unsigned long long aValue,
                                  unsigned int aNumberOfBits) {
    OSNumber* value = OSNumber::withNumber(aValue, aNumberOfBits);
    if (!value)
        return false;
    bool done = setProperty(aKey, value);
    value->release();
    return done;
}

bool IORegistryEntry::setProperty(const char* aKey, void* bytes, unsigned int length) {
    OSData* value = OSData::withBytes(bytes, length);
    if (!value)
        return false;
    bool done = setProperty(aKey, value);
    value->release();
    return done;
}

void IORegistryEntry::removeProperty(const char* aKey) {
    if (properties_)
        properties_->removeObject(aKey);
}

// The caller gets a dictionary of its own to release; changing it adds or removes nothing in the
// entry's table.
OSDictionary* IORegistryEntry::dictionaryWithProperties() const {
    return properties_ ? OSDictionary::withDictionary(properties_) : OSDictionary::withCapacity(0);
}

// The pointer may refer to name_'s own buffer, so it must not be used after setName.
const char* IORegistryEntry::getName(const IORegistryPlane*) const {
    return name_.empty() ? getMetaClass()->getClassName() : name_.c_str();
}

void IORegistryEntry::setName(const char* name, const IORegistryPlane*) {
    // Null is stored as an empty name, which makes getName fall back to the class name.
    name_ = name ? name : "";
}

IORegistryEntry* IORegistryEntry::getParentEntry(const IORegistryPlane*) const {
    return parents_.empty() ? nullptr : parents_.front();
}

IORegistryEntry* IORegistryEntry::getChildEntry(const IORegistryPlane*) const {
    return children_.empty() ? nullptr : children_.front();
}

OSIterator* IORegistryEntry::getChildIterator(const IORegistryPlane*) const {
    // The iterator receives a copy of the list, so attaching or detaching during the walk does not
    // disturb the vector being walked.
    return OSCollectionIterator::withObjects(
        std::vector<OSObject*>(children_.begin(), children_.end()));
}

OSIterator* IORegistryEntry::getParentIterator(const IORegistryPlane*) const {
    return OSCollectionIterator::withObjects(
        std::vector<OSObject*>(parents_.begin(), parents_.end()));
}

bool IORegistryEntry::isParent(const IORegistryEntry* parent) const {
    return std::find(parents_.begin(), parents_.end(), parent) != parents_.end();
}

bool IORegistryEntry::attachToParent(IORegistryEntry* parent, const IORegistryPlane*) {
    // Refusing an existing parent keeps each link unique, so detachFromParent needs to erase just
    // one element from each list.
    if (!parent || parent == this || isParent(parent))
        return false;
    // The link holds a reference on both ends: the parent keeps its child and the child its
    // parent until they are detached.
    retain();
    parent->retain();
    parents_.push_back(parent);
    parent->children_.push_back(this);
    return true;
}

void IORegistryEntry::detachFromParent(IORegistryEntry* parent, const IORegistryPlane*) {
    if (!parent || !isParent(parent))
        return;
    parents_.erase(std::find(parents_.begin(), parents_.end(), parent));
    auto& siblings = parent->children_;
    // The search succeeds because attachToParent filled both lists; erasing the end iterator would
    // be undefined.
    siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    // The releases come last: either may free its object, `siblings` lies inside the parent, and
    // no member of this entry may be touched after its own release.
    parent->release();
    release();
}

// Only the property table needs releasing here. Each link holds a reference to this entry, so the
// count cannot run out while it is still attached.
void IORegistryEntry::free() {
    if (properties_) {
        properties_->release();
        properties_ = nullptr;
    }
    OSObject::free();
}
