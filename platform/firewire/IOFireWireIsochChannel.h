// An isochronous channel of the bus: one talker port and any number of listener ports that
// agree on a channel number and a speed, with the channel and its bandwidth taken from the
// bus's isochronous resource manager.
//
// allocateChannel negotiates: every port says what it supports (getSupported); the speed is
// the slowest of the ports and the preferred speed, the channel the lowest free one that every
// port accepts; the bandwidth (bytes per cycle at that speed, in allocation units) is taken
// from the resource manager; then every port is told (allocatePort, talker first). start
// starts the listeners before the talker, stop stops the talker before the listeners, so no
// packet is sent before every listener is ready. Every failure undoes what was done before it
// and is answered: kIOReturnNoResources (no channel free that all ports accept),
// kIOReturnNoSpace (not enough bandwidth left), or the port's own error.
//
// Threads: the work loop. Retains its ports; freeing the channel stops and releases it.
#pragma once

#include "platform/firewire/IOFireWireFamilyCommon.h"
#include "platform/kernel/OSObject.h"

#include <vector>

class IOFWIsochPort;

namespace olbin::firewire {
class FireWireIsochBus;
}

class IOFireWireIsochChannel : public OSObject {
    OSDeclareDefaultStructors(IOFireWireIsochChannel)

public:
    // Most listeners of one channel (one per other node of the bus).
    static constexpr size_t kMaxListeners = 63;

    // Replaces the talker; kIOReturnBusy while allocated, kIOReturnBadArgument for null.
    IOReturn setTalker(IOFWIsochPort* talker);
    // kIOReturnBusy while allocated; kIOReturnBadArgument for null, a port already on the
    // channel or a full list.
    IOReturn addListener(IOFWIsochPort* listener);

    // kIOReturnBusy when already allocated.
    IOReturn allocateChannel();
    // Stops a running channel first; gives the ports and the resource manager back what they
    // got. Releasing a channel that is not allocated does nothing.
    IOReturn releaseChannel();
    // kIOReturnNotReady unless allocated; starting a running channel does nothing.
    IOReturn start();
    IOReturn stop();

    bool isAllocated() const { return allocated_; }
    bool isRunning() const { return running_; }
    // 0xFFFFFFFF unless allocated.
    UInt32 getChannel() const { return channel_; }
    IOFWSpeed getSpeed() const { return speed_; }
    // Allocation units taken from the resource manager (0 without the manager).
    UInt32 getBandwidthUnits() const { return units_; }

    // ^ For FireWireIsochBus.
    bool initWithBus(olbin::firewire::FireWireIsochBus* bus, bool doIRM, UInt32 bandwidthBytes,
                     IOFWSpeed prefSpeed);
    // The bus goes away: forget the resource manager; later calls answer kIOReturnNotAttached.
    void detachFromBus();

protected:
    void free() override;

private:
    // Talker first, then the listeners, in the order they were added.
    std::vector<IOFWIsochPort*> ports() const;
    void giveBackResources();

    olbin::firewire::FireWireIsochBus* bus_ = nullptr;
    bool doIRM_ = false;
    UInt32 bandwidthBytes_ = 0;
    IOFWSpeed prefSpeed_ = kFWSpeedMaximum;
    IOFWIsochPort* talker_ = nullptr;       // retained
    std::vector<IOFWIsochPort*> listeners_; // retained
    bool allocated_ = false;
    bool running_ = false;
    UInt32 channel_ = 0xFFFFFFFF;
    IOFWSpeed speed_ = kFWSpeedInvalid;
    UInt32 units_ = 0;
};
