// The system version of the receipts root, as the system's Gestalt 'sysv' selector gives it:
// read from ProductVersion in ROOT/System/Library/CoreServices/SystemVersion.plist.
//
// Which thread: the uninstaller's one thread.
#pragma once

#include <string>

namespace olbin::uninstaller {

struct SystemVersion {
    // 0, or -1 when the file is missing or unreadable or holds no usable ProductVersion.
    int error = 0;
    // The version packed as Gestalt packs it: "10.6.8" is 0x1068 (major in two decimal
    // digits, minor and bug-fix in one each, each capped at 9).
    long version = 0;
};

// Packs a ProductVersion text such as "10.6.8" or "10.5"; error -1 for anything else.
SystemVersion pack_system_version(const std::string& product_version);

SystemVersion read_system_version(const std::string& root);

} // namespace olbin::uninstaller
