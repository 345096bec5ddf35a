// The kernel's socket calls, as far as the driver uses them: create a local stream socket,
// connect it to a path, close it. Backed by the machine's KernelSocketTable: nothing touches
// the host's file system; tests say which paths accept and read what was attempted.
//
// Addresses have the BSD layout the driver fills in: a length byte, a family byte, the path.
// Any simulated thread or inline event; none of these calls blocks.
#pragma once

#include "platform/kernel/IOTypes.h"

#include <cstdint>
#include <sys/socket.h>

struct kern_socket;
using socket_t = kern_socket*;

struct kern_sockaddr {
    uint8_t sa_len;
    uint8_t sa_family;
    char sa_data[14];
};

struct kern_sockaddr_un {
    uint8_t sun_len;    // bytes of the address that are used: 2 + the path length
    uint8_t sun_family; // AF_LOCAL
    char sun_path[104];
};

using sock_upcall = void (*)(socket_t so, void* cookie, int waitf);

// Only AF_LOCAL (PF_LOCAL) stream sockets exist: other domains or types answer EAFNOSUPPORT
// or EPROTOTYPE. The upcall is accepted and never called (nothing is ever received).
errno_t sock_socket(int domain, int type, int protocol, sock_upcall callback, void* cookie,
                    socket_t* new_so);
// 0 when the path accepts; ENOENT when nothing listens there, ECONNREFUSED when it refuses,
// EINVAL for a malformed address, EAFNOSUPPORT for another family, EISCONN when connected,
// EBADF for an unknown socket. Every attempt is recorded.
errno_t sock_connect(socket_t so, const kern_sockaddr* to, int flags);
// Closes and frees the socket; an unknown socket is ignored.
void sock_close(socket_t so);
