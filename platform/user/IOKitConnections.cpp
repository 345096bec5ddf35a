// The connection half of IOKitLib.h: opening and closing user-client connections, method
// calls, notification ports of a connection and memory mapping.
#include "platform/user/HandleTable.h"
#include "platform/user/IOKitLib.h"
#include "platform/user/IONotificationPort.h"
#include "platform/user/Link.h"
#include "platform/user/ObjectFinisher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>

using olbin::user::ConnectionObject;
using olbin::user::HandleTable;
using olbin::user::Link;
using olbin::user::UserObject;
namespace wire = olbin::wire;

namespace {

// Looks up an open connection by name. Unknown names, names of other kinds of object and
// connections marked closed all come back as null, so the calls below need a single test.
std::shared_ptr<ConnectionObject> connection_of(io_connect_t connect) {
    auto connection =
        HandleTable::shared().find_as<ConnectionObject>(connect, UserObject::Kind::Connection);
    if (connection) {
        // The closed flag is read under the connection's own mutex. The table's lock has already
        // been dropped by then, as find_as returns a shared pointer.
        std::lock_guard lock(connection->mutex);
        if (connection->closed)
            return nullptr;
    }
    return connection;
}

// The server's name of a notification port given by its mach port, on `link`; 0 for none.
bool remote_port(mach_port_t port, const std::shared_ptr<Link>& link, uint32_t& remote) {
    // Set first, so a missing port leaves 0, which stands for no port in the request, and still
    // counts as success.
    remote = 0;
    if (port == MACH_PORT_NULL)
        return true;
    auto object =
        HandleTable::shared().find_as<olbin::user::PortObject>(port, UserObject::Kind::Port);
    // A port's remote name belongs to the link it was made on, so a port from another link is
    // refused rather than sent where the number could mean something else.
    if (!object || object->port->link() != link)
        return false;
    remote = object->port->remote();
    return true;
}

} // namespace

// Asks the server for a connection to the service and files the answer in the handle table under a
// new name with one reference. *connect is written only on success.
kern_return_t IOServiceOpen(io_service_t service, task_port_t, uint32_t type,
                            io_connect_t* connect) {
    auto object = HandleTable::shared().find_as<olbin::user::ServiceObject>(
        service, UserObject::Kind::Service);
    // The output pointer is checked before the call, so the server is not asked for a connection
    // whose name could not be handed back.
    if (!object || connect == nullptr)
        return kIOReturnBadArgument;
    auto reply = object->link->transport().call(wire::MessageType::ServiceOpen,
                                                wire::ServiceOpen{object->id, type});
    if (reply.status != kIOReturnSuccess)
        return reply.status;
    wire::ConnectionOpened opened;
    if (!reply.decode(opened))
        return kIOReturnIPCError;
    *connect = HandleTable::shared().add(
        std::make_shared<ConnectionObject>(object->link, opened.connection));
    return kIOReturnSuccess;
}

kern_return_t IOServiceClose(io_connect_t connect) {
    // The table is searched directly rather than through connection_of, so a name whose connection
    // is already marked closed can still have its reference dropped.
    auto connection =
        HandleTable::shared().find_as<ConnectionObject>(connect, UserObject::Kind::Connection);
    if (!connection)
        return kIOReturnBadArgument;
    // The connection is closed before its name is released, and the caller gets the status of the
    // close; the status of the release is not reported. Only one reference is dropped, so a name
    // that was also retained stays in the table.
    kern_return_t status = olbin::user::close_connection(*connection);
    kern_return_t released;
    HandleTable::shared().release(connect, released);
    return status;
}

// Carries every method call variant in this group. The capacities are read from *outputCnt and
// *outputStructCnt on entry, and the same variables receive the actual sizes on success. When a
// call fails, the outputs and their counts are left as they were.
kern_return_t IOConnectCallAsyncMethod(mach_port_t connection, uint32_t selector,
                                       mach_port_t wake_port, uint64_t* reference,
                                       uint32_t referenceCnt, const uint64_t* input,
                                       uint32_t inputCnt, const void* inputStruct,
                                       size_t inputStructCnt, uint64_t* output, uint32_t* outputCnt,
                                       void* outputStruct, size_t* outputStructCnt) {
    auto object = connection_of(connection);
    if (!object)
        return kIOReturnNotOpen;
    // A null count pointer means a capacity of 0, so the caller expects no output of that kind and
    // a reply that carries some is rejected.
    const uint32_t output_capacity = outputCnt != nullptr ? *outputCnt : 0;
    const size_t structure_capacity = outputStructCnt != nullptr ? *outputStructCnt : 0;
    // Limits are checked before anything is copied or sent, and a null pointer is allowed only
    // beside a count of 0. The limit checks also make the later narrowing of the structure
    // capacity to 32 bits depend on kMaxStructureBytes.
    if (inputCnt > wire::kMaxScalars || output_capacity > wire::kMaxScalars ||
        inputStructCnt > wire::kMaxStructureBytes ||
        structure_capacity > wire::kMaxStructureBytes ||
        referenceCnt > wire::kMaxAsyncReferenceWords || (inputCnt > 0 && input == nullptr) ||
        (inputStructCnt > 0 && inputStruct == nullptr) ||
        (output_capacity > 0 && output == nullptr) ||
        (structure_capacity > 0 && outputStruct == nullptr) ||
        (referenceCnt > 0 && reference == nullptr))
        return kIOReturnBadArgument;

    wire::CallMethod call;
    call.connection = object->connection;
    call.selector = selector;
    call.scalar_input.assign(input, input + inputCnt);
    const auto* bytes = static_cast<const uint8_t*>(inputStruct);
    call.structure_input.assign(bytes, bytes + inputStructCnt);
    call.scalar_output_capacity = output_capacity;
    call.structure_output_capacity = static_cast<uint32_t>(structure_capacity);
    // Without a wake port the call is synchronous: the request keeps its default wake port, and
    // the reference words are not sent.
    if (wake_port != MACH_PORT_NULL) {
        if (!remote_port(wake_port, object->link, call.wake_port))
            return kIOReturnBadArgument;
        call.reference.assign(reference, reference + referenceCnt);
    }

    auto reply = object->link->transport().call(wire::MessageType::CallMethod, call);
    if (reply.status != kIOReturnSuccess)
        return reply.status;
    wire::MethodOutput answer;
    // The reply's sizes are checked against the caller's capacities before either output is
    // written. With room for 2 scalars, a reply of 3 is an IPC error and nothing is copied.
    if (!reply.decode(answer) || answer.scalar_output.size() > output_capacity ||
        answer.structure_output.size() > structure_capacity)
        return kIOReturnIPCError;
    std::copy(answer.scalar_output.begin(), answer.scalar_output.end(), output);
    if (outputCnt != nullptr)
        *outputCnt = static_cast<uint32_t>(answer.scalar_output.size());
    if (!answer.structure_output.empty())
        std::memcpy(outputStruct, answer.structure_output.data(), answer.structure_output.size());
    if (outputStructCnt != nullptr)
        *outputStructCnt = answer.structure_output.size();
    return kIOReturnSuccess;
}

// The synchronous form is the asynchronous one with no wake port and no reference words.
kern_return_t IOConnectCallMethod(mach_port_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt) {
    return IOConnectCallAsyncMethod(connection, selector, MACH_PORT_NULL, nullptr, 0, input,
                                    inputCnt, inputStruct, inputStructCnt, output, outputCnt,
                                    outputStruct, outputStructCnt);
}

// Passing null for the structure output count makes its capacity 0, so a method that answers with
// a structure fails here with kIOReturnIPCError.
kern_return_t IOConnectCallScalarMethod(mach_port_t connection, uint32_t selector,
                                        const uint64_t* input, uint32_t inputCnt, uint64_t* output,
                                        uint32_t* outputCnt) {
    return IOConnectCallMethod(connection, selector, input, inputCnt, nullptr, 0, output, outputCnt,
                               nullptr, nullptr);
}

kern_return_t IOConnectCallStructMethod(mach_port_t connection, uint32_t selector,
                                        const void* inputStruct, size_t inputStructCnt,
                                        void* outputStruct, size_t* outputStructCnt) {
    return IOConnectCallMethod(connection, selector, nullptr, 0, inputStruct, inputStructCnt,
                               nullptr, nullptr, outputStruct, outputStructCnt);
}

// Passing MACH_PORT_NULL sends port 0 to the server. The reference value travels with the request,
// and the server's status is returned unchanged.
kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference) {
    auto object = connection_of(connect);
    if (!object)
        return kIOReturnNotOpen;
    wire::SetNotificationPort request;
    request.connection = object->connection;
    request.type = type;
    request.reference = reference;
    if (!remote_port(port, object->link, request.port))
        return kIOReturnBadArgument;
    return object->link->transport().call(wire::MessageType::SetNotificationPort, request).status;
}

// The server supplies a file descriptor and a length, which are mapped into this process.
// *atAddress is output only: its value on entry is not used and the system picks the address.
kern_return_t IOConnectMapMemory64(io_connect_t connect, uint32_t memoryType, task_port_t,
                                   mach_vm_address_t* atAddress, mach_vm_size_t* ofSize,
                                   IOOptionBits options) {
    auto object = connection_of(connect);
    if (!object)
        return kIOReturnNotOpen;
    if (atAddress == nullptr || ofSize == nullptr)
        return kIOReturnBadArgument;
    const bool read_only = (options & kIOMapReadOnly) != 0;
    auto reply = object->link->transport().call(wire::MessageType::MapMemory,
                                                wire::MapMemory{object->connection, memoryType});
    if (reply.status != kIOReturnSuccess)
        return reply.status;
    wire::MemoryMapped mapped;
    // A zero length is refused here because mmap cannot map an empty range.
    if (!reply.decode(mapped) || !reply.fd.valid() || mapped.length == 0)
        return kIOReturnIPCError;
    // Asking for a writable mapping of read-only memory fails before mmap is tried. The caller has
    // to pass kIOMapReadOnly to map such memory.
    if (mapped.read_only && !read_only)
        return kIOReturnNotWritable;
    const int protection = read_only ? PROT_READ : PROT_READ | PROT_WRITE;
    // MAP_SHARED makes writes reach the same memory the server's descriptor refers to; a private
    // mapping would keep them in this process. The mapping does not need the descriptor to stay
    // open.
    void* address = ::mmap(nullptr, mapped.length, protection, MAP_SHARED, reply.fd.get(), 0);
    // The descriptor itself may forbid the requested access, which mmap reports as EACCES or
    // EPERM; these give the same answer as the read-only check above.
    if (address == MAP_FAILED)
        return (errno == EACCES || errno == EPERM) ? kIOReturnNotWritable : kIOReturnVMError;
    {
        // The lock covers only the bookkeeping, not the server call or mmap. The size is recorded
        // because unmapping is given just a type and an address.
        std::lock_guard lock(object->mutex);
        object->mappings.emplace(memoryType,
                                 olbin::user::Mapping{address, static_cast<size_t>(mapped.length)});
    }
    *atAddress = reinterpret_cast<uintptr_t>(address);
    *ofSize = mapped.length;
    return kIOReturnSuccess;
}

kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 mach_vm_address_t* atAddress, mach_vm_size_t* ofSize,
                                 IOOptionBits options) {
    return IOConnectMapMemory64(connect, memoryType, intoTask, atAddress, ofSize, options);
}

// Undoes one mapping, found by its type and the exact address that was returned for it; an address
// inside the range does not match. A closed or unknown connection gives kIOReturnBadArgument here,
// where the other calls answer kIOReturnNotOpen.
kern_return_t IOConnectUnmapMemory64(io_connect_t connect, uint32_t memoryType, task_port_t,
                                     mach_vm_address_t atAddress) {
    auto object = connection_of(connect);
    if (!object)
        return kIOReturnBadArgument;
    // Held across the search, the munmap and the erase, so two threads passing the same address
    // cannot both unmap it: the second finds no entry.
    std::lock_guard lock(object->mutex);
    auto range = object->mappings.equal_range(memoryType);
    for (auto it = range.first; it != range.second; ++it) {
        if (reinterpret_cast<uintptr_t>(it->second.address) == atAddress) {
            ::munmap(it->second.address, it->second.size);
            // Erasing invalidates the iterator, so the function must return here rather than
            // continue the loop.
            object->mappings.erase(it);
            return kIOReturnSuccess;
        }
    }
    return kIOReturnBadArgument;
}
