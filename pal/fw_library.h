// The seam between the device object and the FireWire user library: the device interface of one
// FireWire device (Open, Close, block Read and Write) and the library that makes it for a GUID.
//
// The default library is the platform's (platform/user/FireWireLib.h), reached as the Part of the
// system that opens devices expects: a matching dictionary of class "IOFireWireDevice" with the
// device's "GUID", a plug-in interface for the first matching service, its device interface of
// version 9. Tests install a library of their own with set_fw_library, so that the device's
// register transfers reach an in-process simulated device in virtual time.
//
// Thread use: any thread; one interface is used by one transfer at a time (the transfers hold
// base_lock). set_fw_library only while no model operation runs.
#pragma once

#include "platform/user/FireWireLib.h"

#include <cstdint>
#include <memory>

namespace pelm::vorl {

class fw_interface {
public:
    virtual ~fw_interface() = default;
    // kIOReturnExclusiveAccess while another client has the device open.
    virtual IOReturn Open() = 0;
    virtual void Close() = 0;
    // Moves *size bytes (at most one block of 512); *size is set to the bytes moved.
    virtual IOReturn Read(const FWAddress& address, void* buffer, uint32_t* size,
                          bool fail_on_reset, uint32_t generation) = 0;
    virtual IOReturn Write(const FWAddress& address, const void* buffer, uint32_t* size,
                           bool fail_on_reset, uint32_t generation) = 0;
};

class fw_library {
public:
    virtual ~fw_library() = default;
    // The device interface of the FireWire device with `guid`. Throws xptn_internal when no
    // service matches or the plug-in or its interface cannot be made.
    virtual std::unique_ptr<fw_interface> device_interface(uint64_t guid) = 0;
};

// Installs `library` (null: the platform's) and answers the one it replaced (null when that was
// the platform's). The caller keeps ownership.
fw_library* set_fw_library(fw_library* library);
fw_library& current_fw_library();

} // namespace pelm::vorl
