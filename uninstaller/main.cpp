// OlbinFirewireUninstaller [--root DIR]
//
// Removes the installed Olbin Firewire IO files that the package records under DIR (default
// "/") list. DIR is made absolute and resolved once, here; the run itself never resolves a
// path again. The package tools are the ones beside this program; the elevation program is
// OLBIN_UNINSTALL_ELEVATE (default sudo). Exit status: 0, 1 when something could not be removed
// or the authorisation failed, 2 for a bad option.

#include "uninstaller/ProductNames.h"
#include "uninstaller/SpawnToolRunner.h"
#include "uninstaller/SystemVersion.h"
#include "uninstaller/Uninstaller.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace olbin::uninstaller;

constexpr int kBadOption = 2;
constexpr const char* kUsage = "usage: OlbinFirewireUninstaller [--root DIR]";

int bad_option(const std::string& what) {
    std::cerr << kLogPrefix << ' ' << what << "; " << kUsage << std::endl;
    return kBadOption;
}

// The folder of this program's own file; empty when it cannot be told.
std::string own_folder() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return {};
    }
    const std::string path(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

int main(int argc, char** argv) {
    std::string root_option = "/";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            root_option = argv[++i];
        } else {
            return bad_option(std::string("bad option \"") + argv[i] + "\"");
        }
    }
    char resolved[PATH_MAX];
    struct stat info {};
    if (::realpath(root_option.c_str(), resolved) == nullptr || ::stat(resolved, &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
        return bad_option("no such folder \"" + root_option + "\"");
    }

    UninstallerSettings settings;
    settings.root = resolved;
    settings.tools_folder = own_folder();
    if (settings.tools_folder.empty()) {
        // Never fall back to a folder of someone else's choosing for the tools it runs.
        std::cerr << kLogPrefix << " cannot find the folder of its own program" << std::endl;
        return 1;
    }
    if (const char* elevate = std::getenv("OLBIN_UNINSTALL_ELEVATE");
        elevate != nullptr && elevate[0] != '\0') {
        settings.elevate = elevate;
    }
    settings.effective_uid = ::geteuid();

    SpawnToolRunner tools;
    Uninstaller uninstaller(settings, tools, std::cin, std::cout, std::cerr);
    return uninstaller.run(read_system_version(settings.root));
}
