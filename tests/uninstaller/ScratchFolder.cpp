/*
 * Creates a temporary folder, fills it with files, folders and links on request, and deletes it on
 * destruction. The constructor resolves the folder's path once, and later checks compare against
 * that resolved text. Methods that take a relative path judge it by its text alone, whereas
 * guarded_root() follows links before it compares. A layout is built first, then handed to another
 * user if needed, and snapshots taken before and after a run are compared.
 */
#include "ScratchFolder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace olbin::uninstaller::testing {

namespace {

// realpath needs every part of the path to exist, so a missing path throws here.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) {
        throw std::runtime_error("cannot resolve " + path);
    }
    return buffer;
}

} // namespace

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "olbin-uninstaller-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the name of the folder
    // created.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = resolved(pattern);
    // Throwing from the constructor means the destructor never runs, so remove_all is not reached
    // with such a path.
    if (path_ == "/" || path_.size() < 2) {
        throw std::runtime_error("temporary folder resolved to " + path_);
    }
}

ScratchFolder::~ScratchFolder() {
    // Folders a test made read-only must become writable again to be emptied; links are not
    // followed, neither here nor by remove_all.
    std::error_code error;
    for (fs::recursive_directory_iterator it(path_, error), end; !error && it != end;
         it.increment(error)) {
        // is_directory() follows links, hence the second test. The permission is added before the
        // iterator advances into the folder.
        if (it->is_directory() && !it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    fs::remove_all(path_, error);
}

std::string ScratchFolder::inside(const std::string& relative) const {
    const fs::path part(relative);
    // Any ".." part is refused, even in "a/../b", which would stay inside.
    if (relative.empty() || part.is_absolute() ||
        std::any_of(part.begin(), part.end(), [](const fs::path& p) { return p == ".."; })) {
        throw std::runtime_error("not a path inside the scratch folder: " + relative);
    }
    return path_ + "/" + relative;
}

std::string ScratchFolder::file(const std::string& relative, const std::string& content) {
    const std::string path = inside(relative);
    fs::create_directories(fs::path(path).parent_path());
    // Replaces the content of a file that already exists.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string ScratchFolder::folder(const std::string& relative) {
    const std::string path = inside(relative);
    fs::create_directories(path);
    return path;
}

std::string ScratchFolder::link(const std::string& relative, const std::string& target) {
    const std::string path = inside(relative);
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(target, path);
    return path;
}

std::string ScratchFolder::guarded_root(const std::string& path) const {
    const std::string root = resolved(path);
    // The added slash keeps out the folder itself and siblings whose names merely begin with its
    // name.
    if (root == "/" || root.rfind(path_ + "/", 0) != 0) {
        throw std::runtime_error("refusing receipts root " + root + " outside " + path_);
    }
    return root;
}

std::vector<std::string> ScratchFolder::snapshot(const std::string& relative) const {
    const std::string top = relative.empty() ? path_ : inside(relative);
    std::vector<std::string> entries;
    for (fs::recursive_directory_iterator it(top), end; it != end; ++it) {
        // Entries are named from the scratch folder, not from `relative`: a file below "volume"
        // starts with "/volume/".
        std::string entry = it->path().string().substr(path_.size());
        // Must come first, because is_regular_file() follows links.
        if (it->is_symlink()) {
            entry += " -> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            entry += " = " + content.str();
        } else {
            entry += "/";
        }
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool ScratchFolder::exists(const std::string& relative) const {
    // Looks at the link itself, so a dangling link exists.
    std::error_code error;
    return fs::exists(fs::symlink_status(inside(relative), error));
}

void ScratchFolder::hand_to(uid_t uid, gid_t gid) const {
    // lchown changes a link, not its target. The iterator skips the top folder, so it is done
    // here.
    if (::lchown(path_.c_str(), uid, gid) != 0) {
        throw std::runtime_error("cannot hand over " + path_);
    }
    for (fs::recursive_directory_iterator it(path_), end; it != end; ++it) {
        if (::lchown(it->path().c_str(), uid, gid) != 0) {
            throw std::runtime_error("cannot hand over " + it->path().string());
        }
    }
}

} // namespace olbin::uninstaller::testing
