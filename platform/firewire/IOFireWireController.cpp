/*
 * Publishes a simulated FireWire bus to the driver side and answers requests that other nodes make
 * to local addresses. A reset in the FireWire context just records a generation and wakes the bus
 * thread, which suspends devices, waits out the scan delay and then matches the node list against
 * its clients by GUID. The two sides share reportedGeneration_ and enumeratedGeneration_; while
 * they differ, the thread has work to do. Incoming reads and writes take another path: the address
 * is looked up in spaces_ and the space's callback supplies the answer. Teardown goes through
 * detachFromBus(), which sets stopping_, cuts the host link and empties the address map.
 */
#include "platform/firewire/IOFireWireController.h"

#include "platform/firewire/IOFWPseudoAddressSpace.h"
#include "platform/firewire/IOFireWireDevice.h"
#include "platform/firewire/IOFireWireLocalNode.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOMemoryDescriptor.h"
#include "platform/kernel/IOMessage.h"
#include "platform/kernel/OSIterator.h"
#include "platform/kernel/Scheduler.h"
#include "platform/kernel/WaitQueue.h"

#include <optional>
#include <set>
#include <vector>

using olbin::firewire::FireWireLockResult;
using olbin::firewire::FireWireNodeInfo;
using olbin::firewire::FireWireReadResult;
using olbin::firewire::FireWireResponse;

OSDefineMetaClassAndStructors(IOFireWireController, IOFireWireBus)

    namespace {

    // Pseudo address spaces are handed out from here upwards, below the node's register space
    // (address high 0xFFFF), which stays unmapped.
    constexpr UInt64 kPseudoSpaceFirst = 0x0001'0000'0000ull;
    // Exclusive limit: a space may end exactly here but not reach past it.
    constexpr UInt64 kPseudoSpaceEnd = 0xFFFF'0000'0000ull;
    constexpr UInt64 kPseudoSpaceAlign = 8;

    // Translates the number a callback returned into the bus-side enum. Callbacks may return any
    // UInt32, so the default branch keeps unlisted numbers from reaching the requester.
    FireWireResponse response_of(UInt32 rcode) {
        switch (rcode) {
        case kFWResponseComplete:
            return FireWireResponse::complete;
        case kFWResponseConflictError:
            return FireWireResponse::conflict_error;
        case kFWResponseDataError:
            return FireWireResponse::data_error;
        case kFWResponseTypeError:
            return FireWireResponse::type_error;
        case kFWResponseAddressError:
            return FireWireResponse::address_error;
        default:
            // Not an IEEE 1394 response code: the requester gets a type error rather than a code
            // it cannot read.
            return FireWireResponse::type_error;
        }
    }

    // Every client of `service` of class T, retained, in attach order.
    template <class T> std::vector<T*> copy_clients(const IOService* service) {
        // Each entry carries its own reference, so the list stays usable after the iterator is
        // gone and while clients are being terminated. The caller must drop those references, here
        // through release_all().
        std::vector<T*> result;
        OSIterator* clients = service->getClientIterator();
        // A missing iterator gives the same empty list as a service without matching clients.
        if (clients == nullptr)
            return result;
        while (OSObject* client = clients->getNextObject()) {
            if (auto* typed = OSDynamicCast(T, client)) {
                typed->retain();
                result.push_back(typed);
            }
        }
        clients->release();
        return result;
    }

    void release_all(std::vector<IOFireWireDevice*> & devices) {
        for (IOFireWireDevice* device : devices)
            device->release();
        // Clearing keeps the released pointers from being used again through this vector.
        devices.clear();
    }

} // namespace

IOFireWireController* IOFireWireController::create(olbin::firewire::FireWireBus& bus,
                                                   IOService* provider) {
    auto* controller = new IOFireWireController;
    // The order matters: attach() is not tried on a controller whose init failed, so releasing the
    // one reference from new is enough cleanup here.
    if (!controller->initController(bus) || !controller->attach(provider)) {
        controller->release();
        return nullptr;
    }
    // By now the provider link exists, so a failed start has to undo the attachment before the
    // last local reference goes.
    if (!controller->start(provider)) {
        controller->detach(provider);
        controller->release();
        return nullptr;
    }
    controller->registerService();
    // The link to the provider keeps it.
    controller->release();
    return controller;
}

bool IOFireWireController::initController(olbin::firewire::FireWireBus& bus) {
    if (!IOFireWireBus::init(nullptr))
        return false;
    bus_ = &bus;
    // The allocation cursor starts at the lowest pseudo address and then only moves up, so an
    // address handed out once is not reused after its space is gone.
    nextPseudoAddress_ = kPseudoSpaceFirst;
    setProperty(gFireWire_GUID, bus.local_guid(), 64);
    return true;
}

// Brings up the local node, then the wait queue, then the bus link, then the thread, and only then
// resets the bus. Each step relies on the ones before it: bus_reset() uses resetWaiters_ without a
// null check, so the queue must exist before attach_host().
bool IOFireWireController::start(IOService* provider) {
    if (!IOFireWireBus::start(provider))
        return false;
    localNode_ = IOFireWireLocalNode::withGUID(this, bus_->local_guid());
    if (localNode_ == nullptr)
        return false;
    // Set before the node is attached and registered, so whoever finds it through the registry
    // already sees a node id and generation.
    localNode_->setNodeIDGeneration(bus_->generation(), bus_->local_node_id());
    // The local node must be the first client: drivers find the controller's GUID there.
    if (!localNode_->attach(this)) {
        OSSafeReleaseNULL(localNode_);
        return false;
    }
    localNode_->registerService();

    resetWaiters_ = std::make_unique<olbin::kernel::WaitQueue>(bus_->scheduler());
    bus_->attach_host(this);
    // This reference belongs to the bus thread and is dropped by the Release guard below. It keeps
    // the controller and its wait queue alive for as long as the thread may still touch them.
    retain();
    threadRunning_ = true;
    bus_->scheduler().spawn("firewire-bus", [this] {
        // Released also when the machine shuts down while the thread is blocked.
        struct Release {
            IOFireWireController* controller;
            ~Release() {
                controller->threadRunning_ = false;
                controller->release();
            }
        } release{this};
        busThreadMain();
    });
    // The reset makes the bus report a generation, which starts the first enumeration; without it,
    // nodes already present would not be published until some later reset.
    bus_->reset();
    return true;
}

bool IOFireWireController::willTerminate(IOService* provider, IOOptionBits options) {
    detachFromBus();
    return IOFireWireBus::willTerminate(provider, options);
}

void IOFireWireController::stop(IOService* provider) {
    detachFromBus();
    IOFireWireBus::stop(provider);
}

// Runs its body once, whichever of willTerminate() and stop() arrives first; the later call
// returns at the flag.
void IOFireWireController::detachFromBus() {
    if (stopping_)
        return;
    // Set before anything is woken or deactivated: the bus thread leaves its loop when it sees the
    // flag, and activateAddressSpace() refuses new entries while the map is being emptied.
    stopping_ = true;
    // The queue is missing if start() failed before creating it.
    if (resetWaiters_)
        resetWaiters_->wake_all();
    bus_->attach_host(nullptr);
    // Spaces deactivate themselves out of the map; walk a copy.
    std::vector<IOFWAddressSpace*> spaces;
    for (const auto& [offset, space] : spaces_)
        spaces.push_back(space);
    // Each call comes back into deactivateAddressSpace(), which erases from spaces_; iterating the
    // map directly would invalidate the iterator in use.
    for (IOFWAddressSpace* space : spaces)
        space->deactivate();
    // The local node holds the controller; letting go here breaks the cycle.
    OSSafeReleaseNULL(localNode_);
}

// Cannot run while the bus thread is still in its loop, because that thread holds a reference, so
// destroying the wait queue here leaves nobody waiting on it.
void IOFireWireController::free() {
    OSSafeReleaseNULL(localNode_);
    resetWaiters_.reset();
    IOFireWireBus::free();
}

UInt32 IOFireWireController::getGeneration() const {
    return bus_->generation();
}

UInt16 IOFireWireController::getLocalNodeID() const {
    return bus_->local_node_id();
}

IOFireWireDevice* IOFireWireController::findDevice(UInt64 guid) const {
    std::vector<IOFireWireDevice*> devices = copy_clients<IOFireWireDevice>(this);
    IOFireWireDevice* found = nullptr;
    for (IOFireWireDevice* device : devices) {
        // Inactive devices are skipped because a terminated device can still be listed as a
        // client; the first live match wins.
        if (found == nullptr && device->getGUID() == guid && !device->isInactive())
            found = device;
    }
    // Drops the temporary references, including the one on the result, so the caller must retain
    // the device if it has to outlast its place in the registry.
    release_all(devices);
    return found;
}

// ^ Bus resets

void IOFireWireController::bus_reset(uint32_t generation) {
    // Only the newest generation is kept, so resets in quick succession merge: if 5 and 6 are both
    // reported before the thread looks, it enumerates 6 alone.
    reportedGeneration_ = generation;
    resetWaiters_->wake_all();
}

// Loops until stopping_ is set. The flag is tested again after each blocking step, since
// termination can begin while the thread waits or sleeps.
void IOFireWireController::busThreadMain() {
    olbin::kernel::Scheduler& scheduler = bus_->scheduler();
    for (;;) {
        // Testing the generations rather than relying on the wake-up means a reset reported while
        // the thread was busy is not lost, and a wake-up without news goes back to waiting.
        while (!stopping_ && reportedGeneration_ == enumeratedGeneration_)
            resetWaiters_->wait();
        if (stopping_)
            return;
        // Remembered so that a reset during the sleep can be detected: with 7 here and 8 reported
        // by the time the delay ends, the loop starts again for 8 and never enumerates 7.
        const UInt32 generation = reportedGeneration_;
        suspendDevices();
        scheduler.sleep_for(bus_->options().rom_scan_delay);
        if (stopping_)
            return;
        // Another reset during the scan: suspend anything new and scan again.
        if (reportedGeneration_ != generation)
            continue;
        enumerate(generation);
    }
}

void IOFireWireController::suspendDevices() {
    std::vector<IOFireWireDevice*> devices = copy_clients<IOFireWireDevice>(this);
    for (IOFireWireDevice* device : devices) {
        // Devices suspended in an earlier round are passed over, so repeated resets before a
        // successful scan produce one suspend message per device, matched by one resume later.
        if (device->isInactive() || device->isSuspended())
            continue;
        device->setSuspended(true);
        device->messageClients(kIOMessageServiceIsSuspended);
    }
    release_all(devices);
}

void IOFireWireController::enumerate(UInt32 generation) {
    // Works on its own copy of the node list, so the matching below and the creation of new
    // devices use the same picture of the bus even if handlers block in between.
    const std::vector<FireWireNodeInfo> nodes = bus_->nodes();
    // The local node is gone once detachFromBus() has run.
    if (localNode_ != nullptr)
        localNode_->setNodeIDGeneration(generation, bus_->local_node_id());

    std::vector<IOFireWireDevice*> devices = copy_clients<IOFireWireDevice>(this);
    std::vector<IOFireWireDevice*> found;
    std::vector<IOFireWireDevice*> gone;
    std::set<UInt64> known;
    // Sorts the live devices into found and gone. The GUID is the key because a node id can change
    // with each bus reset while the GUID stays with the hardware. Both lists borrow their pointers
    // from devices, which holds the references until release_all().
    for (IOFireWireDevice* device : devices) {
        if (device->isInactive())
            continue;
        std::optional<FireWireNodeInfo> node;
        for (const FireWireNodeInfo& candidate : nodes) {
            if (candidate.rom.guid == device->getGUID())
                node = candidate;
        }
        if (node) {
            // Done for all surviving devices before the first message goes out, so a driver that
            // reacts to the resume already sees the new node id and generation.
            device->setNodeIDGeneration(generation, node->node_id);
            known.insert(device->getGUID());
            found.push_back(device);
        } else {
            gone.push_back(device);
        }
    }
    // Stores the generation that was scanned, not reportedGeneration_. If 8 is reported while 7 is
    // being processed, the two still differ afterwards and busThreadMain() goes round again at
    // once.
    enumeratedGeneration_ = generation;

    for (IOFireWireDevice* device : gone)
        device->terminate();
    for (IOFireWireDevice* device : found) {
        // Checked again because the terminations and messages before this point run other code,
        // which may have made the device inactive since it was sorted.
        if (device->isSuspended() && !device->isInactive()) {
            device->setSuspended(false);
            device->messageClients(kIOMessageServiceIsResumed);
        }
    }
    release_all(devices);

    // A node whose GUID this scan saw already (on another node, or the local one) is ignored;
    // a device already known keeps its object.
    std::set<UInt64> seen{bus_->local_guid()};
    for (const FireWireNodeInfo& node : nodes) {
        if (!seen.insert(node.rom.guid).second) {
            IOLog("IOFireWireController: node %04x has GUID %016llx, which is already on the "
                  "bus; ignored\n",
                  node.node_id, static_cast<unsigned long long>(node.rom.guid));
            continue;
        }
        // Known devices were updated above; creating another here would publish the same GUID
        // twice.
        if (known.count(node.rom.guid) != 0)
            continue;
        IOFireWireDevice* device = IOFireWireDevice::withConfigRom(this, node.rom);
        if (device == nullptr)
            continue;
        // Precedes attach and registration so that matching drivers find a device that can already
        // be addressed.
        device->setNodeIDGeneration(generation, node.node_id);
        if (device->attach(this)) {
            device->registerService();
            device->publishUnits();
        }
        // After a successful attach the registry's reference keeps the device; after a failed one
        // this release frees it.
        device->release();
    }
}

// ^ Address map

IOFWPseudoAddressSpace* IOFireWireController::createPseudoAddressSpace(FWAddress* addr, UInt32 len,
                                                                       FWReadCallback reader,
                                                                       FWWriteCallback writer,
                                                                       void* refcon) {
    if (len == 0 || isInactive())
        return nullptr;
    // Rounds up to a multiple of 8, so 10 bytes take (10 + 7) / 8 * 8 = 16. Widening to 64 bits
    // first keeps a length near the 32-bit limit from wrapping to a small size.
    const UInt64 size =
        (UInt64{len} + kPseudoSpaceAlign - 1) / kPseudoSpaceAlign * kPseudoSpaceAlign;
    // Comparing with the room left, rather than adding to the cursor, cannot overflow, as the
    // cursor never passes the end.
    if (size > kPseudoSpaceEnd - nextPseudoAddress_)
        return nullptr;
    const UInt64 offset = nextPseudoAddress_;
    // Splits the offset into its upper 16 and lower 32 bits: 0x0001'0000'0010 becomes high 0x0001
    // and low 0x00000010.
    const FWAddress base(static_cast<UInt16>(offset >> 32), static_cast<UInt32>(offset),
                         getLocalNodeID());
    IOFWPseudoAddressSpace* space =
        IOFWPseudoAddressSpace::readWrite(this, base, len, reader, writer, refcon);
    if (space == nullptr)
        return nullptr;
    // Advances only after the space exists, so a failed creation uses up no addresses.
    nextPseudoAddress_ += size;
    if (addr != nullptr)
        *addr = base;
    return space;
}

IOReturn IOFireWireController::activateAddressSpace(IOFWAddressSpace* space) {
    if (stopping_ || isInactive())
        return kIOReturnNoDevice;
    // Keyed by first byte: activating another space with the same base replaces the earlier entry.
    spaces_[space->getBase().offset()] = space;
    return kIOReturnSuccess;
}

void IOFireWireController::deactivateAddressSpace(IOFWAddressSpace* space) {
    auto it = spaces_.find(space->getBase().offset());
    // The pointer comparison stops a space that was never activated, or was replaced, from
    // removing another space's entry.
    if (it != spaces_.end() && it->second == space)
        spaces_.erase(it);
}

IOFWAddressSpace* IOFireWireController::findAddressSpace(UInt64 offset, UInt32 len) const {
    // The candidate is the last space that begins at or before `offset`.
    auto it = spaces_.upper_bound(offset);
    // Covers both an empty map and an offset below the first space. With spaces at 0x1'0000'0000
    // and 0x1'0000'0010, offset 0x1'0000'0008 makes upper_bound return the second, and the step
    // back lands on the first; contains() then decides whether the whole range fits.
    if (it == spaces_.begin())
        return nullptr;
    --it;
    return it->second->contains(offset, len) ? it->second : nullptr;
}

// ^ Requests of other nodes, in the FireWire context

FireWireResponse IOFireWireController::receive_write(uint16_t source, uint64_t address,
                                                     std::span<const uint8_t> data,
                                                     uint32_t generation, uint32_t tcode) {
    const auto len = static_cast<UInt32>(data.size());
    IOFWAddressSpace* space = findAddressSpace(address, len);
    if (space == nullptr)
        return FireWireResponse::address_error;
    // Lives on this stack frame, so a callback must not keep the pointer past its return.
    const IOFWRequestInfo info{generation, source, tcode};
    // Callbacks take the speed by reference, hence a local variable; whatever they write to it is
    // discarded.
    IOFWSpeed speed = kFWSpeed400MBit;
    const FWAddress addr(static_cast<UInt16>(address >> 32), static_cast<UInt32>(address),
                         getLocalNodeID());
    // The callback may release the space it serves.
    space->retain();
    const UInt32 rcode = space->doWrite(source, speed, addr, len, data.data(), &info);
    space->release();
    return response_of(rcode);
}

FireWireReadResult IOFireWireController::receive_read(uint16_t source, uint64_t address,
                                                      uint32_t length, uint32_t generation,
                                                      uint32_t tcode) {
    IOFWAddressSpace* space = findAddressSpace(address, length);
    if (space == nullptr)
        return FireWireReadResult{FireWireResponse::address_error, {}};
    const IOFWRequestInfo info{generation, source, tcode};
    IOFWSpeed speed = kFWSpeed400MBit;
    const FWAddress addr(static_cast<UInt16>(address >> 32), static_cast<UInt32>(address),
                         getLocalNodeID());
    IOMemoryDescriptor* buf = nullptr;
    IOByteCount offset = 0;
    // Held until the bytes have been copied, not just until the callback returns, because the
    // descriptor may depend on the space.
    space->retain();
    const UInt32 rcode = space->doRead(source, speed, addr, length, &buf, &offset, &info);
    FireWireReadResult result{response_of(rcode), {}};
    if (result.response == FireWireResponse::complete) {
        // A callback that reports success without a descriptor has no bytes to send, so the
        // requester gets a data error.
        if (buf == nullptr) {
            result.response = FireWireResponse::data_error;
        } else {
            result.data.resize(length);
            // Shrinks the buffer to the count actually copied: a request for 8 bytes backed by
            // only 4 answers with 4.
            result.data.resize(buf->readBytes(offset, result.data.data(), length));
        }
    }
    space->release();
    return result;
}

FireWireLockResult IOFireWireController::receive_compare_swap64(uint16_t, uint64_t address,
                                                                uint64_t, uint64_t, uint32_t) {
    // Pseudo address spaces serve reads and writes only.
    if (findAddressSpace(address, 8) == nullptr)
        return FireWireLockResult{FireWireResponse::address_error, 0};
    // Separates the two refusals: an unmapped address gives an address error, while a mapped one
    // reports that this kind of request is not supported there.
    return FireWireLockResult{FireWireResponse::type_error, 0};
}
