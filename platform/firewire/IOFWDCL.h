// One command of a pool-based DCL program: a packet to send or a packet buffer to receive
// into, with its data ranges, its branch, its time-stamp pointer and its completion callback.
//
// A DCL belongs to the pool that allocated it (IOFWDCLPool) and lives as long as the pool. The
// driver sets it up on its work loop and changes it while the program runs from the completion
// callbacks; the machine runs one context at a time, so no lock is needed. What takes effect
// when:
// - the bytes of the ranges are read (send) or written (receive) when the DCL runs;
// - the branch is the DCL's own record; the running program follows its compiled copy, which
//   changes only when the port is notified (IOFWLocalIsochPort::notify, jump modification);
// - the time-stamp pointer, callback and refcon are read each time the DCL runs or completes.
#pragma once

#include "platform/firewire/DCL.h"
#include "platform/kernel/IOReturn.h"
#include "platform/kernel/OSObject.h"

#include <cstdint>

class IOFWDCLPool;
class IOFWLocalIsochPort;

// Most data ranges one DCL may have.
inline constexpr UInt32 kFWDCLMaxRanges = 8;

class IOFWDCL : public OSObject {
    OSDeclareAbstractStructors(IOFWDCL)

public:
    enum class Kind { sendPacket, receivePacket };
    Kind kind() const { return kind_; }

    // The DCL the program continues with after this one; null continues with the next DCL of
    // the pool (allocation order), or ends the program after the pool's last DCL.
    void setBranch(IOFWDCL* branch) { branch_ = branch; }
    IOFWDCL* getBranch() const { return branch_; }

    // Where the cycle-timer value of the cycle this DCL last ran in is written (host order);
    // null writes nothing.
    void setTimeStampPtr(UInt32* timeStampPtr) { timeStampPtr_ = timeStampPtr; }

    // Called (with the refcon) in the port's completion context a fixed delay after the cycle
    // this DCL ran in; null calls nothing.
    void setCallback(NuDCLCallback callback) { callback_ = callback; }
    NuDCLCallback getCallback() const { return callback_; }
    void setRefcon(void* refcon) { refcon_ = refcon; }
    void* getRefcon() const { return refcon_; }

    void setFlags(UInt32 flags) { flags_ = flags; }

    // Replaces the data ranges (1 to kFWDCLMaxRanges; a range with length > 0 needs an
    // address). kIOReturnBadArgument for a bad list, and the ranges stay as they were.
    IOReturn setRanges(UInt32 count, const IOVirtualRange* ranges);
    // Copies up to `maxRanges` ranges out; answers how many the DCL has.
    UInt32 getRanges(UInt32 maxRanges, IOVirtualRange* ranges) const;
    UInt32 countRanges() const { return rangeCount_; }
    // Bytes of all ranges together.
    IOByteCount getSize() const;

    IOFWDCLPool* getPool() const { return pool_; }
    // Position in the pool: the DCL's place in the program.
    UInt32 getProgramIndex() const { return programIndex_; }


protected:
    friend class IOFWDCLPool;
    friend class IOFWLocalIsochPort;

    bool initWithPool(IOFWDCLPool* pool, UInt32 programIndex, Kind kind, UInt32 rangeCount,
                      const IOVirtualRange* ranges);
    // Largest total of range bytes this kind of DCL accepts.
    virtual IOByteCount maxSize() const = 0;
    // The port ran this DCL in the cycle whose register value is `cycleTime`.
    void ran(UInt32 cycleTime);

    const IOVirtualRange* ranges() const { return ranges_; }

private:
    static bool rangesValid(UInt32 count, const IOVirtualRange* ranges, IOByteCount maxSize);

    IOFWDCLPool* pool_ = nullptr; // not retained: the pool owns its DCLs
    UInt32 programIndex_ = 0;
    Kind kind_ = Kind::sendPacket;
    IOVirtualRange ranges_[kFWDCLMaxRanges] = {};
    UInt32 rangeCount_ = 0;
    IOFWDCL* branch_ = nullptr;
    UInt32* timeStampPtr_ = nullptr;
    NuDCLCallback callback_ = nullptr;
    void* refcon_ = nullptr;
    UInt32 flags_ = 0;
};

// Sends one isochronous packet whose payload is the bytes of its ranges, in order, as they are
// in memory when the packet goes out. Tag and sy come from the pool at allocation.
class IOFWSendPacketDCL : public IOFWDCL {
    OSDeclareDefaultStructors(IOFWSendPacketDCL)

public:
    UInt8 getTag() const { return tag_; }
    UInt8 getSync() const { return sync_; }

protected:
    friend class IOFWDCLPool;
    IOByteCount maxSize() const override;

private:
    UInt8 tag_ = 0;
    UInt8 sync_ = 0;
};

// Receives one isochronous packet into its ranges: first `getHeaderBytes` bytes of packet
// information in host order (8: the receive status quadlet, whose bits 0..15 are the receive
// cycle time (seconds bits 13..15, cycle bits 0..12) and bits 16..31 zero, then the packet's
// header quadlet; 4: the header quadlet alone; 0: none), then the payload as on the wire. A
// payload longer than the room left is cut to the room; the header quadlet still gives the
// length the packet had on the bus.
class IOFWReceivePacketDCL : public IOFWDCL {
    OSDeclareDefaultStructors(IOFWReceivePacketDCL)

public:
    UInt32 getHeaderBytes() const { return headerBytes_; }

protected:
    friend class IOFWDCLPool;
    IOByteCount maxSize() const override;

private:
    UInt32 headerBytes_ = 0;
};
