// Finds this computer's FireWire OHCI controllers and looks them up in the databases.
#pragma once

#include "ohci/OhciDevInfo.h"
#include "ohci/OnlineOhciDatabase.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fwi
{
/** Results of getControllerInfo. */
enum OhciInfoResult : int
{
    ohciInfoFilled = 0,
    ohciInfoNoPciFolder = 1,    // bus/pci/devices could not be read
    ohciInfoOnlineFailed = 2,   // no online data: fetch or document failed (info from the table)
    ohciInfoNoOnlineSource = 3, // no online host set (info from the built-in table)
    ohciInfoPastEnd = 4,
};

/** The PCI devices under sysfsRoot + "/bus/pci/devices" whose class is 0x0c0010, in folder name
    order, read once by the constructor. Message thread only (it uses the online database). */
class OhciScanner
{
public:
    /** onlineHost: "name" or "name:port" of the online database; empty for none. */
    OhciScanner(std::filesystem::path sysfsRoot, std::string onlineHost,
                OnlineOhciDatabase& online = onlineOhciDatabase());
    ~OhciScanner();

    /** Reads the controllers again: their number, or -1 when the PCI folder cannot be read. */
    int scan();

    /** Fills info for the controller at index from the built-in table, or when builtinOnly is
        false from the online list, falling back on the table for a controller it does not
        list. The id texts are compared as hexadecimal numbers. */
    int getControllerInfo(int index, bool builtinOnly, OHCI1394_DEV_INFO& info);

    int controllerCount() const noexcept { return static_cast<int>(controllers.size()); }

private:
    void lookupBuiltIn(OHCI1394_DEV_INFO& info) const;

    std::filesystem::path root;
    std::string host;
    OnlineOhciDatabase& online;
    std::vector<OHCI1394_DEV_INFO> controllers;
    bool pciFolderRead = false;
};

/** "/sys", or the folder named by OLBIN_CPL_SYSFS_ROOT (tests point it at a fake tree). */
std::filesystem::path defaultSysfsRoot();
} // namespace fwi
