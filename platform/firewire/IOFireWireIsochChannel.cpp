/*
 * Coordinates one talker and a set of listeners that share an isochronous channel. Ports are added
 * first, then allocateChannel() settles a common speed and channel, start() runs the ports, and
 * stop() and releaseChannel() undo this in turn. The flags allocated_ and running_ record how far
 * that sequence has come, and the port set cannot change while allocated_ is set. A step that
 * fails halfway rolls back the ports it had already handled.
 */
#include "platform/firewire/IOFireWireIsochChannel.h"

#include "platform/firewire/FireWireIsochBus.h"
#include "platform/firewire/IOFWIsochPort.h"

#include <algorithm>
#include <bit>

OSDefineMetaClassAndStructors(IOFireWireIsochChannel, OSObject)

    bool IOFireWireIsochChannel::initWithBus(olbin::firewire::FireWireIsochBus* bus, bool doIRM,
                                             UInt32 bandwidthBytes, IOFWSpeed prefSpeed) {
    if (!OSObject::init() || bus == nullptr) {
        return false;
    }
    bus_ = bus;
    doIRM_ = doIRM;
    bandwidthBytes_ = bandwidthBytes;
    prefSpeed_ = prefSpeed;
    return true;
}

void IOFireWireIsochChannel::free() {
    // Must come first: it still needs the ports, and the bus if there is one, to stop and hand
    // back what is held.
    releaseChannel();
    if (bus_ != nullptr) {
        bus_->object_freed(*this);
        bus_ = nullptr;
    }
    OSSafeReleaseNULL(talker_);
    for (IOFWIsochPort* listener : listeners_) {
        listener->release();
    }
    listeners_.clear();
    OSObject::free();
}

// Leaves allocated_ alone, so a later releaseChannel() still stops and releases the ports; with
// bus_ null, giveBackResources() then skips the resource manager.
void IOFireWireIsochChannel::detachFromBus() {
    // The resource manager goes with the bus; nothing is given back to it.
    units_ = 0;
    doIRM_ = false;
    bus_ = nullptr;
}

std::vector<IOFWIsochPort*> IOFireWireIsochChannel::ports() const {
    std::vector<IOFWIsochPort*> all;
    all.reserve(listeners_.size() + 1);
    // The talker, when set, is always first. Allocation and stopping follow this order, and
    // release walks it backwards. The pointers are borrowed from the channel.
    if (talker_ != nullptr) {
        all.push_back(talker_);
    }
    all.insert(all.end(), listeners_.begin(), listeners_.end());
    return all;
}

IOReturn IOFireWireIsochChannel::setTalker(IOFWIsochPort* talker) {
    if (talker == nullptr) {
        return kIOReturnBadArgument;
    }
    if (allocated_) {
        return kIOReturnBusy;
    }
    // Retaining before releasing the old talker keeps the port alive when the same one is set
    // again.
    talker->retain();
    OSSafeReleaseNULL(talker_);
    talker_ = talker;
    return kIOReturnSuccess;
}

IOReturn IOFireWireIsochChannel::addListener(IOFWIsochPort* listener) {
    // A port can be listed once, and not as a listener when it is already the talker. These checks
    // precede the busy test, so a bad argument is reported as such even on an allocated channel.
    if (listener == nullptr || listener == talker_ || listeners_.size() >= kMaxListeners ||
        std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
        return kIOReturnBadArgument;
    }
    if (allocated_) {
        return kIOReturnBusy;
    }
    listener->retain();
    listeners_.push_back(listener);
    return kIOReturnSuccess;
}

IOReturn IOFireWireIsochChannel::allocateChannel() {
    if (bus_ == nullptr) {
        return kIOReturnNotAttached;
    }
    if (allocated_) {
        return kIOReturnBusy;
    }
    const std::vector<IOFWIsochPort*> all = ports();
    IOFWSpeed speed = prefSpeed_;
    // One bit per channel, starting with all 64 allowed and narrowed by each port: masks 0b1100
    // and 0b0110 leave 0b0100, which is channel 2.
    UInt64 allowed = ~UInt64{0};
    for (IOFWIsochPort* port : all) {
        IOFWSpeed portSpeed = kFWSpeedInvalid;
        UInt64 portChannels = 0;
        if (IOReturn status = port->getSupported(portSpeed, portChannels);
            status != kIOReturnSuccess) {
            return status;
        }
        speed = std::min(speed, portSpeed);
        allowed &= portChannels;
    }
    // Still at the maximum means neither the preference nor a port set a concrete limit, so the
    // bus's link speed decides.
    if (speed == kFWSpeedMaximum) {
        speed = bus_->options().link_speed;
    }
    if (speed > kFWSpeed800MBit) {
        return kIOReturnBadArgument;
    }

    olbin::firewire::IsochResourceManager& irm = bus_->resource_manager();
    UInt32 channel = 0;
    UInt32 units = 0;
    if (doIRM_) {
        if (IOReturn status = irm.allocate_any_channel(allowed, channel);
            status != kIOReturnSuccess) {
            return status;
        }
        // The bandwidth cost depends on the speed, which is why the speed has to be settled before
        // this point.
        units = olbin::firewire::IsochResourceManager::bandwidth_units(bandwidthBytes_, speed);
        if (IOReturn status = irm.allocate_bandwidth(units); status != kIOReturnSuccess) {
            irm.release_channel(channel);
            return status;
        }
    } else {
        // countr_zero of 0 would yield 64, which is no valid channel; otherwise the lowest
        // permitted channel is taken.
        if (allowed == 0) {
            return kIOReturnNoResources;
        }
        channel = static_cast<UInt32>(std::countr_zero(allowed));
    }

    for (size_t i = 0; i < all.size(); ++i) {
        if (IOReturn status = all[i]->allocatePort(speed, channel); status != kIOReturnSuccess) {
            // Undoes the earlier ports in reverse: if the port at index 2 fails, 1 and then 0 are
            // released, and the failed one is not. Testing before decrementing keeps the unsigned
            // index from being used after it wraps.
            for (size_t j = i; j-- > 0;) {
                all[j]->releasePort();
            }
            if (doIRM_) {
                irm.release_bandwidth(units);
                irm.release_channel(channel);
            }
            return status;
        }
    }
    // State is stored only after everything has succeeded, so a failed call leaves the channel
    // unallocated and free to try again.
    allocated_ = true;
    channel_ = channel;
    speed_ = speed;
    units_ = units;
    return kIOReturnSuccess;
}

void IOFireWireIsochChannel::giveBackResources() {
    // Without doIRM_, nothing was reserved with the resource manager, so there is nothing to
    // return; the fields below are reset either way.
    if (doIRM_ && bus_ != nullptr) {
        olbin::firewire::IsochResourceManager& irm = bus_->resource_manager();
        irm.release_bandwidth(units_);
        irm.release_channel(channel_);
    }
    allocated_ = false;
    channel_ = 0xFFFFFFFF;
    speed_ = kFWSpeedInvalid;
    units_ = 0;
}

IOReturn IOFireWireIsochChannel::releaseChannel() {
    // Makes repeated calls harmless, including the one from free() after an explicit release.
    if (!allocated_) {
        return kIOReturnSuccess;
    }
    stop();
    // Listeners first, the talker last: the reverse of allocation.
    const std::vector<IOFWIsochPort*> all = ports();
    IOReturn result = kIOReturnSuccess;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        // A failing port does not end the loop: the rest are still released, the resources still
        // go back, and the caller gets the first error.
        if (IOReturn status = (*it)->releasePort();
            status != kIOReturnSuccess && result == kIOReturnSuccess) {
            result = status;
        }
    }
    giveBackResources();
    return result;
}

IOReturn IOFireWireIsochChannel::start() {
    if (bus_ == nullptr) {
        return kIOReturnNotAttached;
    }
    if (!allocated_) {
        return kIOReturnNotReady;
    }
    if (running_) {
        return kIOReturnSuccess;
    }
    // Listeners first, so the talker's first packet finds them ready.
    std::vector<IOFWIsochPort*> order(listeners_.begin(), listeners_.end());
    if (talker_ != nullptr) {
        order.push_back(talker_);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        if (IOReturn status = order[i]->start(); status != kIOReturnSuccess) {
            // The ports already started are stopped in reverse order, and running_ stays false, so
            // start() can be called again.
            for (size_t j = i; j-- > 0;) {
                order[j]->stop();
            }
            return status;
        }
    }
    running_ = true;
    return kIOReturnSuccess;
}

IOReturn IOFireWireIsochChannel::stop() {
    if (!running_) {
        return kIOReturnSuccess;
    }
    // Cleared before the ports are stopped, so the channel counts as stopped even if a port
    // reports an error. The talker comes first in ports(), so sending ends before the listeners
    // go.
    running_ = false;
    IOReturn result = kIOReturnSuccess;
    for (IOFWIsochPort* port : ports()) {
        if (IOReturn status = port->stop();
            status != kIOReturnSuccess && result == kIOReturnSuccess) {
            result = status;
        }
    }
    return result;
}
