// A byte buffer (binary property values).
#pragma once

#include "platform/kernel/OSObject.h"

#include <vector>

class OSData : public OSObject {
    OSDeclareDefaultStructors(OSData)

public:
    // A copy of `numBytes` bytes; null when `bytes` is null and `numBytes` is not 0.
    static OSData* withBytes(const void* bytes, unsigned int numBytes);
    static OSData* withCapacity(unsigned int capacity);
    static OSData* withData(const OSData* other);

    unsigned int getLength() const { return static_cast<unsigned int>(bytes_.size()); }
    // Null when empty.
    const void* getBytesNoCopy() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    // Null when the range does not lie within the data.
    const void* getBytesNoCopy(unsigned int start, unsigned int numBytes) const;

    bool appendBytes(const void* bytes, unsigned int numBytes);
    bool appendBytes(const OSData* other);

    bool isEqualTo(const void* bytes, unsigned int numBytes) const;
    bool isEqualTo(const OSData* other) const;
    bool isEqualTo(const OSObject* other) const override;

private:
    std::vector<unsigned char> bytes_;
};
