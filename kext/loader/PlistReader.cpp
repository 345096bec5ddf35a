/*
 * Parses XML with libxml2 and turns the tree into retained kernel objects by recursive descent.
 * Both read functions hand the parsed document to ConvertDocument, which gives the first element
 * under the plist root to Convert; Convert handles scalars itself and goes through ConvertDict and
 * ConvertArray for containers, which call it again for their members. Null means failure all the
 * way up: the function that meets the problem writes the message, and the containers being built
 * are released on the way out.
 */
#include "kext/loader/PlistReader.h"

#include "platform/kernel/OSArray.h"
#include "platform/kernel/OSBoolean.h"
#include "platform/kernel/OSData.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSNumber.h"
#include "platform/kernel/OSString.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <vector>

namespace olbin::driver {

namespace {

// Nesting deeper than this is refused: a property list of a driver is a few levels deep.
constexpr int kMaxDepth = 32;

bool IsElement(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Joins the text of the node and everything below it; an empty element gives an empty string.
// libxml2 hands over an allocated copy, which must go back through xmlFree.
std::string TextOf(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::string Where(const xmlNode* node) {
    return "line " + std::to_string(xmlGetLineNo(node));
}

// Collects 6 bits per character and emits a byte once 8 are waiting. For "TQ==", T is 19 and Q is
// 16: the accumulator becomes 19 * 64 + 16 = 1232 with 12 bits, 1232 >> 4 gives the byte 77, and
// the 4 bits left over are dropped. Bits pushed out at the accumulator's top were emitted long
// before.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>* out) {
    uint32_t accumulator = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=' || c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            // Padding carries no bits, so it is skipped like white space, wherever it stands.
            continue;
        } else {
            return false;
        }
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<uint8_t>(accumulator >> bits));
        }
    }
    return true;
}

OSObject* Convert(const xmlNode* node, int depth, std::string* error);

OSObject* ConvertDict(const xmlNode* node, int depth, std::string* error) {
    OSDictionary* dict = OSDictionary::withCapacity(4);
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (!IsElement(child, "key")) {
            *error = Where(child) + ": expected <key> in <dict>";
            dict->release();
            return nullptr;
        }
        const std::string key = TextOf(child);
        // White space and comments between key and value are nodes of their own and are stepped
        // over. A second key in the value's place is picked up here and refused by Convert as
        // unsupported.
        const xmlNode* value = child->next;
        while (value != nullptr && value->type != XML_ELEMENT_NODE) {
            value = value->next;
        }
        if (value == nullptr) {
            *error = Where(child) + ": key \"" + key + "\" has no value";
            dict->release();
            return nullptr;
        }
        OSObject* object = Convert(value, depth + 1, error);
        if (object == nullptr) {
            dict->release();
            return nullptr;
        }
        dict->setObject(key.c_str(), object);
        object->release();
        // Resumes after the value, so that the next pass expects a key again.
        child = value;
    }
    return dict;
}

OSObject* ConvertArray(const xmlNode* node, int depth, std::string* error) {
    OSArray* array = OSArray::withCapacity(4);
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        OSObject* object = Convert(child, depth + 1, error);
        if (object == nullptr) {
            array->release();
            return nullptr;
        }
        array->setObject(object);
        object->release();
    }
    return array;
}

OSObject* Convert(const xmlNode* node, int depth, std::string* error) {
    // The top object is at depth 0 and each container adds one, so depth 32 is still converted and
    // 33 refused. This bounds the recursion.
    if (depth > kMaxDepth) {
        *error = Where(node) + ": nested too deeply";
        return nullptr;
    }
    if (IsElement(node, "dict")) {
        return ConvertDict(node, depth, error);
    }
    if (IsElement(node, "array")) {
        return ConvertArray(node, depth, error);
    }
    if (IsElement(node, "string")) {
        return OSString::withCString(TextOf(node).c_str());
    }
    if (IsElement(node, "integer")) {
        const std::string text = TextOf(node);
        char* end = nullptr;
        errno = 0;
        // A leading minus selects the signed parser, so that the range check is that of a signed
        // 64-bit value; -1 is stored as 64 one bits. Base 0 also takes prefixes: 0x10 is 16 and
        // 010 is 8.
        const bool negative = !text.empty() && text[0] == '-';
        const unsigned long long value =
            negative ? static_cast<unsigned long long>(std::strtoll(text.c_str(), &end, 0))
                     : std::strtoull(text.c_str(), &end, 0);
        // errno had to be cleared above, since a successful parse leaves an old value in place.
        // The end test refuses trailing characters, as in 12a, and text without digits, where end
        // stays at the start.
        if (text.empty() || end == nullptr || *end != '\0' || errno == ERANGE) {
            *error = Where(node) + ": malformed integer \"" + text + "\"";
            return nullptr;
        }
        return OSNumber::withNumber(value, 64);
    }
    if (IsElement(node, "true") || IsElement(node, "false")) {
        return OSBoolean::withBoolean(IsElement(node, "true"));
    }
    if (IsElement(node, "data")) {
        std::vector<uint8_t> bytes;
        if (!DecodeBase64(TextOf(node), &bytes)) {
            *error = Where(node) + ": malformed <data>";
            return nullptr;
        }
        return OSData::withBytes(bytes.data(), static_cast<unsigned int>(bytes.size()));
    }
    *error =
        Where(node) + ": unsupported element <" + reinterpret_cast<const char*>(node->name) + ">";
    return nullptr;
}

OSObject* ConvertDocument(xmlDoc* doc, std::string* error) {
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (root == nullptr || !IsElement(root, "plist")) {
        *error = "not a property list (no <plist> root)";
        return nullptr;
    }
    // Only the first element is converted; later siblings are ignored.
    for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            return Convert(child, 0, error);
        }
    }
    *error = "empty property list";
    return nullptr;
}

// No network access while parsing, and no libxml2 messages on stderr; callers learn of failures
// through error.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

} // namespace

OSObject* PlistReader::read_file(const std::string& path, std::string* error) {
    std::string ignored;
    std::string& message = error != nullptr ? *error : ignored;
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, kParseOptions);
    if (doc == nullptr) {
        message = path + ": cannot be read as XML";
        return nullptr;
    }
    OSObject* object = ConvertDocument(doc, &message);
    xmlFreeDoc(doc);
    if (object == nullptr) {
        message = path + ": " + message;
    }
    return object;
}

OSObject* PlistReader::read_text(const std::string& text, std::string* error) {
    std::string ignored;
    std::string& message = error != nullptr ? *error : ignored;
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "plist.xml", nullptr,
                                kParseOptions);
    if (doc == nullptr) {
        message = "cannot be read as XML";
        return nullptr;
    }
    OSObject* object = ConvertDocument(doc, &message);
    xmlFreeDoc(doc);
    return object;
}

} // namespace olbin::driver
