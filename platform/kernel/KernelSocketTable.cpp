/*
 * Simulates local stream sockets with maps in memory. The table owns each socket and hands out its
 * raw pointer as the handle, which connect and close look up again. A connect checks the address
 * against the listening paths, marks the socket on success and stores the outcome in a bounded
 * record queue. One mutex guards the maps, the records and each socket's connected flag.
 */
#include "platform/kernel/KernelSocketTable.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

// One socket of the table: a local stream socket, connected or not.
struct kern_socket {
    bool connected = false;
};

namespace olbin::kernel {

KernelSocketTable::KernelSocketTable() = default;
KernelSocketTable::~KernelSocketTable() = default;

void KernelSocketTable::listen(const std::string& path, bool accept) {
    std::lock_guard lock(mutex_);
    listening_[path] = accept;
}

// Later connects to the path get ENOENT; sockets already connected keep their flag.
void KernelSocketTable::unlisten(const std::string& path) {
    std::lock_guard lock(mutex_);
    listening_.erase(path);
}

std::vector<SocketConnectRecord> KernelSocketTable::connects() const {
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.end()};
}

size_t KernelSocketTable::dropped_records() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

size_t KernelSocketTable::open_sockets() const {
    std::lock_guard lock(mutex_);
    return sockets_.size();
}

errno_t KernelSocketTable::create(int domain, int type, int, socket_t* new_so) {
    if (!new_so)
        return EINVAL;
    *new_so = nullptr;
    if (domain != PF_LOCAL)
        return EAFNOSUPPORT;
    if (type != SOCK_STREAM)
        return EPROTOTYPE;
    auto socket = std::make_unique<kern_socket>();
    std::lock_guard lock(mutex_);
    *new_so = socket.get();
    // std::move is only a cast here, so get() still reads the pointer for the key before the map's
    // own unique_ptr takes it over.
    sockets_.emplace(socket.get(), std::move(socket));
    return 0;
}

void KernelSocketTable::record_locked(SocketConnectRecord record) {
    records_.push_back(std::move(record));
    if (records_.size() > kMaxRecords) {
        records_.pop_front();
        ++dropped_;
    }
}

errno_t KernelSocketTable::connect(socket_t so, const kern_sockaddr* to, Nanos now) {
    std::lock_guard lock(mutex_);
    // The handle is only compared as a key until it is found, so a null or unknown one is never
    // dereferenced.
    auto it = sockets_.find(so);
    if (it == sockets_.end())
        return EBADF;
    if (!to)
        return EINVAL;
    const auto* address = reinterpret_cast<const kern_sockaddr_un*>(to);
    SocketConnectRecord record{{}, address->sun_len, address->sun_family, 0, now};
    constexpr size_t kHeader = offsetof(kern_sockaddr_un, sun_path);
    // The path is what the length byte covers, up to its first NUL; a length beyond the
    // address structure is refused rather than read past.
    if (address->sun_len > kHeader && address->sun_len <= sizeof(kern_sockaddr_un)) {
        // The path needs no terminating NUL: a sun_len of 4 covers the 2 header bytes and 2 path
        // bytes, and strnlen stops there.
        size_t limit = address->sun_len - kHeader;
        record.path.assign(address->sun_path, strnlen(address->sun_path, limit));
    }
    // The first failing test decides the answer, so a wrong family wins over a bad length, and a
    // connected socket gets EISCONN whether or not the path listens.
    if (address->sun_family != AF_LOCAL)
        record.result = EAFNOSUPPORT;
    else if (address->sun_len <= kHeader || address->sun_len > sizeof(kern_sockaddr_un) ||
             record.path.empty())
        record.result = EINVAL;
    else if (it->second->connected)
        record.result = EISCONN;
    else if (auto listener = listening_.find(record.path); listener == listening_.end())
        record.result = ENOENT;
    else if (!listener->second)
        record.result = ECONNREFUSED;
    if (record.result == 0)
        it->second->connected = true;
    errno_t result = record.result;
    record_locked(std::move(record));
    return result;
}

void KernelSocketTable::close(socket_t so) {
    // Declared before the lock, so it is destroyed after it: the socket is freed once the mutex is
    // released.
    std::unique_ptr<kern_socket> closed;
    std::lock_guard lock(mutex_);
    auto it = sockets_.find(so);
    if (it == sockets_.end())
        return;
    closed = std::move(it->second);
    sockets_.erase(it);
}

} // namespace olbin::kernel
