// The one gate every removal passes: what a package record lists is outside input, and rm runs
// with administrator rights, so a path is removed only when it plainly names something of the
// product below the receipts root.
//
// Which thread: the uninstaller's one thread. The check reads the file system (lstat) and is
// meant to run just before the removal it guards.
#pragma once

#include <string>

namespace olbin::uninstaller {

struct RemovalCheck {
    // True when the path may be removed.
    bool allowed = false;
    // The path normalised: repeated "/", "." parts and a trailing "/" dropped. Empty when the
    // path was not absolute.
    std::string path;
};

// Checks `path` (absolute) against `root` (absolute and already resolved, no symbolic links).
// Refused when the path holds a NUL byte or a ".." part, does not lie strictly below root, has
// no "OlbinFirewire" in its part below root, or leads through a symbolic link: any of its
// existing parts below root other than the last. A symbolic link as the last part is allowed;
// rm removes the link and keeps its target.
RemovalCheck check_removal(const std::string& root, const std::string& path);

// `path` normalised as RemovalCheck::path describes; "" when it does not begin with "/".
std::string normalise_path(const std::string& path);

} // namespace olbin::uninstaller
