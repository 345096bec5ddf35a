// The objects behind the names of IOKitLib.h, as the handle table keeps them. Internal to the
// user library.
#pragma once

#include "platform/user/IOKitLib.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace olbin::user {

class Link;

class UserObject {
public:
    enum class Kind { MasterPort, Service, FireWireService, Iterator, Connection, Port };

    explicit UserObject(Kind kind) : kind_(kind) {}
    virtual ~UserObject() = default;
    UserObject(const UserObject&) = delete;
    UserObject& operator=(const UserObject&) = delete;

    Kind kind() const { return kind_; }

private:
    const Kind kind_;
};

// A private link named as a master port.
struct MasterPortObject : UserObject {
    explicit MasterPortObject(std::shared_ptr<Link> l) : UserObject(Kind::MasterPort), link(l) {}
    std::shared_ptr<Link> link;
};

// A service of the simulated computer's registry, by registry entry id.
struct ServiceObject : UserObject {
    ServiceObject(std::shared_ptr<Link> l, uint64_t i)
        : UserObject(Kind::Service), link(l), id(i) {}
    std::shared_ptr<Link> link;
    uint64_t id;
};

// A FireWire device found by GUID, for the FireWire user library (FireWireLib.h).
struct FireWireServiceObject : UserObject {
    FireWireServiceObject(std::shared_ptr<Link> l, uint64_t g)
        : UserObject(Kind::FireWireService), link(l), guid(g) {}
    std::shared_ptr<Link> link;
    uint64_t guid;
};

// Objects waiting to be taken with IOIteratorNext; each name holds one reference. An
// iterator of a matching notification also ends that notification when it goes.
struct IteratorObject : UserObject {
    IteratorObject() : UserObject(Kind::Iterator) {}
    std::mutex mutex; // guards objects; taken before HandleTable's (order: Link.h)
    std::deque<io_object_t> objects;
    std::weak_ptr<Link> link;
    uint32_t notification = 0; // 0: a plain iterator
};

struct Mapping {
    void* address = nullptr;
    size_t size = 0;
};

// An open connection to a user client.
struct ConnectionObject : UserObject {
    ConnectionObject(std::shared_ptr<Link> l, uint32_t c)
        : UserObject(Kind::Connection), link(l), connection(c) {}
    std::shared_ptr<Link> link;
    uint32_t connection;
    std::mutex mutex; // guards mappings and closed
    std::multimap<uint32_t, Mapping> mappings; // by memory type
    bool closed = false;
};

// The mach port name of a notification port.
struct PortObject : UserObject {
    explicit PortObject(IONotificationPort* p) : UserObject(Kind::Port), port(p) {}
    IONotificationPort* port;
};

} // namespace olbin::user
