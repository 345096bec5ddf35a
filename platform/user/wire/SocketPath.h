// Where the simulated computer's socket lives: the path named by OLBIN_SIMHOST_SOCKET, else
// "olbin-simhost.sock" in the user's runtime directory ($XDG_RUNTIME_DIR), else
// /tmp/olbin-<uid>/simhost.sock in a directory private to the user.
#pragma once

#include <string>
#include <sys/un.h>

namespace olbin::wire {

inline constexpr const char* kSocketPathVariable = "OLBIN_SIMHOST_SOCKET";
inline constexpr const char* kSocketFileName = "olbin-simhost.sock";

// The path both ends use, read from the environment at each call.
std::string default_socket_path();

// Fills `address` for `path`. False (with `error`) for an empty path or one longer than a
// socket address holds.
bool make_socket_address(const std::string& path, sockaddr_un& address, std::string& error);

// Server side, before binding: when `path` lies in the per-user fallback directory
// (/tmp/olbin-<uid>), creates that directory with mode 0700 if it is missing, and refuses one
// that is not a real directory owned by this user with no access for others (so no other user
// can put a socket of their own in our place). Other directories are the caller's choice and
// must exist. False with `error` when the directory is not fit.
bool prepare_socket_directory(const std::string& path, std::string& error);

} // namespace olbin::wire
