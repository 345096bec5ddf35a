// Our stand-in for the system's pkgutil, over a package database kept as plain files:
// VOLUME/var/db/receipts/ID.plist marks package ID as installed (its content is not read) and
// VOLUME/var/db/receipts/ID.bom lists the package's paths, one per line, relative to the volume
// root ("usr/local/lib/libOlbinFirewire.so").
//
//   pkgutil [--volume DIR] --packages    the installed ids, sorted, one per line
//   pkgutil [--volume DIR] --files ID    the package's paths, one per line
//   pkgutil [--volume DIR] --forget ID   delete ID.plist and ID.bom
// DIR defaults to "/". Exit 0 on success, 1 when the package is unknown or a file cannot be read
// or deleted, 2 on a bad option. An id holding "/" or starting with "." is refused (exit 2), so
// no id reaches outside the receipts folder.

#include "platform/tools/CopyLines.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;
constexpr const char* kReceiptsFolder = "var/db/receipts";
constexpr const char* kInstalledMark = ".plist";
constexpr const char* kFileList = ".bom";

enum class Command { none, packages, files, forget };

struct Arguments {
    std::string volume = "/";
    Command command = Command::none;
    std::string id;
};

int usage() {
    std::fputs("usage: pkgutil [--volume DIR] (--packages | --files ID | --forget ID)\n", stderr);
    return kUsageError;
}

bool parse(int argc, char** argv, Arguments& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool takes_value =
            option == "--volume" || option == "--files" || option == "--forget";
        if (takes_value && i + 1 >= argc) {
            return false;
        }
        if (option == "--volume") {
            out.volume = argv[++i];
        } else if (option == "--packages" && out.command == Command::none) {
            out.command = Command::packages;
        } else if (option == "--files" && out.command == Command::none) {
            out.command = Command::files;
            out.id = argv[++i];
        } else if (option == "--forget" && out.command == Command::none) {
            out.command = Command::forget;
            out.id = argv[++i];
        } else {
            return false;
        }
    }
    return out.command != Command::none && !out.volume.empty();
}

bool acceptable_id(const std::string& id) {
    return !id.empty() && id.find('/') == std::string::npos && id.front() != '.';
}

fs::path receipts(const Arguments& args) {
    return fs::path(args.volume) / kReceiptsFolder;
}

int list_packages(const Arguments& args) {
    std::vector<std::string> ids;
    std::error_code error;
    const fs::path folder = receipts(args);
    if (!fs::exists(folder, error)) {
        return 0;
    }
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path name = it->path().filename();
        const std::string id = name.stem().string();
        if (name.extension() == kInstalledMark && acceptable_id(id)) {
            ids.push_back(id);
        }
    }
    if (error) {
        std::fprintf(stderr, "pkgutil: cannot list %s: %s\n", folder.c_str(),
                     error.message().c_str());
        return kFailure;
    }
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) {
        std::printf("%s\n", id.c_str());
    }
    return 0;
}

bool installed(const Arguments& args) {
    std::error_code error;
    if (fs::exists(receipts(args) / (args.id + kInstalledMark), error)) {
        return true;
    }
    std::fprintf(stderr, "No receipt for '%s' found at '%s'.\n", args.id.c_str(),
                 args.volume.c_str());
    return false;
}

int list_files(const Arguments& args) {
    if (!installed(args)) {
        return kFailure;
    }
    const fs::path list = receipts(args) / (args.id + kFileList);
    return olbin::tools::copy_lines("pkgutil", list.c_str());
}

int forget(const Arguments& args) {
    if (!installed(args)) {
        return kFailure;
    }
    int status = 0;
    for (const char* suffix : {kInstalledMark, kFileList}) {
        const fs::path file = receipts(args) / (args.id + suffix);
        std::error_code error;
        fs::remove(file, error);
        if (error) {
            std::fprintf(stderr, "pkgutil: cannot delete %s: %s\n", file.c_str(),
                         error.message().c_str());
            status = kFailure;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!parse(argc, argv, args)) {
        return usage();
    }
    if (args.command != Command::packages && !acceptable_id(args.id)) {
        std::fprintf(stderr, "pkgutil: refusing package id '%s'\n", args.id.c_str());
        return kUsageError;
    }
    switch (args.command) {
    case Command::packages:
        return list_packages(args);
    case Command::files:
        return list_files(args);
    case Command::forget:
        return forget(args);
    case Command::none:
        break;
    }
    return usage();
}
