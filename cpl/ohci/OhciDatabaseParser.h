// Reads the online compatibility database: an XML document of "controller" elements.
#pragma once

#include "ohci/OhciDevInfo.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace fwi
{
enum class OhciParseResult
{
    ok,        // the records were read (there may be none)
    notParsed, // not well-formed XML, or a document that carries a DTD
    empty,     // no root element
    wrongType, // the root element is not "ohci1394devices"
};

/** Where the reader's messages go; a null stream drops them (the fuzz target). */
struct OhciParseMessages
{
    std::FILE* out = stdout; // one " chipset: ..." line per chipset read
    std::FILE* err = stderr; // why a document was refused
};

/** Replaces records with the controllers of document, in document order; on any result but ok
    records is left empty. Ids are stored as the scanner writes them ("%x") when they are
    hexadecimal numbers, so "00cd" and "CD" both match a scanned "cd"; every text is cut to its
    field.

    The document is untrusted: no network access, no DTD (a document type declaration refuses
    the document before any entity declaration is read), no entity substitution, and libxml2's
    size and depth limits stay on. Text is taken from text and CDATA nodes only. Any thread;
    calls may run concurrently. */
OhciParseResult parseOhciDatabase(std::string_view document, std::vector<OHCI1394_DEV_INFO>& records,
                                  const OhciParseMessages& messages = {});
} // namespace fwi
