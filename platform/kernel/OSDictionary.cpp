/*
 * Keeps key and value pairs in a vector, so lookups scan from the front and iteration follows
 * insertion order. The OSString forms hand their characters to the C string forms, which locate
 * entries with find(). Each entry owns one reference on its key and one on its value.
 */
#include "platform/kernel/OSDictionary.h"

#include "platform/kernel/OSString.h"

#include <cstring>

OSDefineMetaClassAndStructors(OSDictionary, OSCollection)

    OSDictionary* OSDictionary::withCapacity(unsigned int capacity) {
    auto* dict = new OSDictionary;
    dict->entries_.reserve(capacity);
    return dict;
}

OSDictionary* OSDictionary::withDictionary(const OSDictionary* dict, unsigned int capacity) {
    if (!dict)
        return nullptr;
    // Reserves the larger of the two: a request of 2 for a dictionary of 5 entries reserves 5.
    auto* copy = withCapacity(capacity > dict->getCount() ? capacity : dict->getCount());
    copy->merge(dict);
    return copy;
}

long OSDictionary::find(const char* key) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first->isEqualTo(key))
            return static_cast<long>(i);
    return -1;
}

bool OSDictionary::setObject(const char* aKey, const OSObject* anObject) {
    if (!aKey || !anObject)
        return false;
    anObject->retain();
    long index = find(aKey);
    if (index >= 0) {
        OSObject* old = entries_[index].second;
        // Replacing keeps the entry's position and its key object. The new value was retained
        // above, so storing the same value again cannot free it.
        entries_[index].second = const_cast<OSObject*>(anObject);
        old->release();
        return true;
    }
    // The entry keeps the reference that withCString() returns, which is why the key is not
    // retained here but is released on removal.
    entries_.emplace_back(OSString::withCString(aKey), const_cast<OSObject*>(anObject));
    return true;
}

bool OSDictionary::setObject(const OSString* aKey, const OSObject* anObject) {
    return aKey && setObject(aKey->getCStringNoCopy(), anObject);
}

OSObject* OSDictionary::getObject(const char* aKey) const {
    if (!aKey)
        return nullptr;
    long index = find(aKey);
    return index >= 0 ? entries_[index].second : nullptr;
}

OSObject* OSDictionary::getObject(const OSString* aKey) const {
    return aKey ? getObject(aKey->getCStringNoCopy()) : nullptr;
}

void OSDictionary::removeObject(const char* aKey) {
    if (!aKey)
        return;
    long index = find(aKey);
    if (index < 0)
        return;
    // Copies both pointers out, because erase() destroys the pair that holds them.
    auto [key, value] = entries_[index];
    entries_.erase(entries_.begin() + index);
    key->release();
    value->release();
}

void OSDictionary::removeObject(const OSString* aKey) {
    if (aKey)
        removeObject(aKey->getCStringNoCopy());
}

bool OSDictionary::merge(const OSDictionary* other) {
    if (!other)
        return false;
    // Merging {b:3, c:4} into {a:1, b:2} gives a:1, b:3, c:4: replaced keys stay in place and new
    // ones go to the end.
    for (const auto& [key, value] : other->entries_)
        setObject(key->getCStringNoCopy(), value);
    return true;
}

void OSDictionary::flushCollection() {
    std::vector<std::pair<OSString*, OSObject*>> old;
    old.swap(entries_);
    for (auto& [key, value] : old) {
        key->release();
        value->release();
    }
}

const OSString* OSDictionary::getKey(unsigned int index) const {
    return index < entries_.size() ? entries_[index].first : nullptr;
}

bool OSDictionary::isEqualTo(const OSDictionary* other) const {
    if (!other || other->getCount() != getCount())
        return false;
    // Order does not matter. Keys are unique and the counts are equal, so finding each of our keys
    // in `other` is enough.
    for (const auto& [key, value] : entries_) {
        OSObject* theirs = other->getObject(key);
        if (!theirs || !value->isEqualTo(theirs))
            return false;
    }
    return true;
}

bool OSDictionary::isEqualTo(const OSObject* other) const {
    return isEqualTo(dynamic_cast<const OSDictionary*>(other));
}

std::vector<OSObject*> OSDictionary::copyIterationSnapshot() const {
    std::vector<OSObject*> keys;
    keys.reserve(entries_.size());
    // Only the keys are retained and returned; a caller looks up the values itself.
    for (const auto& entry : entries_) {
        entry.first->retain();
        keys.push_back(entry.first);
    }
    return keys;
}

void OSDictionary::free() {
    flushCollection();
    OSCollection::free();
}
