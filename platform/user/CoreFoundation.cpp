/*
 * Implements a small set of reference-counted objects over standard C++ containers. Created
 * objects start with one reference, which CFRetain and CFRelease move up and down, and the release
 * that takes it to zero deletes the object. Constant strings and UUIDs come from an interning
 * helper instead and are marked immortal, which takes them out of the counting. A dictionary holds
 * a reference to both key and value until the entry is replaced or the dictionary is destroyed.
 */
#include "platform/user/CoreFoundation.h"

#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{};

namespace {

// Constants are made once per text, under one lock, and never freed.
template <class T, class Init> const T* intern(const char* text, Init init) {
    // These statics belong to one template instantiation, so strings and UUIDs have separate
    // tables and equal texts in the two never collide.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<T>> constants;
    std::lock_guard lock(mutex);
    auto& slot = constants[text];
    if (!slot) {
        // The table owns each object through a pointer, so the address handed out stays the same
        // as constants are added and callers can compare constants by address.
        slot = std::make_unique<T>();
        slot->immortal = true;
        init(*slot, text);
    }
    return slot.get();
}

} // namespace

__CFDictionary::~__CFDictionary() {
    for (auto& [text, entry] : entries) {
        CFRelease(entry.first);
        CFRelease(entry.second);
    }
}

CFTypeRef CFRetain(CFTypeRef object) {
    // Relaxed order is enough here, because the caller must already hold a reference that keeps
    // the object alive.
    if (object != nullptr && !object->immortal)
        const_cast<__CFType*>(object)->references.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void CFRelease(CFTypeRef object) {
    if (object == nullptr || object->immortal)
        return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier writes to the object visible before
    // it is destroyed.
    if (const_cast<__CFType*>(object)->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete object;
}

CFIndex CFGetRetainCount(CFTypeRef object) {
    if (object == nullptr)
        return 0;
    return object->immortal ? std::numeric_limits<CFIndex>::max() : object->references.load();
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding) {
    if (text == nullptr)
        return nullptr;
    auto* string = new __CFString;
    string->value = text;
    return string;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size, CFStringEncoding) {
    // The NUL needs room too: "abc" fits a size of 4 but not of 3. On failure the buffer is left
    // untouched.
    if (string == nullptr || buffer == nullptr || size <= 0 ||
        string->value.size() + 1 > static_cast<size_t>(size))
        return false;
    std::memcpy(buffer, string->value.c_str(), string->value.size() + 1);
    return true;
}

CFStringRef olbin_cf_constant_string(const char* text) {
    return intern<__CFString>(text, [](__CFString& string, const char* t) { string.value = t; });
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
    if (value == nullptr)
        return nullptr;
    auto* number = new __CFNumber;
    switch (type) {
    case kCFNumberSInt8Type:
        number->value = *static_cast<const int8_t*>(value);
        break;
    case kCFNumberSInt16Type:
        number->value = *static_cast<const int16_t*>(value);
        break;
    case kCFNumberSInt32Type:
        number->value = *static_cast<const int32_t*>(value);
        break;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
        number->value = *static_cast<const int64_t*>(value);
        break;
    default:
        delete number;
        return nullptr;
    }
    return number;
}

// The truncated value is written even when the result is false: 300 read as kCFNumberSInt8Type
// stores 44 and returns false.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
    if (number == nullptr || value == nullptr)
        return false;
    const int64_t v = number->value;
    switch (type) {
    case kCFNumberSInt8Type:
        *static_cast<int8_t*>(value) = static_cast<int8_t>(v);
        return v >= INT8_MIN && v <= INT8_MAX;
    case kCFNumberSInt16Type:
        *static_cast<int16_t*>(value) = static_cast<int16_t>(v);
        return v >= INT16_MIN && v <= INT16_MAX;
    case kCFNumberSInt32Type:
        *static_cast<int32_t*>(value) = static_cast<int32_t>(v);
        return v >= INT32_MIN && v <= INT32_MAX;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
        *static_cast<int64_t*>(value) = v;
        return true;
    default:
        return false;
    }
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
    return new __CFDictionary;
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
    const auto* key_string = dynamic_cast<const __CFString*>(static_cast<CFTypeRef>(key));
    if (dictionary == nullptr || key_string == nullptr || value == nullptr)
        return;
    // Both are retained before the old entry is released, since setting the value already stored
    // could otherwise drop its last reference.
    CFRetain(key_string);
    CFRetain(static_cast<CFTypeRef>(value));
    auto& entry = dictionary->entries[key_string->value];
    // A new key gets an entry of two null pointers, which CFRelease ignores.
    CFRelease(entry.first);
    CFRelease(entry.second);
    entry = {key_string, static_cast<CFTypeRef>(value)};
}

// The result is borrowed: no reference is added, so a caller that keeps it beyond the entry's life
// must retain it.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
    const auto* key_string = dynamic_cast<const __CFString*>(static_cast<CFTypeRef>(key));
    if (dictionary == nullptr || key_string == nullptr)
        return nullptr;
    auto found = dictionary->entries.find(key_string->value);
    return found == dictionary->entries.end() ? nullptr : found->second.second;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
    return dictionary == nullptr ? 0 : static_cast<CFIndex>(dictionary->entries.size());
}

CFUUIDRef olbin_cf_uuid_constant(const char* name) {
    return intern<__CFUUID>(name, [](__CFUUID& uuid, const char* n) { uuid.name = n; });
}
