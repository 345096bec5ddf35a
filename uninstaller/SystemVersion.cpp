/*
 * Turns the ProductVersion text of a property list into one packed number that can be compared
 * with hexadecimal constants. read_system_version parses the file with libxml2, product_version
 * walks the tree to the text, and pack_system_version checks and packs it. A failure at any step
 * ends in error -1 with version 0.
 */
#include "uninstaller/SystemVersion.h"

#include <algorithm>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>
#include <optional>
#include <vector>

namespace olbin::uninstaller {

namespace {

constexpr int kUnknown = -1;
constexpr const char* kVersionFile = "/System/Library/CoreServices/SystemVersion.plist";
constexpr const char* kVersionKey = "ProductVersion";
// Gestalt keeps two decimal digits of the major version and one of each other part.
constexpr long kMaxMajor = 99;
constexpr long kMaxMinor = 9;
// Four digits always fit a long, so std::stol in number cannot overflow; "10.6.12345" counts as
// unknown.
constexpr std::size_t kMaxDigits = 4;

struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

std::optional<long> number(const std::string& text) {
    if (text.empty() || text.size() > kMaxDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stol(text);
}

bool element_named(const xmlNode* node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Steps over the text nodes that hold the white space between elements. The search begins after
// `node`, which must not be null.
const xmlNode* next_element(const xmlNode* node) {
    for (node = node->next; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            return node;
        }
    }
    return nullptr;
}

std::string text_of(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    // libxml2 allocates the content for the caller, so it is freed here, after the copy into the
    // string.
    xmlFree(content);
    return text;
}

// The string value under kVersionKey in the top-level dictionary of a property list.
std::optional<std::string> product_version(const xmlDoc* document) {
    const xmlNode* plist = xmlDocGetRootElement(document);
    if (!element_named(plist, "plist")) {
        return std::nullopt;
    }
    const xmlNode* dict = plist->children;
    while (dict != nullptr && dict->type != XML_ELEMENT_NODE) {
        dict = dict->next;
    }
    if (!element_named(dict, "dict")) {
        return std::nullopt;
    }
    // Only direct children are visited, so a key of the same name in a nested dictionary is not
    // found. The first match decides, even when its value is not a string.
    for (const xmlNode* key = dict->children; key != nullptr; key = key->next) {
        if (element_named(key, "key") && text_of(key) == kVersionKey) {
            const xmlNode* value = next_element(key);
            if (!element_named(value, "string")) {
                return std::nullopt;
            }
            return text_of(value);
        }
    }
    return std::nullopt;
}

} // namespace

SystemVersion pack_system_version(const std::string& product_version) {
    std::vector<long> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = product_version.find('.', start);
        const std::optional<long> part =
            number(product_version.substr(start, end == std::string::npos ? end : end - start));
        // An empty part fails too, so "10." and "10..6" are both unknown.
        if (!part) {
            return {kUnknown, 0};
        }
        parts.push_back(*part);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) {
        return {kUnknown, 0};
    }
    // A missing third part counts as 0: "10.5" is packed like "10.5.0", as 0x1050.
    parts.resize(3, 0);
    const long major = std::min(parts[0], kMaxMajor);
    // Each part gets its own four bits, so the order of versions is kept up to the caps: "11.2"
    // gives 0x1120, and "10.15.7" gives 0x1097 because 15 is capped at 9.
    const long packed = (major / 10) << 12 | (major % 10) << 8 |
                        std::min(parts[1], kMaxMinor) << 4 | std::min(parts[2], kMaxMinor);
    return {0, packed};
}

SystemVersion read_system_version(const std::string& root) {
    // kVersionFile begins with a slash, so root "/" is dropped to avoid a doubled one.
    const std::string file = (root == "/" ? std::string() : root) + kVersionFile;
    // No network, no external entities, no messages of libxml2's own on standard error.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocumentDeleter> document(xmlReadFile(file.c_str(), nullptr, options));
    if (!document) {
        return {kUnknown, 0};
    }
    const std::optional<std::string> version = product_version(document.get());
    return version ? pack_system_version(*version) : SystemVersion{kUnknown, 0};
}

} // namespace olbin::uninstaller
