// A fresh temporary folder for one test, removed with everything in it at the end. The tests
// build their receipts roots, sentinels and link targets only inside it, so that even a
// removal that wrongly got past every check lands inside this folder. guarded_root() is the
// only way a test hands a root to the uninstaller: it refuses "/" and any root that is not
// strictly inside this folder.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace olbin::uninstaller::testing {

class ScratchFolder {
public:
    ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();

    // The folder itself: absolute, resolved.
    const std::string& path() const { return path_; }

    // Each takes a path relative to the folder (no "..", not absolute), creates the missing
    // folders above it and returns the absolute path.
    std::string file(const std::string& relative, const std::string& content = "");
    std::string folder(const std::string& relative);
    std::string link(const std::string& relative, const std::string& target);

    // `path` resolved, when it lies strictly inside this folder; throws otherwise.
    std::string guarded_root(const std::string& path) const;

    // Every entry below `relative` ("" for the whole folder), sorted, a link with its target
    // and a file with its content: equal snapshots mean nothing there changed.
    std::vector<std::string> snapshot(const std::string& relative = "") const;
    bool exists(const std::string& relative) const;

    // Makes `uid` the owner of everything in the folder, for a program run as that user.
    void hand_to(uid_t uid, gid_t gid) const;

private:
    std::string inside(const std::string& relative) const;

    std::string path_;
};

} // namespace olbin::uninstaller::testing
