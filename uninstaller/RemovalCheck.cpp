/*
 * Decides whether one path may be removed by comparing it with root part by part, as text, and
 * then looking up the folders that lead to it. Both paths are split by the same helper, so doubled
 * slashes do not affect the comparison. The answer starts as a refusal and turns to allowed only
 * after the last test, with the normalised path already filled in for the caller to report.
 */
#include "uninstaller/RemovalCheck.h"

#include "uninstaller/ProductNames.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace olbin::uninstaller {

namespace {

std::vector<std::string> parts_of(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        // "/a//./b/" gives the parts a and b. A ".." is kept as a part, so that check_removal can
        // see it and refuse.
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        path += '/';
        path += parts[i];
    }
    return path.empty() ? "/" : path;
}

enum class Lookup { directory_or_file, symbolic_link, absent, unknown };

Lookup look_up(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        return S_ISLNK(info.st_mode) ? Lookup::symbolic_link : Lookup::directory_or_file;
    }
    return errno == ENOENT || errno == ENOTDIR ? Lookup::absent : Lookup::unknown;
}

} // namespace

std::string normalise_path(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return {};
    }
    const std::vector<std::string> parts = parts_of(path);
    return joined(parts, parts.size());
}

RemovalCheck check_removal(const std::string& root, const std::string& path) {
    RemovalCheck check;
    check.path = normalise_path(path);
    if (check.path.empty() || path.find('\0') != std::string::npos) {
        return check;
    }
    const std::vector<std::string> root_parts = parts_of(root);
    const std::vector<std::string> parts = parts_of(check.path);
    // The path must have more parts than root to lie strictly below it. Root "/" has no parts, so
    // here it refuses only "/" itself.
    if (parts.size() <= root_parts.size()) {
        return check;
    }
    bool product = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            return check;
        }
        // Whole parts are compared, so root "/vol" does not match "/volume/x". The product word
        // counts only below root.
        if (i < root_parts.size()) {
            if (parts[i] != root_parts[i]) {
                return check;
            }
        } else if (parts[i].find(kProductWord) != std::string::npos) {
            product = true;
        }
    }
    if (!product) {
        return check;
    }
    // The parts below root that lead to the last one must be real folders (or not exist yet,
    // in which case nothing below them exists either); a part that cannot be looked up is
    // treated as a link, since it cannot be shown not to be one.
    for (std::size_t count = root_parts.size() + 1; count < parts.size(); ++count) {
        // For root "/" and "/Library/Extensions/OlbinFirewire.kext" this looks up "/Library" and
        // then "/Library/Extensions".
        const Lookup lookup = look_up(joined(parts, count));
        if (lookup == Lookup::absent) {
            break;
        }
        if (lookup != Lookup::directory_or_file) {
            return check;
        }
    }
    check.allowed = true;
    return check;
}

} // namespace olbin::uninstaller
