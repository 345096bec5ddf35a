/*
 * Walks a private vector of retained objects with a single position, so changes to the source
 * collection do not affect the walk.
 */
#include "platform/kernel/OSCollectionIterator.h"

#include "platform/kernel/OSCollection.h"

OSDefineMetaClassAndStructors(OSCollectionIterator, OSIterator)

    OSCollectionIterator* OSCollectionIterator::withCollection(const OSCollection* collection) {
    if (!collection)
        return nullptr;
    auto* iterator = new OSCollectionIterator;
    // No retain here: copyIterationSnapshot() has already taken the references that free() gives
    // back.
    iterator->objects_ = collection->copyIterationSnapshot();
    return iterator;
}

OSCollectionIterator* OSCollectionIterator::withObjects(const std::vector<OSObject*>& objects) {
    auto* iterator = new OSCollectionIterator;
    iterator->objects_ = objects;
    // The caller keeps its own references, so the iterator takes one more on each object.
    for (OSObject* object : iterator->objects_)
        object->retain();
    return iterator;
}

OSObject* OSCollectionIterator::getNextObject() {
    // At the end the position stays put, so further calls return null until reset().
    return next_ < objects_.size() ? objects_[next_++] : nullptr;
}

void OSCollectionIterator::reset() {
    next_ = 0;
}

void OSCollectionIterator::free() {
    for (OSObject* object : objects_)
        object->release();
    objects_.clear();
    OSIterator::free();
}
