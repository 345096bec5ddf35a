/*
 * Parses the input as a database document twice, checks the text fields of the records and
 * compares both readings, then feeds the same bytes to OnlineOhciDatabase for one lookup. The
 * lookup's fetch and clock are replaced by lambdas, so no network is used and the time stands
 * still. The field checks run on the parsed records first and again on the record the lookup
 * filled in.
 */
#include "fuzz/ohci_database_harness.h"

#include "ohci/OhciDatabaseParser.h"
#include "ohci/OnlineOhciDatabase.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace ohci_fuzz
{
namespace
{
using namespace fwi;

const OhciParseMessages quiet{nullptr, nullptr};

// Checks the shape of the sequences: a lead byte gives the length, and the bytes after it must be
// continuation bytes. For E2 82 AC the lead gives 3 and the text passes; cut to E2 82 it fails,
// because 0 + 3 is more than 2.
bool validUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A length of 0 marks a byte that cannot start a sequence, such as a stray continuation
        // byte 0x80.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        // Continuation bytes have 10 as their top two bits.
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// N comes from the array itself, so the search for the end stays inside the field. The limit is
// passed separately, as it counts text without the terminator.
template <std::size_t N> std::string checkField(const char (&field)[N], std::size_t limit, const char* name)
{
    // This comes first, so that the text taken next is known to end within the field.
    if (std::memchr(field, '\0', N) == nullptr)
        return std::string(name) + " is not terminated";
    const auto text = fieldText(field);
    if (text.size() > limit)
        return std::string(name) + " is longer than " + std::to_string(limit);
    if (!validUtf8(text))
        return std::string(name) + " is not valid UTF-8";
    return {};
}

// All the fields are checked before the loop starts; the first failure in the order listed is
// returned.
std::string checkRecord(const OHCI1394_DEV_INFO& record)
{
    for (const auto& failure :
         {checkField(record.vendorId, 8, "vendorId"), checkField(record.deviceId, 8, "deviceId"),
          checkField(record.revision, 8, "revision"), checkField(record.vendorName, 79, "vendorName"),
          checkField(record.chipset, 63, "chipset"), checkField(record.notes, 255, "notes"),
          checkField(record.maxtx, 8, "maxtx"), checkField(record.maxrx, 8, "maxrx")})
        if (!failure.empty())
            return failure;
    return {};
}

// Compares the texts and not the raw bytes, so whatever lies behind a terminator does not count as
// a difference.
bool sameRecord(const OHCI1394_DEV_INFO& a, const OHCI1394_DEV_INFO& b)
{
    return fieldText(a.vendorId) == fieldText(b.vendorId) && fieldText(a.deviceId) == fieldText(b.deviceId)
        && fieldText(a.vendorName) == fieldText(b.vendorName) && fieldText(a.chipset) == fieldText(b.chipset)
        && fieldText(a.notes) == fieldText(b.notes) && fieldText(a.maxtx) == fieldText(b.maxtx)
        && fieldText(a.maxrx) == fieldText(b.maxrx) && a.maxspeed == b.maxspeed && a.support == b.support;
}
} // namespace

std::string RunOhciDatabaseHarness(const uint8_t* data, size_t size)
{
    // The length is given explicitly, so zero bytes inside the input stay part of the document.
    const std::string document(reinterpret_cast<const char*>(data), size);

    std::vector<OHCI1394_DEV_INFO> records;
    const auto result = parseOhciDatabase(document, records, quiet);
    if (result != OhciParseResult::ok && !records.empty())
        return "a refused document left records";
    for (std::size_t i = 0; i < records.size(); ++i)
        if (const auto failure = checkRecord(records[i]); !failure.empty())
            return "record " + std::to_string(i) + ": " + failure;

    std::vector<OHCI1394_DEV_INFO> again;
    // The sizes are compared here, which keeps again[i] in range in the loop below.
    if (parseOhciDatabase(document, again, quiet) != result || again.size() != records.size())
        return "a second reading differs";
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!sameRecord(records[i], again[i]))
            return "record " + std::to_string(i) + " differs on a second reading";

    // Look up the first record whose ids are numbers, as a scanned controller would be.
    for (const auto& record : records)
    {
        const auto vendor = parseHexId(fieldText(record.vendorId));
        const auto device = parseHexId(fieldText(record.deviceId));
        // Ids are free text in the document, so a record whose ids do not parse as hex numbers is
        // passed over.
        if (!vendor || !device)
            continue;
        // The fetch lambda holds document by reference, which works because the string outlives
        // the database object.
        OnlineOhciDatabase database([&document](const std::string&) { return OhciFetchResult{true, document, 0}; },
                                    [] { return std::int64_t{0}; }, quiet);
        OHCI1394_DEV_INFO controller;
        // Only the two ids are filled in before the lookup, and the checks after it look at what
        // it put into the record.
        copyField(controller.vendorId, fieldText(record.vendorId));
        copyField(controller.deviceId, fieldText(record.deviceId));
        if (database.lookupOnline(controller, "127.0.0.1") != OnlineOhciDatabase::Lookup::found)
            return "a listed controller was not found";
        if (!controller.dbFound || !controller.valid)
            return "a found controller is not marked found";
        // The lookup fills the caller's record, whose texts must keep the same limits as the
        // parsed ones.
        if (const auto failure = checkRecord(controller); !failure.empty())
            return "looked-up record: " + failure;
        break;
    }
    return {};
}
} // namespace ohci_fuzz
