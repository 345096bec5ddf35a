// The host's end of an isochronous channel: a DCL program that the link runs cycle by cycle.
//
// A talking port sends one packet per cycle while started: the DCL at the program counter
// sends its ranges as they are in memory at that moment, its time-stamp pointer gets the
// cycle-timer value of that cycle, and the program counter moves to the DCL's compiled branch.
// A listening port takes each packet that arrives on its channel into the next receive DCL.
// Either way only the DCL that ran has its time stamp written. Each DCL with a callback queues
// a completion that runs `callback_delay_cycles` later at the start of a cycle, in the order
// the DCLs ran, one at a time (the isochronous completion context: an inline event).
//
// The port compiles the program when it is created: it takes the pool's DCLs and a copy of
// their branches. Changing a DCL's branch afterwards changes nothing until the port is
// notified (kFWNuDCLModifyJumpNotification); a program whose compiled path ends (a last DCL
// without branch) stops sending, or drops what arrives, until the port is started again.
//
// Started programs begin at the pool's first DCL. Stopping ends the program at once and drops
// the completions not yet delivered: no callback runs after stop() returns.
//
// Threads: allocatePort/start/stop/releasePort from the work loop (through the channel);
// notify from the work loop or the port's own callbacks.
#pragma once

#include "platform/firewire/DCL.h"
#include "platform/firewire/IOFWIsochPort.h"
#include "platform/firewire/IsochBusHooks.h"

#include <array>
#include <cstdint>
#include <vector>

class IOFWDCL;
class IOFWDCLPool;

namespace olbin::firewire {
class FireWireIsochBus;
}

class IOFWLocalIsochPort : public IOFWIsochPort,
                           private olbin::firewire::IsochTalker,
                           private olbin::firewire::IsochListener {
    OSDeclareDefaultStructors(IOFWLocalIsochPort)

public:
    // Completions waiting for their cycle, at most; more are dropped.
    static constexpr size_t kMaxPendingCompletions = 256;

    // ^IOFWIsochPort
    // The link's speed and every channel.
    IOReturn getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported) override;
    // kIOReturnBadArgument for a channel above 63 or a speed the link does not have;
    // kIOReturnBusy while started.
    IOReturn allocatePort(IOFWSpeed speed, UInt32 chan) override;
    // Stops the port first when it runs.
    IOReturn releasePort() override;
    // kIOReturnNotReady without an allocated channel; starting a started port does nothing.
    IOReturn start() override;
    IOReturn stop() override;

    // Tells the port about changes to `numDCLs` DCLs of its program: kFWNuDCLModifyJumpNotification
    // copies their current branches into the running program; kFWNuDCLUpdateNotification
    // brings their status up to date. kIOReturnBadArgument (and nothing changes) when a DCL is
    // not part of the program or a branch leads out of it; kIOReturnUnsupported for another
    // notification type.
    IOReturn notify(IOFWDCLNotificationType type, IOFWDCL** dcls, UInt32 numDCLs);

    bool isRunning() const { return running_; }
    // The compiled path came to its end since the last start.
    bool programEnded() const { return ended_; }
    // 0xFFFFFFFF before allocatePort and after releasePort.
    UInt32 getChannel() const { return channel_; }
    IOFWSpeed getSpeed() const { return speed_; }
    // The DCL that runs next.
    IOFWDCL* currentDCL() const;

    uint64_t packetsSent() const { return packetsSent_; }
    uint64_t packetsReceived() const { return packetsReceived_; }
    // Packets that arrived after the program ended.

    // ^ For FireWireIsochBus. Validates and compiles the program; false (with the reason in
    // `why`) when it cannot run.
    bool initWithProgram(olbin::firewire::FireWireIsochBus* bus, bool talking, DCLCommand* opcodes,
                         DCLTaskInfo* info, const char** why);
    // Runs the completions due by `cycle`. From the bus's cycle event only.
    void runCompletions(uint64_t cycle);
    // The bus goes away: stop without telling it, and answer kIOReturnNotAttached from now on.
    void detachFromBus();

protected:
    void free() override;

private:
    static constexpr UInt32 kProgramEnd = 0xFFFFFFFF;

    struct Completion {
        uint64_t dueCycle = 0;
        IOFWDCL* dcl = nullptr;
    };

    // ^IsochTalker
    bool isoch_transmit(const olbin::firewire::IsochCycle& cycle, uint32_t channel,
                        olbin::firewire::IsochPacketBuffer& packet) override;
    // ^IsochListener
    void isoch_receive(const olbin::firewire::IsochCycle& cycle,
                       const olbin::firewire::IsochPacketView& packet) override;

    // Index of `dcl` in the program, or kProgramEnd when it is not part of it.
    UInt32 indexOf(const IOFWDCL* dcl) const;
    // Compiled successor of DCL `index` from its current branch; false when the branch leads
    // out of the program.
    bool successorOf(UInt32 index, UInt32& next) const;
    void completed(IOFWDCL* dcl, const olbin::firewire::IsochCycle& cycle);
    void advance();
    void stopRunning(bool tellBus);

    olbin::firewire::FireWireIsochBus* bus_ = nullptr;
    IOFWDCLPool* pool_ = nullptr; // retained
    bool talking_ = false;
    std::vector<IOFWDCL*> program_;
    std::vector<UInt32> successor_;
    UInt32 pc_ = 0;
    bool ended_ = false;
    bool running_ = false;
    bool allocated_ = false;
    UInt32 channel_ = 0xFFFFFFFF;
    IOFWSpeed speed_ = kFWSpeedInvalid;

    std::array<Completion, kMaxPendingCompletions> completions_{};
    size_t completionHead_ = 0;
    size_t completionCount_ = 0;

    uint64_t packetsSent_ = 0;
    uint64_t packetsReceived_ = 0;
};
