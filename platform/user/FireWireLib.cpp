/*
 * Gives a program access to a FireWire device by turning each operation into a message on the
 * service's link. Control starts at a service name, which yields a plug-in object, whose
 * QueryInterface creates device interfaces sharing the same link and GUID. A device interface must
 * be opened before it can transfer: Open stores the handle the server returns, Read and Write send
 * it with each request, and Close gives it up. Both classes count their own references and delete
 * themselves at zero.
 */
#include "platform/user/FireWireLib.h"

#include "platform/user/HandleTable.h"
#include "platform/user/Link.h"

#include <cstring>

using olbin::user::HandleTable;
using olbin::user::UserObject;
namespace wire = olbin::wire;

// These identifiers are interned, so the checks below compare pointers rather than names. The
// intern table is built on first use, which lets it serve these initialisers before main.
const CFUUIDRef kIOFireWireLibTypeID = olbin_cf_uuid_constant("IOFireWireLibTypeID");
const CFUUIDRef kIOCFPlugInInterfaceID = olbin_cf_uuid_constant("IOCFPlugInInterfaceID");
const CFUUIDRef kIOFireWireDeviceInterfaceID =
    olbin_cf_uuid_constant("IOFireWireDeviceInterfaceID");
const CFUUIDRef kIOFireWireDeviceInterfaceID_v9 =
    olbin_cf_uuid_constant("IOFireWireDeviceInterfaceID_v9");

// ^ IOFireWireDeviceInterface

IOFireWireDeviceInterface::IOFireWireDeviceInterface(std::shared_ptr<olbin::user::Link> link,
                                                     uint64_t guid, io_service_t service)
    : link_(std::move(link)), guid_(guid), service_(service) {}

IOFireWireDeviceInterface::~IOFireWireDeviceInterface() {
    Close();
}

ULONG IOFireWireDeviceInterface::AddRef() {
    return ++references_;
}

ULONG IOFireWireDeviceInterface::Release() {
    // The new count is kept in a local because the object's members are gone once it has deleted
    // itself.
    const ULONG left = --references_;
    if (left == 0)
        delete this;
    return left;
}

IOReturn IOFireWireDeviceInterface::Open() {
    // An interface that is already open is refused here without asking the server, so a second
    // Open cannot overwrite the stored handle and lose it.
    if (handle_ != 0)
        return kIOReturnExclusiveAccess;
    auto reply =
        link_->transport().call(wire::MessageType::FireWireOpen, wire::FireWireOpen{guid_});
    if (reply.status != kIOReturnSuccess)
        return reply.status;
    wire::FireWireOpened opened;
    // Zero is the mark of a closed interface, so a reply carrying handle 0 cannot be accepted as
    // an open one.
    if (!reply.decode(opened) || opened.handle == 0)
        return kIOReturnIPCError;
    handle_ = opened.handle;
    return kIOReturnSuccess;
}

// Closing twice is harmless, because the first call clears the handle and the second returns
// early. The destructor relies on this.
void IOFireWireDeviceInterface::Close() {
    if (handle_ == 0)
        return;
    // With the link down there is nobody to tell, but the handle is still cleared so that IsOpen
    // answers false afterwards.
    if (link_->alive())
        link_->transport().call(wire::MessageType::FireWireClose, wire::FireWireClose{handle_});
    handle_ = 0;
}

IOReturn IOFireWireDeviceInterface::Read(io_object_t, const FWAddress* address, void* buffer,
                                         uint32_t* size, Boolean failOnReset, uint32_t generation) {
    // A null buffer is accepted only for a transfer of zero bytes. These checks leave *size as it
    // was, while the failures after the call set it to 0.
    if (address == nullptr || size == nullptr || (buffer == nullptr && *size > 0) ||
        *size > wire::kMaxFireWireBytes)
        return kIOReturnBadArgument;
    if (handle_ == 0)
        return kIOReturnNotOpen;
    wire::FireWireRead request;
    request.handle = handle_;
    request.address = {address->nodeID, address->addressHi, address->addressLo};
    request.size = *size;
    request.generation = generation;
    request.fail_on_reset = failOnReset;
    auto reply = link_->transport().call(wire::MessageType::FireWireRead, request);
    if (reply.status != kIOReturnSuccess) {
        *size = 0;
        return reply.status;
    }
    wire::FireWireData data;
    // The reply's length is checked against the caller's buffer before the copy. For a request of
    // 512 bytes, a reply of 500 is accepted and sets *size to 500, while one of 520 is an IPC
    // error and copies nothing.
    if (!reply.decode(data) || data.data.size() > *size) {
        *size = 0;
        return kIOReturnIPCError;
    }
    if (!data.data.empty())
        std::memcpy(buffer, data.data.data(), data.data.size());
    *size = static_cast<uint32_t>(data.data.size());
    return kIOReturnSuccess;
}

IOReturn IOFireWireDeviceInterface::Write(io_object_t, const FWAddress* address, const void* buffer,
                                          uint32_t* size, Boolean failOnReset,
                                          uint32_t generation) {
    if (address == nullptr || size == nullptr || (buffer == nullptr && *size > 0) ||
        *size > wire::kMaxFireWireBytes)
        return kIOReturnBadArgument;
    if (handle_ == 0)
        return kIOReturnNotOpen;
    wire::FireWireWrite request;
    request.handle = handle_;
    request.address = {address->nodeID, address->addressHi, address->addressLo};
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The bytes are copied into the request, and a null buffer with size 0 gives an empty range.
    request.data.assign(bytes, bytes + *size);
    request.generation = generation;
    request.fail_on_reset = failOnReset;
    auto reply = link_->transport().call(wire::MessageType::FireWireWrite, request);
    wire::FireWireWritten written;
    if (reply.status != kIOReturnSuccess) {
        *size = 0;
        return reply.status;
    }
    // The server may report fewer bytes than were sent, but a larger count cannot be true and is
    // treated as a broken reply.
    if (!reply.decode(written) || written.size > *size) {
        *size = 0;
        return kIOReturnIPCError;
    }
    *size = written.size;
    return kIOReturnSuccess;
}

// ^ IOCFPlugInInterface

IOCFPlugInInterface::IOCFPlugInInterface(std::shared_ptr<olbin::user::Link> link, uint64_t guid,
                                         io_service_t service)
    : link_(std::move(link)), guid_(guid), service_(service) {
    // Keeps the service name in the handle table while the plug-in lives, even if the caller
    // releases its own reference; the destructor gives this one back.
    IOObjectRetain(service_);
}

IOCFPlugInInterface::~IOCFPlugInInterface() {
    IOObjectRelease(service_);
}

// Both device identifiers lead to the same class. Each successful call makes a separate object
// with one reference and no handle, so every one needs its own Open and Release. On an unknown
// identifier *object is null.
HRESULT IOCFPlugInInterface::QueryInterface(CFUUIDRef interfaceID, void** object) {
    if (object == nullptr)
        return E_NOINTERFACE;
    *object = nullptr;
    if (interfaceID != kIOFireWireDeviceInterfaceID &&
        interfaceID != kIOFireWireDeviceInterfaceID_v9)
        return E_NOINTERFACE;
    *object = new IOFireWireDeviceInterface(link_, guid_, service_);
    return S_OK;
}

ULONG IOCFPlugInInterface::AddRef() {
    return ++references_;
}

ULONG IOCFPlugInInterface::Release() {
    const ULONG left = --references_;
    if (left == 0)
        delete this;
    return left;
}

kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                CFUUIDRef interfaceType,
                                                IOCFPlugInInterface** theInterface,
                                                int32_t* theScore) {
    if (theInterface == nullptr)
        return kIOReturnBadArgument;
    *theInterface = nullptr;
    auto device = HandleTable::shared().find_as<olbin::user::FireWireServiceObject>(
        service, UserObject::Kind::FireWireService);
    // A null device covers both an unknown name and a name of another kind of object.
    if (!device || pluginType != kIOFireWireLibTypeID || interfaceType != kIOCFPlugInInterfaceID)
        return kIOReturnUnsupported;
    *theInterface = new IOCFPlugInInterface(device->link, device->guid, service);
    if (theScore != nullptr)
        *theScore = 0;
    return kIOReturnSuccess;
}

kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface* interface) {
    if (interface == nullptr)
        return kIOReturnBadArgument;
    // This drops one reference only, so a plug-in that was also retained with AddRef stays alive.
    interface->Release();
    return kIOReturnSuccess;
}
