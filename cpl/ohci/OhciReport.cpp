/*
 * Writes the text report on the machine's OHCI controllers. buildOhciReport asks the scanner for
 * one controller index after another, appends an entry for each valid record and stops at the
 * first result it can neither list nor retry. When the online database fails, it notes the reason
 * and goes on with the built-in table. The helpers above it only turn the fields of a record into
 * text.
 */
#include "ohci/OhciReport.h"

#include <cstdio>

namespace fwi
{
namespace
{
// Pads to four digits, so 5 becomes "0005". A larger value is written in full, at most eight
// digits, which fits the buffer.
std::string hex4(std::uint32_t value)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(value));
    return digits;
}

std::string speedText(std::int32_t maxspeed)
{
    switch (maxspeed)
    {
    case 100:
        return "S100";
    case 200:
        return "S200";
    case 400:
        return "S400";
    case 800:
        return "S800";
    default:
        return "Unknown.";
    }
}

std::string supportText(const OHCI1394_DEV_INFO& info)
{
    // Comes first because the support level says something about the controller only once a
    // database entry matched.
    if (!info.dbFound)
        return "No support data available.";
    std::string text;
    switch (info.support)
    {
    case ohciNotCompatible:
        text = "Not compatible.";
        break;
    case ohciCompatible:
        text = "Compatible, no known issues.";
        break;
    case ohciLimitedSupport:
        text = "Limited driver support.";
        break;
    // Takes 65535 as well as any level this program does not know.
    default:
        text = "This controller has not been qualified yet.";
        break;
    }
    if (!fieldText(info.notes).empty())
        text += "\n  Notes  :  " + std::string(fieldText(info.notes));
    return text;
}

std::string controllerEntry(int number, const OHCI1394_DEV_INFO& info, bool verbose)
{
    std::string text = "\n" + std::to_string(number) + ":";
    text += "\n  Vendor : (" + std::string(fieldText(info.vendorId)) + ") " + std::string(fieldText(info.vendorName));
    text += "\n  Chipset: (" + std::string(fieldText(info.deviceId)) + ") " + std::string(fieldText(info.chipset));
    text += "\n  Revision: " + std::string(fieldText(info.revision));
    if (verbose)
    {
        text += "\n  Details:";
        text += "\n    Subsysten VendorId: " + hex4(info.subsystemVendorId);
        text += "\n    Subsystem DeviceId: " + hex4(info.subsystemId);
        // The context counts come from the database, so without a match there is nothing to show.
        if (info.dbFound)
        {
            text += "\n    Max # isoch Rx contexts: " + std::string(fieldText(info.maxrx));
            text += "\n    Max # isoch Tx contexts: " + std::string(fieldText(info.maxtx));
        }
    }
    text += "\n  Max 1394 Speed Capability: " + speedText(info.maxspeed);
    text += "\n  Support:  " + supportText(info);
    return text;
}
} // namespace

std::string buildOhciReport(OhciScanner& scanner, bool online, bool verbose, const SystemFacts& facts)
{
    std::string report;
    if (verbose)
        report += osLine(facts) + systemDescription(facts) + "\n";
    report += "\nLooking for OHCI 1394 Host Controllers...\n";

    bool builtinOnly = !online;
    int listed = 0;
    // The loop header does not advance index, because a retry must ask for the same controller
    // again; only a listed controller moves it on.
    for (int index = 0;;)
    {
        // A fresh record for each request, so no field of the previous controller can show up in
        // the next entry.
        OHCI1394_DEV_INFO info;
        const int result = scanner.getControllerInfo(index, builtinOnly, info);
        if (result == ohciInfoFilled && info.valid)
        {
            report += controllerEntry(++listed, info, verbose);
            ++index;
            continue;
        }
        if (result == ohciInfoOnlineFailed || result == ohciInfoNoOnlineSource)
        {
            report += result == ohciInfoOnlineFailed
                          ? "\n\n*** Could not get online data.\nThe online source may not be available, or your "
                            "computer may not be connected to the Internet.\n"
                          : "\n\n*** The online data source is not available.\n";
            builtinOnly = true; // the same controller again, from the built-in table
            continue;
        }
        if (result == ohciInfoNoPciFolder)
            report += "\n\n*** Could not access the Registry. Make sure to run this program with Administrator "
                      "privileges.\n";
        // Reached by every remaining result, including a filled record that is not marked valid.
        // Controllers listed so far stay in the report.
        break;
    }
    report += "\n\nDone.";
    return report;
}
} // namespace fwi
