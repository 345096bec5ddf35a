// The family's controller of one simulated bus: the IOFireWireBus that drivers reach, the
// parent of the local node (its first client) and of one IOFireWireDevice per remote node, the
// owner of the local node's address map, and the host port of the physical bus.
//
// Bus resets: the physical bus reports each reset in the FireWire context; the controller's
// bus thread (a simulated thread: the family's message thread) then
//   1. suspends every device not yet suspended (kIOMessageServiceIsSuspended to the device's
//      clients, passed on by each unit to its drivers),
//   2. waits `rom_scan_delay` of the bus options (the scan of the configuration ROMs),
//   3. starts over at 1 when another reset came meanwhile; otherwise updates the node ids and
//      the generation of the local node and of every device found again (by GUID), resumes
//      those (kIOMessageServiceIsResumed), terminates the devices that are gone, and creates,
//      attaches and registers a device with its units for every new node (matching follows).
// Messages and terminations run on that thread, never in the FireWire context, because the
// drivers' handlers block.
//
// Several controllers may live in one machine, each with its own bus.
//
// Threads: create() on a simulated thread; the rest on simulated threads and inline events of
// the machine. The FireWireHostPort side runs in the FireWire context.
#pragma once

#include "platform/firewire/FireWireBus.h"
#include "platform/firewire/FireWireHostPort.h"
#include "platform/firewire/IOFireWireBus.h"
#include "platform/kernel/WaitQueue.h"

#include <cstdint>
#include <map>
#include <memory>

class IOFWAddressSpace;
class IOFWPseudoAddressSpace;
class IOFireWireDevice;
class IOFireWireLocalNode;

class IOFireWireController : public IOFireWireBus, private olbin::firewire::FireWireHostPort {
    OSDeclareDefaultStructors(IOFireWireController)

public:
    // Makes the controller of `bus`, attaches it to `provider`, starts it (the bus is reset)
    // and registers it. The registry keeps it; the pointer is not retained for the caller.
    // Null on failure. Simulated threads only.
    static IOFireWireController* create(olbin::firewire::FireWireBus& bus, IOService* provider);

    // ^ IOFireWireBus
    UInt32 getGeneration() const override;
    UInt16 getLocalNodeID() const override;
    olbin::firewire::FireWireBus& physicalBus() const override { return *bus_; }

    // ^ IOService
    bool start(IOService* provider) override;
    // Both end the link to the bus (whichever comes first): the registry stops only services
    // that matching started, and create() starts the controller itself.
    bool willTerminate(IOService* provider, IOOptionBits options) override;
    void stop(IOService* provider) override;

    // The local node; null once the controller terminates.
    IOFireWireLocalNode* getLocalNode() const { return localNode_; }
    // The device of the node with `guid`, or null (not retained).
    IOFireWireDevice* findDevice(UInt64 guid) const;
    // The generation whose enumeration (step 3 above) has finished; 0 before the first.
    UInt32 enumeratedGeneration() const { return enumeratedGeneration_; }

    // ^ Address map of the local node.
    // A pseudo address space of `len` bytes at a fresh address (8-byte aligned, never handed
    // out twice by this controller) written to `*addr`. Retained for the caller; not active.
    IOFWPseudoAddressSpace* createPseudoAddressSpace(FWAddress* addr, UInt32 len,
                                                     FWReadCallback reader, FWWriteCallback writer,
                                                     void* refcon);
    // Called by IOFWAddressSpace::activate / deactivate.
    IOReturn activateAddressSpace(IOFWAddressSpace* space);
    void deactivateAddressSpace(IOFWAddressSpace* space);

protected:
    void free() override;

private:
    bool initController(olbin::firewire::FireWireBus& bus);
    void detachFromBus();
    void busThreadMain();
    void suspendDevices();
    void enumerate(UInt32 generation);
    IOFWAddressSpace* findAddressSpace(UInt64 offset, UInt32 len) const;

    // ^ FireWireHostPort
    void bus_reset(uint32_t generation) override;
    olbin::firewire::FireWireResponse receive_write(uint16_t source, uint64_t address,
                                                    std::span<const uint8_t> data,
                                                    uint32_t generation, uint32_t tcode) override;
    olbin::firewire::FireWireReadResult receive_read(uint16_t source, uint64_t address,
                                                     uint32_t length, uint32_t generation,
                                                     uint32_t tcode) override;
    olbin::firewire::FireWireLockResult receive_compare_swap64(uint16_t source, uint64_t address,
                                                               uint64_t expected, uint64_t desired,
                                                               uint32_t generation) override;

    olbin::firewire::FireWireBus* bus_ = nullptr;
    IOFireWireLocalNode* localNode_ = nullptr;
    std::unique_ptr<olbin::kernel::WaitQueue> resetWaiters_;
    // The last generation the physical bus reported, and the last one enumerated.
    UInt32 reportedGeneration_ = 0;
    UInt32 enumeratedGeneration_ = 0;
    bool stopping_ = false;
    bool threadRunning_ = false;
    // Active address spaces by their first byte (48-bit offset). Not retained: a space leaves
    // the map before it is freed.
    std::map<UInt64, IOFWAddressSpace*> spaces_;
    UInt64 nextPseudoAddress_ = 0;
};
