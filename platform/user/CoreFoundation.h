// The few Core Foundation types the user-side code builds matching dictionaries and run-loop
// objects with: reference-counted objects (CFRetain / CFRelease), strings (CFSTR constants
// live for the whole process), 64-bit numbers, mutable dictionaries keyed by strings, and
// UUID constants naming plug-in types. Any thread; an object is shared between threads only
// through its reference count.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

struct __CFType {
    virtual ~__CFType() = default;
    std::atomic<int> references{1};
    bool immortal = false; // CFSTR constants and UUID constants: CFRelease leaves them alone
};
using CFTypeRef = const __CFType*;
using CFIndex = long;
using Boolean = bool;
using CFAllocatorRef = const void*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

struct __CFString : __CFType {
    std::string value;
};
using CFStringRef = const __CFString*;
using CFStringEncoding = uint32_t;
inline constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

// Numbers keep a 64-bit value; the types say how the caller's value is read and written.
enum CFNumberType : CFIndex {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberLongLongType = 11,
};
struct __CFNumber : __CFType {
    int64_t value = 0;
};
using CFNumberRef = const __CFNumber*;

struct __CFDictionary : __CFType {
    ~__CFDictionary() override;
    // Keys are strings (by value); each key and value holds one reference.
    std::map<std::string, std::pair<CFStringRef, CFTypeRef>> entries;
};
using CFDictionaryRef = const __CFDictionary*;
using CFMutableDictionaryRef = __CFDictionary*;
struct CFDictionaryKeyCallBacks {};
struct CFDictionaryValueCallBacks {};
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

struct __CFUUID : __CFType {
    std::string name;
};
using CFUUIDRef = const __CFUUID*;

CFTypeRef CFRetain(CFTypeRef object);
// Null is ignored.
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
// Copies the text with its NUL; false when it does not fit.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size,
                           CFStringEncoding encoding);
// An immortal string with this text, the same object for equal texts.
CFStringRef olbin_cf_constant_string(const char* text);
#define CFSTR(text) olbin_cf_constant_string(text)

// Null for an unknown type or a null value.
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
// False for an unknown type or a value that does not fit (it is truncated).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
// `key` must be a CFString; the dictionary retains key and value, replacing an equal key.
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
// Null when absent.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);

// An immortal UUID constant named `name` (the same object for equal names).
CFUUIDRef olbin_cf_uuid_constant(const char* name);
