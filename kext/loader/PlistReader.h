// Reads an XML property list into kernel objects: dict -> OSDictionary, array -> OSArray,
// string -> OSString, integer -> OSNumber (64 bits), true/false -> OSBoolean, data -> OSData.
// Other elements (real, date) and malformed documents are refused with a message naming the
// place. Used by the driver loader for the bundle's property list; any thread.
#pragma once

#include <string>

class OSObject;

namespace olbin::driver {

class PlistReader {
public:
    // The document's top object, retained for the caller; null with `error` set on failure.
    static OSObject* read_file(const std::string& path, std::string* error);
    static OSObject* read_text(const std::string& text, std::string* error);
};

} // namespace olbin::driver
