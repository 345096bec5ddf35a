// OlbinFirewireAudio: the driver's service for one FireWire unit of the supported family.
//
// Matching creates one per unit; probe accepts the unit by its GUID, start collects the product
// strings and the controller's id, waits for the bus manager and hands the unit to it, and the
// unit's suspend, resume and termination are passed on to the manager. Every register access of
// the driver goes through AsyncRead, AsyncWrite and AsyncCompareSwap here.
//
// Threads: probe/start/stop run on the unit's matching thread, messages on the message thread;
// the register operations block their caller (the manager's work loop) for up to 1 s per
// command and must never be called from the FireWire context.
#pragma once

#include "platform/kernel/IOService.h"
#include "platform/kernel/IOWorkLoop.h"

#include <cstdint>

class IOFireWireUnit;
class OlbinFirewire;

inline constexpr uint32_t kAsyncBlockBytes = 512;
inline constexpr uint32_t kAsyncTimeoutUs = 1000000;
inline constexpr uint32_t kManagerWaitSeconds = 25;
inline constexpr uint32_t kProductStringBytes = 64;
inline constexpr uint32_t kFirstProductId = 1;
inline constexpr uint32_t kLastProductId = 11;

// Model name of a supported product id (1..11), or null.
const char* OlbinFirewireModelName(uint32_t productId);

class OlbinFirewireAudio : public IOService {
    OSDeclareDefaultStructors(OlbinFirewireAudio)

public:
    // ^IOService
    bool init(OSDictionary* properties) override;
    void free() override;
    bool willTerminate(IOService* provider, IOOptionBits options) override;
    IOService* probe(IOService* provider, SInt32* score) override;
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    void detach(IOService* provider) override;
    IOReturn message(UInt32 type, IOService* provider, void* argument) override;

    // Register operations on the device's address space, data in host order (each quadlet is
    // swapped to and from the bus's big-endian order). Refused while suspended or terminating
    // and without an active manager. The manager's work loop (or a control client's request on
    // it); they block for up to kAsyncTimeoutUs per command. A read that fails (a block that
    // came back short included) leaves `buffer` zeroed.
    bool AsyncRead(uint32_t size, void* buffer, uint16_t address_hi, uint32_t address_lo);
    bool AsyncWrite(uint32_t size, const void* buffer, uint16_t address_hi, uint32_t address_lo);
    bool AsyncCompareSwap(uint64_t oldValue, uint64_t newValue, uint16_t address_hi,
                          uint32_t address_lo);

    // The unit's GUID property (0 before start).
    uint64_t GUID() const;
    uint64_t BusControllerId() const { return bus_controller_id; }
    uint32_t Slot() const { return slot; }
    IOFireWireUnit* FireWireUnit() const { return fw_unit; }
    const char* ProductName() const { return product_name; }
    const char* Manufacturer() const { return manufacturer; }
    const char* ShortName() const { return short_name; }
    bool Suspended() const { return suspended != 0; }

private:
    bool ReadProductInfo();
    void FindBusControllerId();
    bool RegisterAccessAllowed(const char* operation) const;
    uint16_t NodeOfSlot() const;
    // Runs `action` on the active manager's work loop with the manager as target.
    IOReturn RunOnManager(IOWorkLoop::Action action, void* arg0, void* arg1 = nullptr);

    uint64_t bus_controller_id;
    uint32_t slot;
    IOFireWireUnit* fw_unit;
    char product_name[kProductStringBytes];
    char manufacturer[kProductStringBytes];
    char short_name[kProductStringBytes];
    uint8_t started;
    uint8_t suspended;
    uint8_t terminating;
};
