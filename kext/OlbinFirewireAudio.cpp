/*
 * Connects one FireWire unit to the bus manager and carries out the register transfers on that
 * unit. A unit is accepted in probe by its GUID, then start fills in names and the controller id,
 * waits for the manager and receives a slot number from it. That slot is the handle for what
 * follows: removal, suspend and resume pass it to the manager, and register commands use it to
 * look up the node they address. Calls into the manager run on its work loop through RunOnManager.
 * The suspended and terminating flags gate the register operations, while started decides whether
 * suspend and resume are forwarded.
 */
#include "kext/OlbinFirewireAudio.h"

#include "kext/OlbinFirewire.h"
#include "kext/VorlDeviceRegisters.h"
#include "platform/firewire/IOFWCompareAndSwapCommand.h"
#include "platform/firewire/IOFWReadCommand.h"
#include "platform/firewire/IOFWWriteCommand.h"
#include "platform/firewire/IOFireWireNub.h"
#include "platform/firewire/IOFireWireUnit.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOMemoryDescriptor.h"
#include "platform/kernel/IOMessage.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSNumber.h"
#include "platform/kernel/OSString.h"

#include <cstring>

OSDefineMetaClassAndStructors(OlbinFirewireAudio, IOService)

    namespace {

    // Indexed by product id minus kFirstProductId. The letters skip I, so id 8 is Model H and id 9
    // is Model J. The array can be sized by kLastProductId only because ids start at 1.
    constexpr const char* kModelNames[kLastProductId] = {
        "Olbin Engineering Ltd. Model A", "Olbin Engineering Ltd. Model B",
        "Olbin Engineering Ltd. Model C", "Olbin Engineering Ltd. Model D",
        "Olbin Engineering Ltd. Model E", "Olbin Engineering Ltd. Model F",
        "Olbin Engineering Ltd. Model G", "Olbin Engineering Ltd. Model H",
        "Olbin Engineering Ltd. Model J", "Olbin Engineering Ltd. Model K",
        "Olbin Engineering Ltd. Model L",
    };

    constexpr uint64_t kNanosPerSecond = 1000000000ull;

    // Accepts a null entry, so callers can pass the end of a broken parent chain. On failure *guid
    // is left untouched, and callers set their own default.
    bool GuidOf(const IORegistryEntry* entry, uint64_t* guid) {
        const OSNumber* number = entry == nullptr
                                     ? nullptr
                                     : OSDynamicCast(OSNumber, entry->getProperty(gFireWire_GUID));
        if (number == nullptr) {
            return false;
        }
        *guid = number->unsigned64BitValue();
        return true;
    }

    // A missing key, or a value that is not a string, leaves `out` as it was, which keeps the
    // defaults that start wrote beforehand.
    void CopyProductString(char* out, const OSDictionary* info, const char* key) {
        const OSString* text = OSDynamicCast(OSString, info->getObject(key));
        if (text != nullptr) {
            std::strncpy(out, text->getCStringNoCopy(), kProductStringBytes - 1);
            // strncpy adds no terminator when the text fills the count: a 70-character name is cut
            // to 63 characters and ended here.
            out[kProductStringBytes - 1] = '\0';
        }
    }

    // Swapping twice restores the value, so the same routine serves both directions.
    void SwapQuadlets(uint32_t * quadlets, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            quadlets[i] = __builtin_bswap32(quadlets[i]);
        }
    }

} // namespace

const char* OlbinFirewireModelName(uint32_t productId) {
    // The lower bound matters as much as the upper one: id 0 would wrap around in the unsigned
    // subtraction below and index far outside the table.
    if (productId < kFirstProductId || productId > kLastProductId) {
        return nullptr;
    }
    return kModelNames[productId - kFirstProductId];
}

bool OlbinFirewireAudio::init(OSDictionary* properties) {
    if (!IOService::init(properties)) {
        return false;
    }
    // stop compares the slot with kMaxDeviceSlots, so it needs a defined value even if start never
    // gets as far as the manager.
    slot = kNoSlot;
    started = 0;
    return true;
}

void OlbinFirewireAudio::free() {
    IOService::free();
}

bool OlbinFirewireAudio::willTerminate(IOService* provider, IOOptionBits options) {
    // Set before the base class is called, so register operations are refused from the first step
    // of termination.
    terminating = 1;
    return IOService::willTerminate(provider, options);
}

// Returning this accepts the provider and null declines it. The score is left as it came in.
IOService* OlbinFirewireAudio::probe(IOService* provider, SInt32*) {
    uint64_t unitGuid = 0;
    if (!GuidOf(provider, &unitGuid)) {
        IOLog("OlbinFirewireAudio::probe: provider without GUID\n");
        return nullptr;
    }
    // The reserved bits are tested first; a GUID that has them set is declined without its product
    // id being looked at.
    const char* model = vorl_regs::hasReservedGuidBits(unitGuid)
                            ? nullptr
                            : OlbinFirewireModelName(vorl_regs::productIdOf(unitGuid));
    if (model == nullptr) {
        IOLog("OlbinFirewireAudio: unsupported device guid:%llx connected.\n",
              static_cast<unsigned long long>(unitGuid));
        return nullptr;
    }
    IOLog("OlbinFirewireAudio: %s guid:%llx connected.\n", model,
          static_cast<unsigned long long>(unitGuid));
    return this;
}

// The result only tells whether the dictionary exists. start ignores it, because the default names
// are already in place.
bool OlbinFirewireAudio::ReadProductInfo() {
    const OSDictionary* info = OSDynamicCast(OSDictionary, getProperty("ProductInfo"));
    if (info == nullptr) {
        return false;
    }
    CopyProductString(product_name, info, "Product Name");
    CopyProductString(short_name, info, "Short Name");
    CopyProductString(manufacturer, info, "Manufacturer");
    return true;
}

void OlbinFirewireAudio::FindBusControllerId() {
    // this -> unit -> device -> controller, whose first child is its local node.
    IORegistryEntry* unit = getParentEntry(gIOServicePlane);
    // Each step up tolerates a null from the one before, so a short chain ends in a null localNode
    // and the fallback below.
    IORegistryEntry* device = unit == nullptr ? nullptr : unit->getParentEntry(gIOServicePlane);
    IORegistryEntry* controller =
        device == nullptr ? nullptr : device->getParentEntry(gIOServicePlane);
    IORegistryEntry* localNode =
        controller == nullptr ? nullptr : controller->getChildEntry(gIOServicePlane);
    if (!GuidOf(localNode, &bus_controller_id)) {
        IOLog("OlbinFirewireAudio::start: no local node GUID for guid:%llx\n",
              static_cast<unsigned long long>(GUID()));
        // A missing controller GUID is not fatal: start goes on with id 0.
        bus_controller_id = 0;
    }
}

bool OlbinFirewireAudio::start(IOService* provider) {
    if (!IOService::start(provider)) {
        return false;
    }
    suspended = 0;
    terminating = 0;
    // Must be set before GUID() is used in the log lines below, since GUID() reads the property
    // from fw_unit.
    fw_unit = OSDynamicCast(IOFireWireUnit, provider);
    if (fw_unit == nullptr) {
        return false;
    }
    bus_controller_id = 0;
    std::memset(product_name, 0, sizeof(product_name));
    std::memset(manufacturer, 0, sizeof(manufacturer));
    std::memset(short_name, 0, sizeof(short_name));
    // Defaults go in first; ReadProductInfo then overwrites just the strings the unit supplies.
    std::strcpy(product_name, "VORL Device");
    std::strcpy(manufacturer, "Hollenwerk");
    std::strcpy(short_name, "VORL");
    ReadProductInfo();
    FindBusControllerId();

    OSDictionary* matching = serviceMatching("OlbinFirewire");
    // The 64-bit operand is needed: 25 s is 25,000,000,000 ns, which does not fit in 32 bits.
    IOService* manager =
        waitForMatchingService(matching, uint64_t{kManagerWaitSeconds} * kNanosPerSecond);
    OSSafeReleaseNULL(matching);
    if (manager == nullptr || gpOlbinFirewire == nullptr) {
        IOLog("OlbinFirewireAudio::start: no bus manager for guid:%llx\n",
              static_cast<unsigned long long>(GUID()));
        OSSafeRelease(manager);
        return false;
    }
    // The reference from the wait is no longer needed, as RunOnManager retains the manager for the
    // length of its own call.
    manager->release();
    // runAction returns after the action has run, so handing over the address of the slot member
    // is sound and its outcome is known here.
    if (RunOnManager(&OlbinFirewire::StartDevAction, this, &slot) != kIOReturnSuccess) {
        return false;
    }
    registerService();
    // Raised only once the manager has accepted the unit; until then message records a suspend or
    // resume without forwarding it.
    started = 1;
    return true;
}

void OlbinFirewireAudio::stop(IOService* provider) {
    if (slot >= kMaxDeviceSlots) {
        IOLog("OlbinFirewireAudio::stop: unit without a slot\n");
    }
    // Cleared before the removal, so later suspend and resume messages no longer reach the manager
    // with this slot.
    started = 0;
    if (gpOlbinFirewire == nullptr) {
        IOLog("OlbinFirewireAudio::stop: no bus manager\n");
    } else if (slot < kMaxDeviceSlots) {
        // The slot number itself travels in the pointer argument: slot 3 is passed as the pointer
        // value 3 and must not be dereferenced.
        RunOnManager(&OlbinFirewire::RemoveDevAction, reinterpret_cast<void*>(uintptr_t{slot}));
        // Forgetting the slot keeps a second stop from removing it again.
        slot = kNoSlot;
    }
    IOService::stop(provider);
}

void OlbinFirewireAudio::detach(IOService* provider) {
    IOService::detach(provider);
}

IOReturn OlbinFirewireAudio::message(UInt32 type, IOService* provider, void* argument) {
    if (type != kIOMessageServiceIsSuspended && type != kIOMessageServiceIsResumed) {
        return IOService::message(type, provider, argument);
    }
    const bool suspend = type == kIOMessageServiceIsSuspended;
    // Updated even when the manager is not told, because RegisterAccessAllowed depends on this
    // flag alone for suspension.
    suspended = suspend ? 1 : 0;
    if (started == 0 || gpOlbinFirewire == nullptr) {
        IOLog("OlbinFirewireAudio::message: %s while not started\n",
              suspend ? "suspend" : "resume");
        return kIOReturnSuccess;
    }
    RunOnManager(suspend ? &OlbinFirewire::SuspendDevAction : &OlbinFirewire::ResumeDevAction,
                 reinterpret_cast<void*>(uintptr_t{slot}));
    return kIOReturnSuccess;
}

// Returns kIOReturnNotAttached without a manager, otherwise whatever the action returned.
IOReturn OlbinFirewireAudio::RunOnManager(IOWorkLoop::Action action, void* arg0, void* arg1) {
    OlbinFirewire* bus = gpOlbinFirewire;
    if (bus == nullptr) {
        return kIOReturnNotAttached;
    }
    // The action may drop the manager's last slot reference (removal at shutdown); the
    // manager and its work loop must outlive the call.
    bus->retain();
    const IOReturn result = bus->getWorkLoop()->runAction(action, bus, arg0, arg1);
    bus->release();
    return result;
}

uint64_t OlbinFirewireAudio::GUID() const {
    uint64_t value = 0;
    GuidOf(fw_unit, &value);
    return value;
}

// Callers run this before touching gpOlbinFirewire or fw_unit, both of which they use unchecked
// afterwards. Termination wins over suspension in the log text, and a missing manager or unit is
// refused silently.
bool OlbinFirewireAudio::RegisterAccessAllowed(const char* operation) const {
    if (terminating != 0 || suspended != 0) {
        IOLog("OlbinFirewireAudio::%s refused while %s\n", operation,
              terminating != 0 ? "terminating" : "suspended");
        return false;
    }
    return gpOlbinFirewire != nullptr && fw_unit != nullptr;
}

// Needs a non-null manager when the slot is in range. Without a slot it yields node 0.
uint16_t OlbinFirewireAudio::NodeOfSlot() const {
    return slot < kMaxDeviceSlots ? gpOlbinFirewire->slots[slot].phy_id : 0;
}

bool OlbinFirewireAudio::AsyncRead(uint32_t size, void* buffer, uint16_t address_hi,
                                   uint32_t address_lo) {
    if (size % 4 != 0 || (size != 0 && buffer == nullptr)) {
        return false; // the register space is made of quadlets
    }
    if (!RegisterAccessAllowed("AsyncRead")) {
        if (size != 0) {
            std::memset(buffer, 0, size);
        }
        return false;
    }
    const uint16_t node = NodeOfSlot();
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    for (uint32_t done = 0; done < size;) {
        // Long reads are split into blocks of at most 512 bytes: 1200 bytes become 512, 512 and
        // 176.
        const uint32_t block = size - done < kAsyncBlockBytes ? size - done : kAsyncBlockBytes;
        IOMemoryDescriptor* memory =
            IOMemoryDescriptor::withAddress(bytes + done, block, kIODirectionIn);
        IOFWReadCommand* command =
            memory == nullptr ? nullptr
                              : fw_unit->createReadCommand(
                                    FWAddress(address_hi, address_lo + done, node), memory);
        bool ok = command != nullptr;
        if (ok) {
            command->setTimeout(kAsyncTimeoutUs);
            // A successful submit is not enough; the block must also have arrived in full.
            ok = command->submit() == kIOReturnSuccess && command->getBytesTransferred() == block;
        }
        OSSafeRelease(command);
        OSSafeRelease(memory);
        if (!ok) {
            IOLog("OlbinFirewireAudio::AsyncRead failed at %04x:%08x\n", address_hi,
                  address_lo + done);
            // Nothing of a failed read is kept: a short block would leave half an image in
            // wire order behind.
            std::memset(buffer, 0, size);
            return false;
        }
        done += block;
    }
    // Swapped in one go after the last block, so the loop handles pure wire data. A size of 0
    // skips both loops and succeeds.
    SwapQuadlets(static_cast<uint32_t*>(buffer), size / 4);
    return true;
}

bool OlbinFirewireAudio::AsyncWrite(uint32_t size, const void* buffer, uint16_t address_hi,
                                    uint32_t address_lo) {
    if (size % 4 != 0 || (size != 0 && buffer == nullptr)) {
        return false;
    }
    if (size == 0) {
        return RegisterAccessAllowed("AsyncWrite");
    }
    // The caller's buffer is const, so the swap to bus order needs a copy. Unlike a read, the
    // whole size goes out in one command.
    uint32_t* wire = static_cast<uint32_t*>(IOMalloc(size));
    if (wire == nullptr) {
        return false;
    }
    std::memcpy(wire, buffer, size);
    SwapQuadlets(wire, size / 4);
    bool ok = RegisterAccessAllowed("AsyncWrite");
    if (ok) {
        IOMemoryDescriptor* memory = IOMemoryDescriptor::withAddress(wire, size, kIODirectionOut);
        IOFWWriteCommand* command =
            memory == nullptr ? nullptr
                              : fw_unit->createWriteCommand(
                                    FWAddress(address_hi, address_lo, NodeOfSlot()), memory);
        ok = command != nullptr;
        if (ok) {
            command->setTimeout(kAsyncTimeoutUs);
            ok = command->submit() == kIOReturnSuccess;
        }
        OSSafeRelease(command);
        OSSafeRelease(memory);
        if (!ok) {
            IOLog("OlbinFirewireAudio::AsyncWrite failed at %04x:%08x\n", address_hi, address_lo);
        }
    }
    // IOFree needs the same size that was allocated, and this point is reached on success and
    // failure alike.
    IOFree(wire, size);
    return ok;
}

bool OlbinFirewireAudio::AsyncCompareSwap(uint64_t oldValue, uint64_t newValue, uint16_t address_hi,
                                          uint32_t address_lo) {
    if (!RegisterAccessAllowed("AsyncCompareSwap")) {
        return false;
    }
    // Big-endian operands: most significant quadlet first, each quadlet in bus order.
    const UInt32 compare[2] = {__builtin_bswap32(static_cast<uint32_t>(oldValue >> 32)),
                               __builtin_bswap32(static_cast<uint32_t>(oldValue))};
    const UInt32 swap[2] = {__builtin_bswap32(static_cast<uint32_t>(newValue >> 32)),
                            __builtin_bswap32(static_cast<uint32_t>(newValue))};
    IOFWCompareAndSwapCommand* command = fw_unit->createCompareAndSwapCommand(
        FWAddress(address_hi, address_lo, NodeOfSlot()), compare, swap, 2);
    bool ok = command != nullptr;
    if (ok) {
        command->setTimeout(kAsyncTimeoutUs);
        ok = command->submit() == kIOReturnSuccess;
    }
    OSSafeRelease(command);
    if (!ok) {
        IOLog("OlbinFirewireAudio::AsyncCompareSwap failed at %04x:%08x\n", address_hi, address_lo);
    }
    return ok;
}
