// The plain-text compatibility report of the "System" page.
#pragma once

#include "ohci/OhciScanner.h"
#include "ohci/SystemDescription.h"

#include <string>

namespace fwi
{
/** Lists every controller of scanner, looked up online when online is true. Without online
    data the report says why and lists every controller from the built-in table; a controller
    the online list lacks comes from the built-in table. With verbose, the report starts with
    facts and gives each controller's details. Texts are joined as UTF-8 strings. Message
    thread only (the scanner's online database). */
std::string buildOhciReport(OhciScanner& scanner, bool online, bool verbose, const SystemFacts& facts);
} // namespace fwi
