// The DCLs of one isochronous program, in allocation order, and the owner of their memory.
//
// Created by the bus's link (FireWireIsochBus::createDCLPool); handed to a local port through
// the program leader (DCLNuDCLLeader::program), which retains it. Releasing the last reference
// frees every DCL. Allocation happens on the work loop while no port runs the program; the
// pool's DCLs are then fixed (a port compiles the DCLs the pool had when the port was created).
#pragma once

#include "platform/firewire/IOFWDCL.h"
#include "platform/kernel/OSObject.h"

#include <cstdint>
#include <vector>

// Most DCLs in one pool (bounds the program a port compiles).
inline constexpr UInt32 kFWDCLPoolMaxDCLs = 1u << 16;

class IOFWDCLPool : public OSObject {
    OSDeclareDefaultStructors(IOFWDCLPool)

public:
    // A new pool (retain count 1) with room reserved for `capacity` DCLs (0: none reserved).
    static IOFWDCLPool* withCapacity(UInt32 capacity);

    // Tag and sy of the packets of send DCLs allocated from now on. 1 and 0 mark CIP-formatted
    // data. Values are cut to 2 and 4 bits.
    void setCurrentTagAndSync(UInt8 tag, UInt8 sync);

    // A send DCL whose packet is the bytes of `ranges` (1 to kFWDCLMaxRanges, at most
    // kMaxIsochPayloadBytes together). Null for a bad range list or a full pool. The pool
    // keeps the only reference.
    IOFWSendPacketDCL* allocateSendPacket(UInt32 rangesCount, const IOVirtualRange* ranges);
    // A receive DCL with `headerBytes` (0, 4 or 8) of packet information in front of the
    // payload; the ranges must hold at least the header bytes and at most kMaxIsochPayloadBytes
    // more. Null for bad arguments or a full pool.
    IOFWReceivePacketDCL* allocateReceivePacket(UInt32 headerBytes, UInt32 rangesCount,
                                                const IOVirtualRange* ranges);

    UInt32 getDCLCount() const { return static_cast<UInt32>(dcls_.size()); }
    // The DCL at `index` in allocation order; null past the end.
    IOFWDCL* getDCL(UInt32 index) const;

protected:
    bool initWithCapacity(UInt32 capacity);
    void free() override;

private:
    bool adopt(IOFWDCL* dcl, IOFWDCL::Kind kind, UInt32 rangesCount, const IOVirtualRange* ranges);

    std::vector<IOFWDCL*> dcls_;
    UInt8 tag_ = 0;
    UInt8 sync_ = 0;
};
