// The names and fixed texts of the uninstaller, kept in one place.
#pragma once

namespace olbin::uninstaller {

// In every file and package name the uninstaller looks for.
inline constexpr const char* kProductWord = "OlbinFirewire";
// Begins every line written to the standard error stream.
inline constexpr const char* kLogPrefix = "Olbin Firewire IO Uninstaller:";
inline constexpr const char* kAlertTitle = "Olbin Firewire IO Uninstaller";
inline constexpr const char* kConfirmText =
    "This will remove the Olbin Firewire IO driver and software installation!\n\n"
    "Do you wish to proceed?";
inline constexpr const char* kRemovedText = "Olbin Firewire IO drivers have been removed.";
inline constexpr const char* kIncompleteText = "Some Olbin Firewire IO files could not be removed.";
inline constexpr const char* kNotFoundText =
    "No Olbin Firewire IO installation was found!\n\n"
    "This uninstaller recognizes driver versions 3.0.0 and later. If you are uninstalling "
    "versions earlier than that please consult the driver installation documents.";

} // namespace olbin::uninstaller
