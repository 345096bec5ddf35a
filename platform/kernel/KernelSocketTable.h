// The local-socket name space of one machine behind KernelSocket.h: which paths accept a
// connection, the sockets open, and a record of every connect attempt for tests.
#pragma once

#include "platform/kernel/Clock.h"
#include "platform/kernel/KernelSocket.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace olbin::kernel {

// One sock_connect call as it was made.
struct SocketConnectRecord {
    std::string path;    // path bytes up to the first NUL within the address's length
    uint8_t length_byte; // sun_len as given
    uint8_t family;      // sun_family as given
    errno_t result;      // what sock_connect answered
    Nanos at;            // uptime of the call
};

class KernelSocketTable {
public:
    static constexpr size_t kMaxRecords = 1024;

    KernelSocketTable();
    ~KernelSocketTable();
    KernelSocketTable(const KernelSocketTable&) = delete;
    KernelSocketTable& operator=(const KernelSocketTable&) = delete;

    // Makes `path` answer connects: accepting (0) or refusing (ECONNREFUSED). Any thread.
    void listen(const std::string& path, bool accept = true);
    void unlisten(const std::string& path);

    std::vector<SocketConnectRecord> connects() const;
    size_t dropped_records() const;
    size_t open_sockets() const;

    // The KPI behind KernelSocket.h.
    errno_t create(int domain, int type, int protocol, socket_t* new_so);
    errno_t connect(socket_t so, const kern_sockaddr* to, Nanos now);
    void close(socket_t so);

private:
    void record_locked(SocketConnectRecord record);

    mutable std::mutex mutex_;
    std::map<std::string, bool> listening_;
    std::map<kern_socket*, std::unique_ptr<kern_socket>> sockets_;
    std::deque<SocketConnectRecord> records_;
    size_t dropped_ = 0;
};

} // namespace olbin::kernel
