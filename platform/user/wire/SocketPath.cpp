/*
 * Chooses the socket's path, turns it into a Unix socket address and checks the directory that
 * will hold it. One helper names the per-user directory both when the default path is built and
 * when a path is tested for lying in it, so the two agree on which directory gets the strict
 * checks.
 */
#include "platform/user/wire/SocketPath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olbin::wire {

namespace {

std::string fallback_directory() {
    return "/tmp/olbin-" + std::to_string(::getuid());
}

// Works on the text alone: "/run/a.sock" gives "/run", "/a.sock" gives "/" and "a.sock" gives ".".
std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string default_socket_path() {
    if (const char* explicit_path = std::getenv(kSocketPathVariable);
        explicit_path != nullptr && explicit_path[0] != '\0')
        return explicit_path;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/" + kSocketFileName;
    return fallback_directory() + "/simhost.sock";
}

bool make_socket_address(const std::string& path, sockaddr_un& address, std::string& error) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty()) {
        error = "the socket path is empty";
        return false;
    }
    // An equal size is refused too, because one byte must stay for the NUL left by the memset: a
    // 108-byte sun_path takes at most 107 characters.
    if (path.size() >= sizeof address.sun_path) {
        error = "the socket path is longer than " + std::to_string(sizeof address.sun_path - 1) +
                " bytes: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

bool prepare_socket_directory(const std::string& path, std::string& error) {
    const std::string directory = parent_of(path);
    struct stat info {};
    if (directory != fallback_directory()) {
        if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            error = "the socket's directory does not exist: " + directory;
            return false;
        }
        return true;
    }
    // An entry that already exists is no failure yet; the checks below decide whether it is fit.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + directory + ": " + std::strerror(errno);
        return false;
    }
    // lstat does not follow a symbolic link, so a link under this name fails the directory test
    // even when it points to a directory.
    if (::lstat(directory.c_str(), &info) != 0) {
        error = "cannot inspect " + directory + ": " + std::strerror(errno);
        return false;
    }
    // Mode 0750 leaves 050 under the mask and is refused; 0700 leaves 0.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        error = directory + " is not a private directory of this user (mode 0700)";
        return false;
    }
    return true;
}

} // namespace olbin::wire
