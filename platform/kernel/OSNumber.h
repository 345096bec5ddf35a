// An unsigned integer of 8 to 64 bits (property values). Values are kept masked to the width.
#pragma once

#include "platform/kernel/OSObject.h"

#include <cstdint>

class OSNumber : public OSObject {
    OSDeclareDefaultStructors(OSNumber)

public:
    // Null for a width of 0 or more than 64 bits.
    static OSNumber* withNumber(unsigned long long value, unsigned int numberOfBits);

    virtual bool init(unsigned long long value, unsigned int numberOfBits);

    unsigned int numberOfBits() const { return bits_; }
    unsigned int numberOfBytes() const { return (bits_ + 7) / 8; }
    uint8_t unsigned8BitValue() const { return static_cast<uint8_t>(value_); }
    uint32_t unsigned32BitValue() const { return static_cast<uint32_t>(value_); }
    uint64_t unsigned64BitValue() const { return value_; }

    void setValue(unsigned long long value);
    void addValue(long long delta);

    bool isEqualTo(const OSNumber* other) const;
    bool isEqualTo(const OSObject* other) const override;

private:
    using OSObject::init;
    uint64_t value_ = 0;
    unsigned int bits_ = 64;
};
