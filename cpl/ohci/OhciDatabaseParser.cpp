/*
 * Turns the XML text of the database into controller records in three steps: libxml2 builds a
 * tree, the root element's name is checked, and each matching child of the root becomes one
 * record. The tree and the parser context belong to unique_ptr wrappers, so every early return
 * frees them. Field texts are gathered first and then cut or converted into the fixed arrays of
 * the record, which therefore keeps no pointer into the tree. The only state shared between calls
 * is the one-time initialisation of libxml2.
 */
#include "ohci/OhciDatabaseParser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace fwi
{
namespace
{
// No XML_PARSE_NOENT (entity substitution), XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR or
// XML_PARSE_HUGE (lifts the size and depth limits); the parser's own complaints go nowhere, the
// result is reported below.
constexpr int parseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Carries the verdict of refuseDoctype back to parse: libxml2 passes the callback only its own
// context, whose _private field points here.
struct ParserContext
{
    xmlParserCtxtPtr context = nullptr;
    bool hadDoctype = false;
};

// Called at a document type declaration: stop before its entity declarations are read.
void refuseDoctype(void* userData, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* context = static_cast<xmlParserCtxtPtr>(userData);
    auto* owner = static_cast<ParserContext*>(context->_private);
    owner->hadDoctype = true;
    xmlStopParser(context);
}

struct DocumentFree
{
    void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

struct ContextFree
{
    void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};

Document parse(std::string_view text)
{
    static std::once_flag initialised;
    // libxml2's global state must be set up before several threads parse at once; call_once makes
    // concurrent first callers wait until that is done.
    std::call_once(initialised, [] { xmlInitParser(); });

    // libxml2 takes the length as an int, so a larger size would change its value in the cast
    // below.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    std::unique_ptr<xmlParserCtxt, ContextFree> context(
        xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size())));
    if (context == nullptr)
        return nullptr;
    ParserContext owner{context.get()};
    // owner lives on this stack frame. That is enough, because the callback runs only inside
    // xmlParseDocument below.
    context->_private = &owner;
    xmlCtxtUseOptions(context.get(), parseOptions);
    context->sax->internalSubset = refuseDoctype;
    xmlParseDocument(context.get());

    // xmlFreeParserCtxt does not free the tree, so document takes it over even when parsing
    // failed; a partial tree is then freed on the return below.
    Document document(context->myDoc);
    context->myDoc = nullptr;
    // hadDoctype is tested separately, so the refusal does not depend on what stopping the parser
    // does to wellFormed.
    if (!context->wellFormed || owner.hadDoctype)
        return nullptr;
    return document;
}

bool named(xmlNodePtr node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The text of an element's text and CDATA descendants; entity references (left in place, as
// nothing is substituted) contribute nothing. libxml2 bounds the nesting depth.
void appendText(xmlNodePtr node, std::string& text)
{
    for (auto* child = node->children; child != nullptr; child = child->next)
    {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr)
            text += reinterpret_cast<const char*>(child->content);
        else if (child->type == XML_ELEMENT_NODE)
            appendText(child, text);
    }
}

// A decimal integer as "%d" reads it: leading blanks, a sign, digits up to the first other
// character. Anything else, or a value beyond 32 bits, gives 0.
std::int32_t readDecimal(const std::string& text)
{
    std::size_t start = 0;
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
    // " +400 Mb/s" gives 400.
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    if (start < text.size() && text[start] == '+')
        ++start;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    return error == std::errc() ? value : 0;
}

void storeId(char (&field)[9], const std::string& text)
{
    // "0x00CD" is stored as "cd". A 32-bit value needs at most eight hexadecimal digits, which
    // with the NUL fill the nine bytes exactly.
    if (const auto id = parseHexId(text))
    {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(*id));
        copyField(field, digits);
    }
    else
    {
        copyField(field, text, 8);
    }
}

void printChipset(const OhciParseMessages& messages, const char* chipset)
{
    if (messages.out == nullptr)
        return;
    // Downloaded text: control characters would reach the terminal.
    std::string shown(chipset);
    // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed
    // and would be replaced as well.
    for (auto& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    std::fprintf(messages.out, " chipset: %s\n", shown.c_str());
}

OHCI1394_DEV_INFO readController(xmlNodePtr controller, const OhciParseMessages& messages)
{
    OHCI1394_DEV_INFO record;
    // Replaces the default of 65535, so an entry without a support element counts as not
    // compatible.
    record.support = ohciNotCompatible;
    for (auto* field = controller->children; field != nullptr; field = field->next)
    {
        if (field->type != XML_ELEMENT_NODE || field->children == nullptr)
            continue;
        std::string text;
        appendText(field, text);
        // Handled before the test for empty text, so a chipset element that holds only a comment
        // still prints its line. When a field is repeated, the last one with text wins.
        if (named(field, "chipset"))
        {
            if (!text.empty())
                copyField(record.chipset, text, 63);
            printChipset(messages, record.chipset);
        }
        if (text.empty())
            continue;
        if (named(field, "vendorid"))
            storeId(record.vendorId, text);
        else if (named(field, "deviceid"))
            storeId(record.deviceId, text);
        else if (named(field, "vendorname"))
            copyField(record.vendorName, text, 79);
        else if (named(field, "maxtx"))
            copyField(record.maxtx, text, 8);
        else if (named(field, "maxrx"))
            copyField(record.maxrx, text, 8);
        else if (named(field, "notes"))
            copyField(record.notes, text, 255);
        else if (named(field, "maxspeed"))
            record.maxspeed = readDecimal(text);
        else if (named(field, "support"))
            record.support = readDecimal(text);
    }
    return record;
}

void say(std::FILE* stream, const char* text)
{
    if (stream != nullptr)
        std::fputs(text, stream);
}
} // namespace

OhciParseResult parseOhciDatabase(std::string_view text, std::vector<OHCI1394_DEV_INFO>& records,
                                  const OhciParseMessages& messages)
{
    // Cleared before anything can fail, so no refusal leaves the records of an earlier call
    // behind.
    records.clear();
    const auto document = parse(text);
    if (document == nullptr)
    {
        say(messages.err, "Document not parsed successfully. \n");
        return OhciParseResult::notParsed;
    }
    auto* root = xmlDocGetRootElement(document.get());
    if (root == nullptr)
    {
        say(messages.err, "empty document\n");
        return OhciParseResult::empty;
    }
    if (!named(root, "ohci1394devices"))
    {
        say(messages.err, "document of the wrong type");
        return OhciParseResult::wrongType;
    }
    // Only direct children of the root count. The blanks between elements are text nodes, which
    // named rejects.
    for (auto* node = root->children; node != nullptr; node = node->next)
        if (named(node, "controller"))
            records.push_back(readController(node, messages));
    return OhciParseResult::ok;
}
} // namespace fwi
