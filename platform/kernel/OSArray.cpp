/*
 * Implements an ordered array that holds one reference on each member. setObject() and
 * replaceObject() refuse null, so the other methods can dereference members unchecked. Removal,
 * flushing and free() give the references back.
 */
#include "platform/kernel/OSArray.h"

OSDefineMetaClassAndStructors(OSArray, OSCollection)

    OSArray* OSArray::withCapacity(unsigned int capacity) {
    auto* array = new OSArray;
    array->objects_.reserve(capacity);
    return array;
}

OSArray* OSArray::withObjects(const OSObject* objects[], unsigned int count) {
    if (!objects && count != 0)
        return nullptr;
    auto* array = withCapacity(count);
    for (unsigned int i = 0; i < count; ++i) {
        if (!array->setObject(objects[i])) {
            // Drops the only reference to the half-built array, whose free() then releases the
            // members already added.
            array->release();
            return nullptr;
        }
    }
    return array;
}

OSArray* OSArray::withArray(const OSArray* array) {
    if (!array)
        return nullptr;
    auto* copy = withCapacity(array->getCount());
    for (OSObject* object : array->objects_)
        copy->setObject(object);
    return copy;
}

OSObject* OSArray::getObject(unsigned int index) const {
    return index < objects_.size() ? objects_[index] : nullptr;
}

OSObject* OSArray::getLastObject() const {
    return objects_.empty() ? nullptr : objects_.back();
}

bool OSArray::setObject(const OSObject* anObject) {
    return setObject(getCount(), anObject);
}

bool OSArray::setObject(unsigned int index, const OSObject* anObject) {
    // `index` may equal the size, which appends: with two members, 2 is accepted and 3 is refused.
    if (!anObject || index > objects_.size())
        return false;
    anObject->retain();
    objects_.insert(objects_.begin() + index, const_cast<OSObject*>(anObject));
    return true;
}

bool OSArray::replaceObject(unsigned int index, const OSObject* anObject) {
    if (!anObject || index >= objects_.size())
        return false;
    // Retained before the old member is released, in case both are the same object and the array
    // holds its last reference.
    anObject->retain();
    OSObject* old = objects_[index];
    objects_[index] = const_cast<OSObject*>(anObject);
    old->release();
    return true;
}

void OSArray::removeObject(unsigned int index) {
    if (index >= objects_.size())
        return;
    OSObject* old = objects_[index];
    objects_.erase(objects_.begin() + index);
    old->release();
}

void OSArray::flushCollection() {
    std::vector<OSObject*> old;
    // The array is emptied before the first release, so code run by a member's destruction finds
    // no stale pointers in it.
    old.swap(objects_);
    for (OSObject* object : old)
        object->release();
}

// The search starts at `index` itself; a start beyond the end, or a null object, finds nothing.
unsigned int OSArray::getNextIndexOfObject(const OSObject* anObject, unsigned int index) const {
    for (unsigned int i = index; i < objects_.size(); ++i)
        if (objects_[i] == anObject || (anObject && objects_[i]->isEqualTo(anObject)))
            return i;
    return static_cast<unsigned int>(-1);
}

bool OSArray::isEqualTo(const OSObject* other) const {
    auto* array = dynamic_cast<const OSArray*>(other);
    if (!array || array->getCount() != getCount())
        return false;
    for (size_t i = 0; i < objects_.size(); ++i)
        if (!objects_[i]->isEqualTo(array->objects_[i]))
            return false;
    return true;
}

std::vector<OSObject*> OSArray::copyIterationSnapshot() const {
    // The caller gets one reference on each member and must release it, as
    // OSCollectionIterator::free() does.
    for (OSObject* object : objects_)
        object->retain();
    return objects_;
}

void OSArray::free() {
    flushCollection();
    OSCollection::free();
}
