/*
 * Keeps each number cut to its width, so arithmetic wraps modulo two to that width.
 */
#include "platform/kernel/OSNumber.h"

OSDefineMetaClassAndStructors(OSNumber, OSObject)

    namespace {

    uint64_t mask_for(unsigned int bits) {
        // Shifting by 64 would be undefined, so full width has its own case; 4 bits give 15.
        return bits >= 64 ? ~0ull : (1ull << bits) - 1;
    }

} // namespace

OSNumber* OSNumber::withNumber(unsigned long long value, unsigned int numberOfBits) {
    auto* number = new OSNumber;
    if (!number->init(value, numberOfBits)) {
        number->release();
        return nullptr;
    }
    return number;
}

bool OSNumber::init(unsigned long long value, unsigned int numberOfBits) {
    if (numberOfBits == 0 || numberOfBits > 64 || !OSObject::init())
        return false;
    bits_ = numberOfBits;
    value_ = value & mask_for(bits_);
    return true;
}

void OSNumber::setValue(unsigned long long value) {
    value_ = value & mask_for(bits_);
}

void OSNumber::addValue(long long delta) {
    // A negative delta wraps through unsigned arithmetic: at 8 bits, 5 plus -10 gives 251.
    value_ = (value_ + static_cast<uint64_t>(delta)) & mask_for(bits_);
}

bool OSNumber::isEqualTo(const OSNumber* other) const {
    // Width is not compared, so an 8-bit 5 equals a 32-bit 5.
    return other && value_ == other->value_;
}

bool OSNumber::isEqualTo(const OSObject* other) const {
    return isEqualTo(dynamic_cast<const OSNumber*>(other));
}
