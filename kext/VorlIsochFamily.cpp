/*
 * Keeps a small fixed table that pairs each physical bus with its isochronous side, and answers
 * lookups that start from a device's nub. A lookup goes from the nub to its bus, then to the
 * physical bus, whose address is the table's key. The table takes no lock and holds bare pointers,
 * so a bus must be detached before it is destroyed.
 */
#include "kext/VorlIsochFamily.h"

#include "platform/firewire/FireWireIsochBus.h"
#include "platform/firewire/IOFireWireBus.h"
#include "platform/firewire/IOFireWireNub.h"

namespace {

struct IsochAttachment {
    olbin::firewire::FireWireBus* bus;
    olbin::firewire::FireWireIsochBus* isoch;
};

IsochAttachment gIsochAttachments[kMaxIsochBuses];

IsochAttachment* FindAttachment(const olbin::firewire::FireWireBus* bus) {
    for (IsochAttachment& a : gIsochAttachments) {
        // Free places hold a null bus, so without the second test a null argument would match one
        // of them.
        if (a.bus == bus && bus != nullptr) {
            return &a;
        }
    }
    return nullptr;
}

} // namespace

bool VorlAttachIsochBus(olbin::firewire::FireWireBus& bus,
                        olbin::firewire::FireWireIsochBus* isoch) {
    IsochAttachment* place = FindAttachment(&bus);
    if (place == nullptr) {
        // Detaching a bus that was never attached counts as done.
        if (isoch == nullptr) {
            return true;
        }
        for (IsochAttachment& a : gIsochAttachments) {
            // Takes the first free place; later ones fail the null test on place.
            if (place == nullptr && a.bus == nullptr) {
                place = &a;
            }
        }
        if (place == nullptr) {
            return false;
        }
    }
    // A known bus has its isochronous side replaced in its own place. Detaching clears the key
    // too, which frees the place for another bus.
    place->bus = isoch == nullptr ? nullptr : &bus;
    place->isoch = isoch;
    return true;
}

extern "C" __attribute__((visibility("default"))) bool
OlbinFirewireAttachIsochBus(olbin::firewire::FireWireBus* bus,
                            olbin::firewire::FireWireIsochBus* isoch) {
    return bus != nullptr && VorlAttachIsochBus(*bus, isoch);
}

olbin::firewire::FireWireIsochBus* VorlIsochBusOf(const IOFireWireNub* nub) {
    IOFireWireBus* bus = nub == nullptr ? nullptr : nub->getBus();
    if (bus == nullptr) {
        return nullptr;
    }
    const IsochAttachment* a = FindAttachment(&bus->physicalBus());
    return a == nullptr ? nullptr : a->isoch;
}

IOFWSpeed VorlNodeSpeedOf(const IOFireWireNub* nub) {
    olbin::firewire::FireWireIsochBus* isoch = VorlIsochBusOf(nub);
    return isoch == nullptr ? kFWSpeedInvalid : isoch->options().link_speed;
}
