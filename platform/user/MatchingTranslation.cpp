/*
 * Sorts the entries of a matching dictionary into a class name, a name and a list of property
 * conditions, checking types and sizes against the wire limits on the way. The first entry that
 * does not fit ends the translation with false.
 */
#include "platform/user/MatchingTranslation.h"

#include "platform/user/IOKitLib.h"

namespace olbin::user {

namespace {

bool add_property(const std::string& key, CFTypeRef value, wire::Matching& matching) {
    if (matching.properties.size() >= wire::kMaxPropertyMatches ||
        key.size() > wire::kMaxStringBytes)
        return false;
    wire::PropertyMatch property;
    property.key = key;
    if (const auto* number = dynamic_cast<const __CFNumber*>(value)) {
        property.is_number = true;
        // A negative number wraps modulo 2^64: -1 travels as 0xFFFFFFFFFFFFFFFF.
        property.number = static_cast<uint64_t>(number->value);
    } else if (const auto* text = dynamic_cast<const __CFString*>(value)) {
        if (text->value.size() > wire::kMaxStringBytes)
            return false;
        property.text = text->value;
    } else {
        return false;
    }
    matching.properties.push_back(std::move(property));
    return true;
}

bool take_string(CFTypeRef value, std::string& out) {
    const auto* text = dynamic_cast<const __CFString*>(value);
    if (text == nullptr || text->value.size() > wire::kMaxStringBytes)
        return false;
    out = text->value;
    return true;
}

} // namespace

bool translate_matching(CFDictionaryRef dictionary, MatchingRequest& request) {
    if (dictionary == nullptr)
        return false;
    // Clears what an earlier use left behind. After a false return further down the request may be
    // partly filled, so its content must not be used.
    request = MatchingRequest{};
    for (const auto& [key, entry] : dictionary->entries) {
        CFTypeRef value = entry.second;
        if (key == kIOProviderClassKey) {
            if (!take_string(value, request.matching.class_name))
                return false;
        } else if (key == kIONameMatchKey) {
            if (!take_string(value, request.matching.name))
                return false;
        } else if (key == kIOPropertyMatchKey) {
            const auto* properties = dynamic_cast<const __CFDictionary*>(value);
            if (properties == nullptr)
                return false;
            // Nested entries and plain top-level ones go into the same list, so they share one
            // kMaxPropertyMatches limit.
            for (const auto& [inner_key, inner] : properties->entries)
                if (!add_property(inner_key, inner.second, request.matching))
                    return false;
        } else if (!add_property(key, value, request.matching)) {
            return false;
        }
    }
    // Done after the loop because the GUID entry may be visited before the class. The GUID stays
    // in the properties as well; one given as a string leaves firewire_guid unset.
    if (request.matching.class_name == kFireWireDeviceClass) {
        for (const auto& property : request.matching.properties)
            if (property.key == kFireWireGuidKey && property.is_number)
                request.firewire_guid = property.number;
    }
    return true;
}

} // namespace olbin::user
