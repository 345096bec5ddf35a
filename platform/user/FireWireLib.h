// The FireWire user library as the control panel uses it: a plug-in interface made for a
// FireWire device service (found with IOServiceGetMatchingService on class "IOFireWireDevice"
// with its "GUID"), turned into the device interface, which is opened with exclusive access
// for a transfer and moves blocks to and from the device's address space.
//
// Shapes follow the IOKit plug-in calls, as C++ objects: IOCreatePlugInInterfaceForService,
// plugIn->QueryInterface(kIOFireWireDeviceInterfaceID_v9, &device), device->Open(),
// device->Read(...), device->Close(), device->Release(), IODestroyPlugInInterface(plugIn).
// Any thread; one interface is not for several threads at once.
#pragma once

#include "platform/user/IOKitLib.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Plug-in and interface identifiers.
extern const CFUUIDRef kIOFireWireLibTypeID;
extern const CFUUIDRef kIOCFPlugInInterfaceID;
extern const CFUUIDRef kIOFireWireDeviceInterfaceID;
extern const CFUUIDRef kIOFireWireDeviceInterfaceID_v9;

using HRESULT = int32_t;
using ULONG = uint32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);

// An address on the bus: node 0 names the device the interface belongs to.
struct FWAddress {
    uint16_t nodeID = 0;
    uint16_t addressHi = 0;
    uint32_t addressLo = 0;
    FWAddress() = default;
    FWAddress(uint16_t hi, uint32_t lo, uint16_t node = 0)
        : nodeID(node), addressHi(hi), addressLo(lo) {}
};

namespace olbin::user {
class Link;
}

class IOFireWireDeviceInterface {
public:
    IOFireWireDeviceInterface(std::shared_ptr<olbin::user::Link> link, uint64_t guid,
                              io_service_t service);
    ~IOFireWireDeviceInterface();
    IOFireWireDeviceInterface(const IOFireWireDeviceInterface&) = delete;
    IOFireWireDeviceInterface& operator=(const IOFireWireDeviceInterface&) = delete;

    ULONG AddRef();
    // Closes the interface when it is still open at the last release.
    ULONG Release();

    // Exclusive access: kIOReturnExclusiveAccess while another client has the device open.
    IOReturn Open();
    void Close();
    Boolean IsOpen() const { return handle_ != 0; }
    io_service_t GetDevice() const { return service_; }

    // Moves *size bytes (at most one block); *size is set to the bytes moved. With
    // `failOnReset` the transfer fails when `generation` is not the bus's current one.
    IOReturn Read(io_object_t device, const FWAddress* address, void* buffer, uint32_t* size,
                  Boolean failOnReset, uint32_t generation);
    IOReturn Write(io_object_t device, const FWAddress* address, const void* buffer, uint32_t* size,
                   Boolean failOnReset, uint32_t generation);

private:
    std::shared_ptr<olbin::user::Link> link_;
    const uint64_t guid_;
    const io_service_t service_;
    uint32_t handle_ = 0;
    std::atomic<ULONG> references_{1};
};

class IOCFPlugInInterface {
public:
    IOCFPlugInInterface(std::shared_ptr<olbin::user::Link> link, uint64_t guid,
                        io_service_t service);
    ~IOCFPlugInInterface();
    IOCFPlugInInterface(const IOCFPlugInInterface&) = delete;
    IOCFPlugInInterface& operator=(const IOCFPlugInInterface&) = delete;

    // A new device interface for kIOFireWireDeviceInterfaceID(_v9) (Release it), else
    // E_NOINTERFACE.
    HRESULT QueryInterface(CFUUIDRef interfaceID, void** object);
    ULONG AddRef();
    ULONG Release();

private:
    std::shared_ptr<olbin::user::Link> link_;
    const uint64_t guid_;
    const io_service_t service_; // one reference held while the plug-in lives
    std::atomic<ULONG> references_{1};
};

// kIOReturnUnsupported for a service that is not a FireWire device or another plug-in type.
kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                CFUUIDRef interfaceType,
                                                IOCFPlugInInterface** theInterface,
                                                int32_t* theScore);
kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface* interface);
