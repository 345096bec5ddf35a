// An asynchronous transaction with one node: the common part of reads, writes and locks. It
// holds the target nub, the address, the node id and generation the transaction is sent in,
// the optional completion callback and the bytes the transaction moved.
//
// Generation check: a command whose generation is not the bus's current one fails at submit
// with kIOFireWireBusReset and sends nothing; a bus reset while the transaction is on the bus
// fails it with the same code. With `failOnReset` false the command takes the nub's current
// node id and generation at every submit, so only a reset the nub has not caught up with yet
// (it is suspended) makes it fail.
//
// Final statuses: kIOReturnSuccess; kIOFireWireResponseBase + the response code for an error
// response; kIOReturnTimeout when no response came in time; kIOFireWireBusReset; kIOReturnNoDevice
// when the nub is gone or no node answers to its id; kIOReturnBadArgument for operands the
// family refuses.
//
// Threads: as IOFWCommand.
#pragma once

#include "platform/firewire/FireWireBus.h"
#include "platform/firewire/IOFWCommand.h"

class IOFireWireNub;

class IOFWAsyncCommand : public IOFWCommand {
    OSDeclareAbstractStructors(IOFWAsyncCommand)

public:
    // The address with the node id the last submit used.
    FWAddress getAddress() const { return address_; }
    // Bytes the last transaction moved: the bytes a read got back, the payload a write or lock
    // delivered (0 unless it completed).
    UInt32 getBytesTransferred() const { return bytesTransferred_; }

    UInt32 getGeneration() const { return generation_; }
    // Later submits of a failOnReset command go out in `generation` (to the node id it
    // holds); a command without failOnReset takes the nub's at every submit anyway.
    void setGeneration(UInt32 generation) { generation_ = generation; }
    // Takes the nub's current node id and generation.
    void updateGeneration();


protected:
    // Takes a reference on `target`.
    bool initAsync(IOFireWireNub* target, FWAddress address, FWDeviceCallback completion,
                   void* refcon, bool failOnReset);
    void free() override;

    // ^ IOFWCommand
    IOReturn execute() override;
    void abandon() override;
    bool hasCompletion() const override { return completion_ != nullptr; }
    void callCompletion(IOReturn status) override;

    // ^ Subclasses.
    // The operands checked before anything goes out: kIOReturnSuccess or the refusal.
    virtual IOReturn checkOperands() const = 0;
    // The transaction to send, made at each submit after the operands passed (destination,
    // generation and address are filled in after).
    virtual olbin::firewire::FireWireRequest makeRequest() = 0;
    // Takes a completed transaction's data; answers the command's status.
    virtual IOReturn takeOutcome(const olbin::firewire::FireWireOutcome& outcome) = 0;

    void setBytesTransferred(UInt32 bytes) { bytesTransferred_ = bytes; }

private:
    void finished(uint64_t submission, const olbin::firewire::FireWireOutcome& outcome);

    IOFireWireNub* target_ = nullptr;
    FWAddress address_;
    UInt32 generation_ = 0;
    bool failOnReset_ = false;
    FWDeviceCallback completion_ = nullptr;
    void* refcon_ = nullptr;
    UInt32 bytesTransferred_ = 0;
    olbin::firewire::FireWireRequestId request_ = 0;
};
