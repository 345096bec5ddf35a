// The bus side of isochronous traffic: what simulated devices (and the host's own ports) plug
// into a bus to send and receive packets, and the tap that sees every packet carried.
//
// Each cycle the bus asks every talker of every channel for at most one packet and hands each
// packet to every listener of that channel, then to every tap. All calls come from the bus's
// per-cycle inline event (the scheduler's own thread, no thread switch): implementations must
// not block, must not take a command gate and should not allocate per packet. They may add or
// remove talkers, listeners and taps from inside a call; the change takes effect in the next
// cycle (a removed entry is not called again, even within the current cycle).
#pragma once

#include "platform/firewire/IsochPacket.h"

#include <cstdint>
#include <span>

namespace olbin::firewire {

// Where a talker writes its packet for the cycle. `payload` has kMaxIsochPayloadBytes of room.
struct IsochPacketBuffer {
    std::span<uint8_t> payload;
    uint32_t length = 0; // bytes of payload used
    uint32_t tag = 0;    // 2 bits; 1 = CIP-formatted data
    uint32_t sy = 0;     // 4 bits
};

class IsochTalker {
public:
    virtual ~IsochTalker() = default;
    // Cycle `cycle` on `channel`: fill `packet` and answer true to send it, or answer false to
    // send nothing this cycle. A length above kMaxIsochPayloadBytes drops the packet.
    virtual bool isoch_transmit(const IsochCycle& cycle, uint32_t channel,
                                IsochPacketBuffer& packet) = 0;
};

class IsochListener {
public:
    virtual ~IsochListener() = default;
    // A packet on a channel this listener listens to, in the cycle it travels in.
    virtual void isoch_receive(const IsochCycle& cycle, const IsochPacketView& packet) = 0;
};

class IsochTap {
public:
    virtual ~IsochTap() = default;
    // Every packet the bus carries, on any channel, before its listeners get it.
    virtual void isoch_packet(const IsochCycle& cycle, const IsochPacketView& packet) = 0;
};

} // namespace olbin::firewire
