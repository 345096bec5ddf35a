// OlbinFirewireIsocPort: the device's end of one isochronous channel. The channel negotiates
// with it like with any port; "allocating" this end means writing the channel (and, for a
// device transmitter, the speed) into the device's stream entry, and releasing it writes the
// channel back as unused (0xFFFFFFFF) unless the device is gone or suspended or the stop asked
// to leave the devices alone.
//
// Threads: the channel calls it on the bus manager's work loop (allocation and StopStreaming);
// the register writes block there.
#pragma once

#include "platform/firewire/IOFWIsochPort.h"
#include "shared/vorl_register_map.h"

#include <cstdint>

struct _VORL_STREAM_STRUCT;

using vorl_regs::kNoChannel;

class OlbinFirewireIsocPort : public IOFWIsochPort {
    OSDeclareDefaultStructors(OlbinFirewireIsocPort)

public:
    // ^OSObject
    bool init() override;

    // ^IOFWIsochPort
    // The speed set by SetMaxSpeed and every channel; kIOReturnError before SetMaxSpeed.
    IOReturn getSupported(IOFWSpeed& maxSpeed, UInt64& chanSupported) override;
    // Records the speed and channel and reports them to the device; kIOReturnError without a
    // stream or its owner.
    IOReturn allocatePort(IOFWSpeed speed, UInt32 chan) override;
    IOReturn releasePort() override;
    IOReturn start() override;
    IOReturn stop() override;

    void SetStream(_VORL_STREAM_STRUCT* record) { stream = record; }
    void SetMaxSpeed(IOFWSpeed maxSpeed) { max_speed = maxSpeed; }

    UInt32 ChannelNumber() const { return channel_number; }

private:
    _VORL_STREAM_STRUCT* stream;
    IOFWSpeed max_speed;
    IOFWSpeed speed;
    UInt32 channel_number;
    bool allocated;
};
