/*
 * Carries out single FireWire reads and writes on a device named by its GUID. Each transfer looks
 * the device up afresh, passes the bytes through a memory descriptor, sends one command and waits
 * for it, then drops its references, so nothing is held between calls. Reads and writes share the
 * size check and lookup of copy_device_for and the local submit, which reports how many bytes
 * moved even when the command fails.
 */
#include "sim/host/SimHostFireWire.h"

#include "platform/firewire/IOFWReadCommand.h"
#include "platform/firewire/IOFWWriteCommand.h"
#include "platform/firewire/IOFireWireDevice.h"
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSIterator.h"

#include <cstring>

namespace olbin::sim {

namespace {

// Sends `command` (consumed) in the client's generation when it asked to fail on a reset.
IOReturn submit(IOFWAsyncCommand* command, const FireWireUserTransfer& transfer, uint32_t& moved) {
    // Both callers pass the result of the create call straight in, so a failed creation is caught
    // here.
    if (command == nullptr) {
        return kIOReturnNoMemory;
    }
    if (transfer.fail_on_reset) {
        // Node numbers can change at a bus reset. Tied to the client's generation, the command
        // fails after a reset instead of reaching whichever node has the number now.
        command->setGeneration(transfer.generation);
    }
    const IOReturn result = command->submit();
    // Read before the release, which may free the command.
    moved = command->getBytesTransferred();
    command->release();
    return result;
}

FWAddress address_of(const FireWireUserTransfer& transfer) {
    return FWAddress(transfer.address.high, transfer.address.low, transfer.address.node);
}

} // namespace

// Returns a retained device, which the caller must release, or null.
IOFireWireDevice* SimHostFireWire::copy_device(uint64_t guid) {
    OSDictionary* matching = IOService::serviceMatching("IOFireWireDevice");
    OSIterator* services = IOService::getMatchingServices(matching);
    matching->release();
    if (services == nullptr) {
        return nullptr;
    }
    IOFireWireDevice* found = nullptr;
    while (OSObject* object = services->getNextObject()) {
        auto* device = OSDynamicCast(IOFireWireDevice, object);
        // A device that is going away can still be listed, so inactive ones are passed over. The
        // match is retained before the iterator that holds it is released.
        if (device != nullptr && device->getGUID() == guid && !device->isInactive()) {
            device->retain();
            found = device;
            break;
        }
    }
    services->release();
    return found;
}

bool SimHostFireWire::has_device(uint64_t guid) {
    IOFireWireDevice* device = copy_device(guid);
    if (device == nullptr) {
        return false;
    }
    device->release();
    return true;
}

// The size is checked before the lookup, so a refusal leaves no reference to release. On success
// the caller owns one.
IOReturn SimHostFireWire::copy_device_for(uint64_t guid, size_t size, IOFireWireDevice*& device) {
    if (size > kMaxBlockBytes) {
        return kIOReturnBadArgument;
    }
    device = copy_device(guid);
    return device == nullptr ? kIOReturnNoDevice : kIOReturnSuccess;
}

IOReturn SimHostFireWire::read(uint64_t guid, const FireWireUserTransfer& transfer,
                               std::span<uint8_t> bytes, uint32_t& moved) {
    moved = 0;
    IOFireWireDevice* device = nullptr;
    if (const IOReturn refused = copy_device_for(guid, bytes.size(), device);
        refused != kIOReturnSuccess) {
        return refused;
    }
    IOReturn result = kIOReturnSuccess;
    // An empty read sends nothing and succeeds, but only after the device was found.
    if (!bytes.empty()) {
        IOBufferMemoryDescriptor* memory =
            IOBufferMemoryDescriptor::withCapacity(bytes.size(), kIODirectionIn);
        if (memory == nullptr) {
            result = kIOReturnNoMemory;
        } else {
            // No completion routine is given, so the command has finished when submit returns and
            // the memory can then be read and released.
            result = submit(device->createReadCommand(address_of(transfer), memory, nullptr,
                                                      nullptr, transfer.fail_on_reset),
                            transfer, moved);
            // Only the bytes that arrived are copied: a 512-byte read that fails with 0 moved
            // leaves the caller's buffer untouched.
            moved = static_cast<uint32_t>(memory->readBytes(0, bytes.data(), moved));
            memory->release();
        }
    }
    device->release();
    return result;
}

IOReturn SimHostFireWire::write(uint64_t guid, const FireWireUserTransfer& transfer,
                                std::span<const uint8_t> bytes, uint32_t& moved) {
    moved = 0;
    IOFireWireDevice* device = nullptr;
    if (const IOReturn refused = copy_device_for(guid, bytes.size(), device);
        refused != kIOReturnSuccess) {
        return refused;
    }
    IOReturn result = kIOReturnSuccess;
    if (!bytes.empty()) {
        // The descriptor gets its own copy of the caller's bytes, which are only read.
        IOBufferMemoryDescriptor* memory =
            IOBufferMemoryDescriptor::withBytes(bytes.data(), bytes.size(), kIODirectionOut);
        if (memory == nullptr) {
            result = kIOReturnNoMemory;
        } else {
            result = submit(device->createWriteCommand(address_of(transfer), memory, nullptr,
                                                       nullptr, transfer.fail_on_reset),
                            transfer, moved);
            // Released only after the command has finished with it.
            memory->release();
        }
    }
    device->release();
    return result;
}

} // namespace olbin::sim
