// One end of an isochronous channel: the host's own DMA program (IOFWLocalIsochPort) or a
// device's end, which a driver writes itself to tell the device which channel to use.
//
// The channel (IOFireWireIsochChannel) negotiates with its ports: it asks every port what it
// supports, picks the speed and channel, then allocates, starts, stops and releases every port.
// All of these run where the channel's caller runs (the work loop in practice).
#pragma once

#include "platform/firewire/IOFireWireFamilyCommon.h"
#include "platform/kernel/OSObject.h"

class IOFWIsochPort : public OSObject {
    OSDeclareAbstractStructors(IOFWIsochPort)

public:
    // The fastest speed the port can use and the channels it can use (bit n = channel n).
    // An error keeps the channel from being allocated.
    virtual IOReturn getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported) = 0;
    // The channel chose `speed` and `chan` for this port.
    virtual IOReturn allocatePort(IOFWSpeed speed, UInt32 chan) = 0;
    // The channel gave its allocation back.
    virtual IOReturn releasePort() = 0;
    virtual IOReturn start() = 0;
    virtual IOReturn stop() = 0;
};
