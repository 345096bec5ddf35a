/*
 * Compiles a pool of DCLs into an array with a parallel table of successor indices, then steps
 * through it one packet at a time. initWithProgram() builds both tables, allocatePort() fixes
 * channel and speed, and start() registers the port with the bus as talker or listener. From then
 * on the bus drives it: isoch_transmit() or isoch_receive() moves a packet's bytes, completed()
 * stamps the DCL and queues its callback, and advance() follows the successor table.
 * runCompletions() later drains that queue. stopRunning() is the common way out for stop, release,
 * detach and destruction.
 */
#include "platform/firewire/IOFWLocalIsochPort.h"

#include "platform/firewire/CycleTimer.h"
#include "platform/firewire/FireWireIsochBus.h"
#include "platform/firewire/IOFWDCL.h"
#include "platform/firewire/IOFWDCLPool.h"
#include "platform/kernel/IOMemoryMap.h"

#include <algorithm>
#include <cstring>

using olbin::firewire::IsochCycle;
using olbin::firewire::IsochPacketBuffer;
using olbin::firewire::IsochPacketView;

OSDefineMetaClassAndStructors(IOFWLocalIsochPort, IOFWIsochPort)

    namespace {

    // Writes bytes one after another into a DCL's ranges; what does not fit is cut off.
    class RangeWriter {
    public:
        RangeWriter(const IOVirtualRange* ranges, UInt32 count) : ranges_(ranges), count_(count) {}

        // Position carries over between calls, so header and payload can share a range. With
        // ranges of 12 and 16 bytes, an 8-byte header followed by a 20-byte payload puts 8 + 4
        // bytes in the first range and 16 in the second.
        void write(const void* bytes, IOByteCount length) {
            const auto* from = static_cast<const uint8_t*>(bytes);
            while (length > 0 && index_ < count_) {
                const IOVirtualRange& range = ranges_[index_];
                const IOByteCount room = range.length - offset_;
                const IOByteCount chunk = std::min(room, length);
                if (chunk > 0) {
                    std::memcpy(reinterpret_cast<uint8_t*>(range.address) + offset_, from, chunk);
                }
                from += chunk;
                length -= chunk;
                offset_ += chunk;
                // Also true for a range of length 0, which is how the loop steps past one instead
                // of spinning on it.
                if (offset_ == range.length) {
                    ++index_;
                    offset_ = 0;
                }
            }
        }

    private:
        const IOVirtualRange* ranges_;
        UInt32 count_;
        UInt32 index_ = 0;
        IOByteCount offset_ = 0;
    };

    bool rangesInside(const IOFWDCL* dcl, const IOMemoryMap* map) {
        const IOVirtualAddress start = map->getVirtualAddress();
        const IOByteCount length = map->getLength();
        IOVirtualRange ranges[kFWDCLMaxRanges];
        const UInt32 count = dcl->getRanges(kFWDCLMaxRanges, ranges);
        for (UInt32 i = 0; i < count; ++i) {
            if (ranges[i].length == 0) {
                continue;
            }
            // Compares offsets rather than end addresses, so a huge length cannot wrap around. For
            // a map at 0x1000 of 0x100 bytes, a range at 0x10F0 of 0x20 bytes has offset 0xF0 and
            // only 0x10 bytes left, so it is refused.
            if (ranges[i].address < start || ranges[i].address - start > length ||
                ranges[i].length > length - (ranges[i].address - start)) {
                return false;
            }
        }
        return true;
    }

} // namespace

// Every refusal after the base init sets `why` and leaves what was already taken, the bus pointer
// and the pool reference, for free() to give back.
bool IOFWLocalIsochPort::initWithProgram(olbin::firewire::FireWireIsochBus* bus, bool talking,
                                         DCLCommand* opcodes, DCLTaskInfo* info, const char** why) {
    if (!IOFWIsochPort::init()) {
        *why = "the port could not be initialised";
        return false;
    }
    bus_ = bus;
    talking_ = talking;
    if (opcodes == nullptr || opcodes->opcode != kDCLNuDCLLeaderOp) {
        *why = "the program does not start with a DCL pool leader";
        return false;
    }
    if (opcodes->pNextDCLCommand != nullptr) {
        *why = "a DCL pool leader must be the whole program";
        return false;
    }
    // The opcode test above is what makes this downcast valid.
    IOFWDCLPool* pool = static_cast<DCLNuDCLLeader*>(opcodes)->program;
    if (pool == nullptr) {
        *why = "the program leader names no DCL pool";
        return false;
    }
    pool->retain();
    pool_ = pool;

    const IOMemoryMap* bufferMap = nullptr;
    if (info != nullptr && info->auxInfo != nullptr) {
        const DCLTaskInfoAux& aux = *info->auxInfo;
        if (aux.version != kDCLTaskInfoAuxVersion) {
            *why = "the port options are not version 2";
            return false;
        }
        if (aux.workloop != nullptr) {
            *why = "callbacks run in the isochronous completion context only (work loop given)";
            return false;
        }
        if (aux.options != 0) {
            *why = "unknown port option bits";
            return false;
        }
        bufferMap = aux.bufferMemoryMap;
    }

    const UInt32 count = pool->getDCLCount();
    if (count == 0) {
        *why = "the DCL pool is empty";
        return false;
    }
    // A single kind for the whole program lets the transmit and receive paths downcast a DCL
    // without testing it again.
    const IOFWDCL::Kind kind = talking ? IOFWDCL::Kind::sendPacket : IOFWDCL::Kind::receivePacket;
    program_.reserve(count);
    for (UInt32 i = 0; i < count; ++i) {
        IOFWDCL* dcl = pool->getDCL(i);
        if (dcl->kind() != kind) {
            *why = talking ? "a talking port's program may only send packets"
                           : "a listening port's program may only receive packets";
            return false;
        }
        if (bufferMap != nullptr && !rangesInside(dcl, bufferMap)) {
            *why = "a DCL range lies outside the program's buffer";
            return false;
        }
        program_.push_back(dcl);
    }
    // A second pass, because a branch may lead forward and indexOf() can find only DCLs already in
    // program_. For three DCLs where the last branches to the first, the table becomes 1, 2, 0 and
    // the program loops; without that branch it is 1, 2, kProgramEnd.
    successor_.resize(count);
    for (UInt32 i = 0; i < count; ++i) {
        if (!successorOf(i, successor_[i])) {
            *why = "a DCL branches to a DCL outside the program";
            return false;
        }
    }
    return true;
}

void IOFWLocalIsochPort::free() {
    // Must come before bus_ is cleared, since a running port is still registered with the bus.
    stopRunning(true);
    if (bus_ != nullptr) {
        bus_->object_freed(*this);
        bus_ = nullptr;
    }
    OSSafeReleaseNULL(pool_);
    IOFWIsochPort::free();
}

IOReturn IOFWLocalIsochPort::getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported) {
    if (bus_ == nullptr) {
        return kIOReturnNotAttached;
    }
    maxSpeed = bus_->options().link_speed;
    // All 64 bits set: the port itself rules out no channel.
    chanSupported = ~UInt64{0};
    return kIOReturnSuccess;
}

IOReturn IOFWLocalIsochPort::allocatePort(IOFWSpeed speed, UInt32 chan) {
    if (bus_ == nullptr) {
        return kIOReturnNotAttached;
    }
    // stopRunning() unregisters with channel_, so the channel must not change while the port is
    // registered on it.
    if (running_) {
        return kIOReturnBusy;
    }
    if (chan >= olbin::firewire::kIsochChannelCount || speed > bus_->options().link_speed) {
        return kIOReturnBadArgument;
    }
    channel_ = chan;
    speed_ = speed;
    allocated_ = true;
    return kIOReturnSuccess;
}

IOReturn IOFWLocalIsochPort::releasePort() {
    // Has to precede the reset of channel_, which is needed to unregister from the right channel.
    stopRunning(true);
    allocated_ = false;
    channel_ = 0xFFFFFFFF;
    speed_ = kFWSpeedInvalid;
    return kIOReturnSuccess;
}

IOReturn IOFWLocalIsochPort::start() {
    if (bus_ == nullptr) {
        return kIOReturnNotAttached;
    }
    if (!allocated_) {
        return kIOReturnNotReady;
    }
    // A port whose program has ended still counts as running, so it takes a stop() before start()
    // rewinds it.
    if (running_) {
        return kIOReturnSuccess;
    }
    // Program position and queue are reset before the port is registered, so the first cycle
    // begins at DCL 0 with no old completions. The packet counters are not reset and run on across
    // starts.
    pc_ = 0;
    ended_ = false;
    completionHead_ = 0;
    completionCount_ = 0;
    running_ = true;
    if (talking_) {
        bus_->add_talker(channel_, *this);
    } else {
        bus_->add_listener(channel_, *this);
    }
    bus_->port_started(*this);
    return kIOReturnSuccess;
}

IOReturn IOFWLocalIsochPort::stop() {
    stopRunning(true);
    return kIOReturnSuccess;
}

void IOFWLocalIsochPort::stopRunning(bool tellBus) {
    if (!running_) {
        return;
    }
    // Cleared before the bus is told, so a nested call returns at once, and runCompletions()
    // leaves its loop when a callback stops the port.
    running_ = false;
    completionHead_ = 0;
    completionCount_ = 0;
    if (tellBus && bus_ != nullptr) {
        if (talking_) {
            bus_->remove_talker(channel_, *this);
        } else {
            bus_->remove_listener(channel_, *this);
        }
        bus_->port_stopped(*this);
    }
}

// With bus_ null, free() later skips its call to the bus, and the program and pool stay held until
// then.
void IOFWLocalIsochPort::detachFromBus() {
    stopRunning(false);
    bus_ = nullptr;
}

UInt32 IOFWLocalIsochPort::indexOf(const IOFWDCL* dcl) const {
    if (dcl == nullptr || dcl->getPool() != pool_) {
        return kProgramEnd;
    }
    const UInt32 index = dcl->getProgramIndex();
    // The DCL's own index is only a hint: it must lie within the compiled program and name this
    // very DCL there.
    return index < program_.size() && program_[index] == dcl ? index : kProgramEnd;
}

// No branch means falling through to the next DCL in pool order, and after the last one to
// kProgramEnd, which is a valid result. A branch that indexOf() cannot place gives false instead.
bool IOFWLocalIsochPort::successorOf(UInt32 index, UInt32& next) const {
    const IOFWDCL* branch = program_[index]->getBranch();
    if (branch == nullptr) {
        next = index + 1 < program_.size() ? index + 1 : kProgramEnd;
        return true;
    }
    next = indexOf(branch);
    return next != kProgramEnd;
}

// A count of 0 succeeds even with a null list. An update notification has its entries checked but
// alters nothing in the port.
IOReturn IOFWLocalIsochPort::notify(IOFWDCLNotificationType type, IOFWDCL** dcls, UInt32 numDCLs) {
    if (type != kFWNuDCLUpdateNotification && type != kFWNuDCLModifyJumpNotification) {
        return kIOReturnUnsupported;
    }
    if (numDCLs > 0 && dcls == nullptr) {
        return kIOReturnBadArgument;
    }
    // Check every entry before changing any, so a bad list changes nothing.
    for (UInt32 i = 0; i < numDCLs; ++i) {
        const UInt32 index = indexOf(dcls[i]);
        UInt32 next = 0;
        if (index == kProgramEnd ||
            (type == kFWNuDCLModifyJumpNotification && !successorOf(index, next))) {
            return kIOReturnBadArgument;
        }
    }
    if (type == kFWNuDCLModifyJumpNotification) {
        for (UInt32 i = 0; i < numDCLs; ++i) {
            const UInt32 index = dcls[i]->getProgramIndex();
            // The result can be ignored because the first loop already resolved this same branch.
            successorOf(index, successor_[index]);
        }
    }
    return kIOReturnSuccess;
}

IOFWDCL* IOFWLocalIsochPort::currentDCL() const {
    return ended_ || program_.empty() ? nullptr : program_[pc_];
}

void IOFWLocalIsochPort::advance() {
    pc_ = successor_[pc_];
    // kProgramEnd is no valid index, so the end is kept in ended_ and pc_ goes back to 0; code
    // that reads program_[pc_] tests ended_ first.
    if (pc_ == kProgramEnd) {
        ended_ = true;
        pc_ = 0;
    }
}

void IOFWLocalIsochPort::completed(IOFWDCL* dcl, const IsochCycle& cycle) {
    dcl->ran(cycle.cycle_time);
    if (dcl->getCallback() == nullptr) {
        return;
    }
    // When the queue is full only the callback is lost; the DCL has its time stamp by now and the
    // program goes on.
    if (completionCount_ == kMaxPendingCompletions) {
        return;
    }
    // With a delay of 2 cycles, a DCL that ran in cycle 1000 is due at 1002.
    const uint64_t due = cycle.cycle + bus_->options().callback_delay_cycles;
    // The queue is a ring: with the head at 250 and 10 entries waiting, the new one lands in slot
    // 260 % 256 = 4.
    completions_[(completionHead_ + completionCount_) % kMaxPendingCompletions] = {due, dcl};
    ++completionCount_;
}

// Returning false means no packet this cycle. A DCL whose ranges are all empty still sends a
// packet, with length 0.
bool IOFWLocalIsochPort::isoch_transmit(const IsochCycle& cycle, uint32_t,
                                        IsochPacketBuffer& packet) {
    if (ended_) {
        return false;
    }
    auto* dcl = static_cast<IOFWSendPacketDCL*>(program_[pc_]);
    // The DCL's ranges are read now: whatever the driver wrote before this cycle goes out.
    uint32_t length = 0;
    const IOVirtualRange* ranges = dcl->ranges();
    for (UInt32 i = 0; i < dcl->countRanges(); ++i) {
        if (ranges[i].length > 0) {
            std::memcpy(packet.payload.data() + length,
                        reinterpret_cast<const void*>(ranges[i].address), ranges[i].length);
            length += static_cast<uint32_t>(ranges[i].length);
        }
    }
    packet.length = length;
    packet.tag = dcl->getTag();
    packet.sy = dcl->getSync();
    ++packetsSent_;
    completed(dcl, cycle);
    advance();
    return true;
}

// Packets arriving after the end of the program are dropped without being counted.
void IOFWLocalIsochPort::isoch_receive(const IsochCycle& cycle, const IsochPacketView& packet) {
    if (ended_) {
        return;
    }
    auto* dcl = static_cast<IOFWReceivePacketDCL*>(program_[pc_]);
    RangeWriter writer(dcl->ranges(), dcl->countRanges());
    // Packet information in host order: the receive status quadlet (receive cycle time in
    // bits 0..15, no error bits), then the header quadlet.
    const UInt32 status = olbin::firewire::CycleTimer::cycle_time16(cycle.cycle);
    const UInt32 information[2] = {status, packet.header};
    switch (dcl->getHeaderBytes()) {
    case 8:
        writer.write(information, 8);
        break;
    case 4:
        // A 4-byte header holds the packet header alone, without the status quadlet.
        writer.write(&information[1], 4);
        break;
    default:
        break;
    }
    writer.write(packet.payload.data(), packet.payload.size());
    ++packetsReceived_;
    completed(dcl, cycle);
    advance();
}

void IOFWLocalIsochPort::runCompletions(uint64_t cycle) {
    // Completions are queued in the order the DCLs ran, so if the head is not due yet there is
    // nothing to deliver.
    if (completionCount_ == 0 || completions_[completionHead_].dueCycle > cycle) {
        return;
    }
    // A callback may stop the port or drop the last outside reference to it.
    retain();
    while (running_ && completionCount_ > 0 && completions_[completionHead_].dueCycle <= cycle) {
        IOFWDCL* dcl = completions_[completionHead_].dcl;
        // The entry is removed before its callback runs. A callback that stops the port zeroes the
        // queue, and decrementing the count after that would wrap it.
        completionHead_ = (completionHead_ + 1) % kMaxPendingCompletions;
        --completionCount_;
        if (NuDCLCallback callback = dcl->getCallback()) {
            callback(dcl->getRefcon());
        }
    }
    release();
}
