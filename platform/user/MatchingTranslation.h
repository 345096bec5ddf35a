// Turns a matching dictionary of the IOKit calls into the form that travels on the socket:
// IOProviderClass and IONameMatch strings, IOPropertyMatch entries and any other top-level
// string or number entries as properties the service must have. A dictionary for class
// "IOFireWireDevice" with a "GUID" number names a FireWire device for the FireWire user
// library instead. Internal to the user library.
#pragma once

#include "platform/user/CoreFoundation.h"
#include "platform/user/wire/Messages.h"

#include <cstdint>
#include <optional>

namespace olbin::user {

inline constexpr const char* kFireWireDeviceClass = "IOFireWireDevice";
inline constexpr const char* kFireWireGuidKey = "GUID";

struct MatchingRequest {
    wire::Matching matching;
    std::optional<uint64_t> firewire_guid;
};

// False for a null dictionary, a value of another type, or more entries than the socket takes.
bool translate_matching(CFDictionaryRef dictionary, MatchingRequest& request);

} // namespace olbin::user
