/*
 * Holds one reference to each member in a vector that is searched from the front. Adding, removing
 * and containsObject go by identity, while member and isEqualTo compare by value.
 */
#include "platform/kernel/OSSet.h"

#include <algorithm>

OSDefineMetaClassAndStructors(OSSet, OSCollection)

    OSSet* OSSet::withCapacity(unsigned int capacity) {
    auto* set = new OSSet;
    set->objects_.reserve(capacity);
    return set;
}

bool OSSet::setObject(const OSObject* anObject) {
    if (!anObject)
        return false;
    // A second add takes no further reference, so one removeObject is enough to undo both.
    if (containsObject(anObject))
        return true;
    anObject->retain();
    objects_.push_back(const_cast<OSObject*>(anObject));
    return true;
}

void OSSet::removeObject(const OSObject* anObject) {
    auto it = std::find(objects_.begin(), objects_.end(), anObject);
    if (it == objects_.end())
        return;
    OSObject* old = *it;
    objects_.erase(it);
    // Released last, because this may free the object and run code that looks at the set again.
    old->release();
}

bool OSSet::containsObject(const OSObject* anObject) const {
    return anObject && std::find(objects_.begin(), objects_.end(), anObject) != objects_.end();
}

bool OSSet::member(const OSObject* anObject) const {
    if (!anObject)
        return false;
    return std::any_of(objects_.begin(), objects_.end(),
                       [&](OSObject* object) { return object->isEqualTo(anObject); });
}

OSObject* OSSet::getAnyObject() const {
    return objects_.empty() ? nullptr : objects_.front();
}

void OSSet::flushCollection() {
    std::vector<OSObject*> old;
    // The set is already empty when the releases start, so code they run cannot disturb the loop.
    old.swap(objects_);
    for (OSObject* object : old)
        object->release();
}

bool OSSet::isEqualTo(const OSObject* other) const {
    auto* set = dynamic_cast<const OSSet*>(other);
    if (!set || set->getCount() != getCount())
        return false;
    return std::all_of(objects_.begin(), objects_.end(),
                       [&](OSObject* object) { return set->member(object); });
}

// Each object gets an extra reference, which the caller must release after use.
std::vector<OSObject*> OSSet::copyIterationSnapshot() const {
    for (OSObject* object : objects_)
        object->retain();
    return objects_;
}

void OSSet::free() {
    flushCollection();
    OSCollection::free();
}
