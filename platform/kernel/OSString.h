// An immutable string (property values, dictionary keys).
#pragma once

#include "platform/kernel/OSObject.h"

#include <string>
#include <string_view>

// Holds its text in a std::string set by initWithCString, with equality overloads that all compare
// that text.
class OSString : public OSObject {
    OSDeclareDefaultStructors(OSString)

public:
    // Null for a null `cString`.
    static OSString* withCString(const char* cString);
    static OSString* withString(const OSString* aString);

    virtual bool initWithCString(const char* cString);

    // This pointer and the view below refer to value_, so they must not be used after the string
    // is freed.
    const char* getCStringNoCopy() const { return value_.c_str(); }
    unsigned int getLength() const { return static_cast<unsigned int>(value_.size()); }
    std::string_view view() const { return value_; }

    bool isEqualTo(const char* cString) const;
    bool isEqualTo(const OSString* aString) const;
    bool isEqualTo(const OSObject* other) const override;

private:
    std::string value_;
};
