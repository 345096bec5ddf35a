// Sends and receives whole packets of the protocol on a connected SOCK_SEQPACKET Unix socket,
// each with at most one file descriptor (SCM_RIGHTS). Packet boundaries are the socket's, so
// a message is never split or merged; an oversized packet is detected (MSG_TRUNC), never read
// in part as if it were whole.
//
// Thread use: one thread receives; sends from several threads must be serialised by the
// caller (one sendmsg per packet keeps packets whole, but replies and events must keep their
// order).
#pragma once

#include "platform/user/wire/OwnedFd.h"

#include <cstdint>
#include <span>
#include <vector>

namespace olbin::wire {

struct ReceivedPacket {
    enum class Status {
        Packet,    // `bytes` holds one packet (its header not yet checked)
        Closed,    // the peer closed its end (or the socket was shut down)
        Malformed, // oversized packet, more than one descriptor, or a truncated control part
        Error,     // the socket failed (errno in `error`)
    };
    Status status = Status::Error;
    std::vector<uint8_t> bytes;
    OwnedFd fd; // the descriptor that came with the packet, if any
    int error = 0;
};

// Blocks until a packet arrives. With `accept_fd` false a packet that carries a descriptor is
// Malformed (the descriptor is closed).
ReceivedPacket receive_packet(int socket_fd, bool accept_fd);

// Sends one packet, with `fd` attached when it is not -1. 0, or the errno of the failure
// (EPIPE when the peer is gone; never raises SIGPIPE).
int send_packet(int socket_fd, std::span<const uint8_t> packet, int fd = -1);

} // namespace olbin::wire
