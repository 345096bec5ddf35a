// Types, constants and callback shapes of the FireWire family that the driver code calls:
// addresses, speeds, response codes, the family's return codes and the property keys that the
// family publishes on its nubs.
//
// Header only, no state.
#pragma once

#include "platform/kernel/IOReturn.h"
#include "platform/kernel/IOTypes.h"

#include <cstdint>

class IOFireWireNub;
class IOFWCommand;
class IOMemoryDescriptor;
struct IOFWRequestInfo;

// A 48-bit address in a node's address space plus the node it lives on. `nodeID` is bus id
// (10 bits, 0x3FF = the local bus) and node number (6 bits). Commands created on a nub always
// go to that nub's node; the field then only records where they went.
struct FWAddress {
    UInt16 nodeID = 0;
    UInt16 addressHi = 0;
    UInt32 addressLo = 0;

    constexpr FWAddress() = default;
    constexpr FWAddress(UInt16 hi, UInt32 lo, UInt16 node = 0)
        : nodeID(node), addressHi(hi), addressLo(lo) {}

    // The 48-bit offset, without the node.
    constexpr UInt64 offset() const { return (UInt64{addressHi} << 32) | addressLo; }
};

enum IOFWSpeed : UInt32 {
    kFWSpeed100MBit = 0,
    kFWSpeed200MBit = 1,
    kFWSpeed400MBit = 2,
    kFWSpeed800MBit = 3,
    kFWSpeedMaximum = 0x7FFFFFFF,
    kFWSpeedInvalid = 0x80000000,
};

// IEEE 1394 response codes, as address-space callbacks answer them.
enum : UInt32 {
    kFWResponseComplete = 0,
    kFWResponseConflictError = 4,
    kFWResponseDataError = 5,
    kFWResponseTypeError = 6,
    kFWResponseAddressError = 7,
};

// Node ids: bus id 0x3FF (the local bus) in the top 10 bits, the node number in the low 6.
inline constexpr UInt16 kFWLocalBusID = 0xFFC0;
inline constexpr UInt16 kFWNodeNumberMask = 0x003F;
inline constexpr UInt16 kFWBroadcastNodeID = 0xFFFF;

// Return codes of the family, in their own block after the kernel's. A command that got an
// error response answers kIOFireWireResponseBase + the response code.
inline constexpr IOReturn kIOFireWireErrorBase = static_cast<IOReturn>(0xE0008000u);
inline constexpr IOReturn kIOFireWireBusReset = kIOFireWireErrorBase + 0x01;
inline constexpr IOReturn kIOFireWirePending = kIOFireWireErrorBase + 0x02;
inline constexpr IOReturn kIOFireWireResponseBase = kIOFireWireErrorBase + 0x10;

// The family's name for a code: the kernel's names plus the family's own.
const char* IOFireWireReturnName(IOReturn code);

// Largest read the family moves in one command; callers split longer reads themselves.
inline constexpr UInt32 kFWMaxReadBlockBytes = 512;
// Largest write payload of one command (the S400 maximum of an asynchronous packet).
inline constexpr UInt32 kFWMaxWriteBlockBytes = 2048;
// Time-out of a command that was not given one, in microseconds.
inline constexpr UInt32 kFWAsyncDefaultTimeoutUs = 1000000;

// What a pseudo address space's callbacks learn about the request they serve, beyond the
// arguments: the bus generation the request arrived in and its transaction code. Valid only
// during the callback.
struct IOFWRequestInfo {
    UInt32 generation = 0;
    UInt16 sourceNodeID = 0;
    UInt32 tcode = 0;
};
using IOFWRequestRefCon = const IOFWRequestInfo*;

// Transaction codes (IEEE 1394) as IOFWRequestInfo::tcode reports them.
enum : UInt32 {
    kFWTCodeWriteQuadlet = 0,
    kFWTCodeWriteBlock = 1,
    kFWTCodeReadQuadlet = 4,
    kFWTCodeReadBlock = 5,
    kFWTCodeLock = 9,
};

// Completion of a command submitted with a callback. Runs in the FireWire context (an inline
// event): it must not block.
using FWDeviceCallback = void (*)(void* refcon, IOReturn status, IOFireWireNub* device,
                                  IOFWCommand* fwCmd);

// A write into a pseudo address space, in the FireWire context (an inline event: no blocking,
// no gate). `nodeID` is the writer's node, `buf` holds `len` bytes as they came off the bus.
// Answers a response code.
using FWWriteCallback = UInt32 (*)(void* refcon, UInt16 nodeID, IOFWSpeed& speed, FWAddress addr,
                                   UInt32 len, const void* buf, IOFWRequestRefCon requestRefcon);

// A read of a pseudo address space, in the FireWire context. On kFWResponseComplete the callback
// points `*buf` at a descriptor and `*offset` at the first byte that answers the read (the
// family copies `len` bytes from there at once; the descriptor stays the callback's).
using FWReadCallback = UInt32 (*)(void* refcon, UInt16 nodeID, IOFWSpeed& speed, FWAddress addr,
                                  UInt32 len, IOMemoryDescriptor** buf, IOByteCount* offset,
                                  IOFWRequestRefCon requestRefcon);

// Property keys the family sets on its nubs (numbers unless noted).
inline constexpr const char* gFireWire_GUID = "GUID";
inline constexpr const char* gFireWireVendor_ID = "Vendor_ID";
inline constexpr const char* gFireWireModel_ID = "Model_ID";
inline constexpr const char* gFireWireUnit_Spec_ID = "Unit_Spec_Id";
inline constexpr const char* gFireWireUnit_SW_Version = "Unit_SW_Version";
inline constexpr const char* gFireWireNodeID = "FireWire Node ID";
// Strings.
inline constexpr const char* gFireWireVendor_Name = "FireWire Vendor Name";
inline constexpr const char* gFireWireProduct_Name = "FireWire Product Name";
