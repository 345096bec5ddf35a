/*
 * Implements a growable byte buffer whose factories and appends copy the caller's bytes. A null
 * pointer is accepted wherever the length is 0, which lets empty buffers pass through the same
 * paths.
 */
#include "platform/kernel/OSData.h"

#include <cstring>

OSDefineMetaClassAndStructors(OSData, OSObject)

    OSData* OSData::withBytes(const void* bytes, unsigned int numBytes) {
    if (!bytes && numBytes != 0)
        return nullptr;
    auto* data = new OSData;
    data->appendBytes(bytes, numBytes);
    return data;
}

OSData* OSData::withCapacity(unsigned int capacity) {
    auto* data = new OSData;
    data->bytes_.reserve(capacity);
    return data;
}

OSData* OSData::withData(const OSData* other) {
    if (!other)
        return nullptr;
    // An empty source yields null and length 0, which withBytes() accepts and turns into an empty
    // copy.
    return withBytes(other->getBytesNoCopy(), other->getLength());
}

const void* OSData::getBytesNoCopy(unsigned int start, unsigned int numBytes) const {
    // Testing `start` first keeps the subtraction from wrapping. With 8 bytes and start 6, a
    // length of 2 passes and 3 gives null; a length of 0 gives null at any start.
    if (numBytes == 0 || start > bytes_.size() || numBytes > bytes_.size() - start)
        return nullptr;
    return bytes_.data() + start;
}

bool OSData::appendBytes(const void* bytes, unsigned int numBytes) {
    if (numBytes == 0)
        return true;
    if (!bytes)
        return false;
    auto* first = static_cast<const unsigned char*>(bytes);
    bytes_.insert(bytes_.end(), first, first + numBytes);
    return true;
}

bool OSData::appendBytes(const OSData* other) {
    return other && appendBytes(other->getBytesNoCopy(), other->getLength());
}

bool OSData::isEqualTo(const void* bytes, unsigned int numBytes) const {
    if (numBytes != bytes_.size())
        return false;
    return numBytes == 0 || (bytes && std::memcmp(bytes, bytes_.data(), numBytes) == 0);
}

bool OSData::isEqualTo(const OSData* other) const {
    return other && bytes_ == other->bytes_;
}

bool OSData::isEqualTo(const OSObject* other) const {
    // The cast gives null for an object of another class, which the overload reports as unequal.
    return isEqualTo(dynamic_cast<const OSData*>(other));
}
