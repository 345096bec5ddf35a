/*
 * Lists the FireWire OHCI controllers that sysfs shows and answers queries about them by index. A
 * scan reads each PCI device folder, keeps those with the OHCI class and stores only their ids;
 * names, chipset and support are looked up anew for each query. A query asks the online database
 * first unless told otherwise, and falls back on the built-in table when that gives no match.
 * Indexes refer to the latest scan, so they may mean other controllers after a new one.
 */
#include "ohci/OhciScanner.h"

#include "ohci/BuiltInOhciDatabase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fwi
{
namespace
{
constexpr std::uint32_t ohciClass = 0x0c0010; // serial bus controller, FireWire, OHCI

// sysfs attribute files hold one short line; anything longer is not an id.
constexpr std::size_t attributeLimit_bytes = 64;

// Returns 0 for a file that is missing, too long or not a hexadecimal number, so callers cannot
// tell these from a real id of 0.
std::uint32_t readId(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return 0;
    // The spare byte reveals an overlong file: 64 bytes are accepted, while a count of 65 means
    // there was more than the limit.
    char buffer[attributeLimit_bytes + 1];
    in.read(buffer, sizeof buffer);
    const auto length = static_cast<std::size_t>(in.gcount());
    if (length > attributeLimit_bytes)
        return 0;
    return parseHexId(std::string_view(buffer, length)).value_or(0);
}

// A 32-bit value has at most 8 hex digits, which with the terminator fill the field exactly. No
// leading zeros are written, so 0x0a becomes "a"; ids must therefore be compared as numbers, not
// as texts.
void writeHex(char (&field)[9], std::uint32_t value)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(value));
    copyField(field, digits);
}
} // namespace

std::filesystem::path defaultSysfsRoot()
{
    const char* root = std::getenv("OLBIN_CPL_SYSFS_ROOT");
    return root != nullptr && *root != '\0' ? std::filesystem::path(root) : std::filesystem::path("/sys");
}

OhciScanner::OhciScanner(std::filesystem::path sysfsRoot, std::string onlineHost, OnlineOhciDatabase& online_)
    : root(std::move(sysfsRoot)), host(std::move(onlineHost)), online(online_)
{
    scan();
}

// The database is shared by reference and may outlive the scanner. Releasing it here frees the
// downloaded list, so the next scanner that uses it fetches again.
OhciScanner::~OhciScanner()
{
    online.release();
}

int OhciScanner::scan()
{
    // Emptied before the folder is opened, so a failed scan leaves no controllers from the one
    // before, and getControllerInfo reports the missing folder.
    controllers.clear();
    pciFolderRead = false;

    std::error_code error;
    std::vector<std::filesystem::path> folders;
    std::filesystem::directory_iterator entries(root / "bus" / "pci" / "devices", error);
    if (error)
        return -1;
    for (const auto& entry : entries)
        folders.push_back(entry.path());
    // Directory iteration has no defined order; sorting gives a controller the same index on each
    // scan of unchanged hardware.
    std::sort(folders.begin(), folders.end(),
              [](const auto& a, const auto& b) { return a.filename() < b.filename(); });

    for (const auto& folder : folders)
    {
        // An unreadable class file reads as 0 and so drops the device here.
        if (readId(folder / "class") != ohciClass)
            continue;
        OHCI1394_DEV_INFO controller;
        writeHex(controller.vendorId, readId(folder / "vendor"));
        writeHex(controller.deviceId, readId(folder / "device"));
        writeHex(controller.revision, readId(folder / "revision"));
        controller.subsystemVendorId = readId(folder / "subsystem_vendor");
        controller.subsystemId = readId(folder / "subsystem_device");
        controllers.push_back(controller);
    }
    pciFolderRead = true;
    return controllerCount();
}

int OhciScanner::getControllerInfo(int index, bool builtinOnly, OHCI1394_DEV_INFO& info)
{
    if (!pciFolderRead)
        return ohciInfoNoPciFolder;
    if (index < 0 || index >= controllerCount())
        return ohciInfoPastEnd;

    const auto& controller = controllers[static_cast<std::size_t>(index)];
    // The caller's struct is reset first, so nothing from an earlier query survives. The "UNKNOWN"
    // texts stay wherever neither database has an entry.
    info = OHCI1394_DEV_INFO{};
    copyField(info.vendorId, fieldText(controller.vendorId));
    copyField(info.deviceId, fieldText(controller.deviceId));
    copyField(info.revision, fieldText(controller.revision));
    info.subsystemVendorId = controller.subsystemVendorId;
    info.subsystemId = controller.subsystemId;
    copyField(info.vendorName, "UNKNOWN");
    copyField(info.chipset, "UNKNOWN");
    copyField(info.maxtx, "UNKNOWN");
    copyField(info.maxrx, "UNKNOWN");
    info.support = ohciSupportUnknown;

    int result = ohciInfoFilled;
    if (!builtinOnly)
    {
        // Only a match returns at once. The other outcomes go on to the built-in table, and result
        // remembers why online data were not used; a controller that is merely not listed still
        // counts as filled.
        switch (online.lookupOnline(info, host))
        {
        case OnlineOhciDatabase::Lookup::found:
            return ohciInfoFilled;
        case OnlineOhciDatabase::Lookup::notListed:
            break;
        case OnlineOhciDatabase::Lookup::unavailable:
            result = ohciInfoOnlineFailed;
            break;
        case OnlineOhciDatabase::Lookup::noSource:
            result = ohciInfoNoOnlineSource;
            break;
        }
    }
    lookupBuiltIn(info);
    info.valid = true;
    return result;
}

// The vendor name is taken from any row of the same vendor, even when the device differs. A known
// vendor's unlisted device thus ends with its vendor name set, chipset "UNKNOWN" and dbFound
// unchanged. The scan stops at the first row matching both ids.
void OhciScanner::lookupBuiltIn(OHCI1394_DEV_INFO& info) const
{
    for (const auto& row : builtInOhciDatabase())
    {
        if (row.vendorid[0] == '\0')
            break; // the terminating row
        if (!sameHexId(row.vendorid, fieldText(info.vendorId)))
            continue;
        copyField(info.vendorName, row.vendorname);
        if (!sameHexId(row.deviceid, fieldText(info.deviceId)))
            continue;
        copyField(info.chipset, row.chipset);
        copyField(info.notes, row.notes);
        copyField(info.maxrx, row.maxrx);
        copyField(info.maxtx, row.maxtx);
        info.maxspeed = row.maxspeed;
        info.support = row.support;
        info.dbFound = true;
        return;
    }
}
} // namespace fwi
