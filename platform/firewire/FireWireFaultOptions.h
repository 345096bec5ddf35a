// Fault injection for the asynchronous side of a simulated bus, as one options record: which
// host requests get an error response, come back short, get no answer at all, or are caught by
// a bus reset while on the bus. The bus applies the rules itself, before the node's hardware
// sees the request, so they work for any node hardware (and nodes may inject their own faults
// besides).
//
// A plain value: given in FireWireBusOptions and replaceable with FireWireBus::set_faults.
#pragma once

#include "platform/firewire/FireWireNodeHardware.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace olbin::firewire {

// Kinds of request a rule applies to, as bits.
enum FireWireAccess : uint8_t {
    kFireWireAccessRead = 1,
    kFireWireAccessWrite = 2,
    kFireWireAccessLock = 4,
    kFireWireAccessAny = kFireWireAccessRead | kFireWireAccessWrite | kFireWireAccessLock,
};

enum class FireWireFaultAction : uint8_t {
    // Answer `response` (an error code); the node never sees the request.
    error_response,
    // Reads only: the node answers, and the response carries only its first `returned_bytes`
    // bytes.
    short_block,
    // No response; the requester times out. The node never sees the request.
    no_answer,
    // The bus is reset while the request is on the bus: the request is lost and the bus gets
    // a new generation, as if a node had been plugged.
    bus_reset_mid_transfer,
};

struct FireWireFaultRule {
    FireWireFaultAction action = FireWireFaultAction::error_response;
    // The destination node by its GUID (stable across renumbering); unset = any node.
    std::optional<uint64_t> guid;
    // 48-bit address range, both ends included; a request matches when any of its bytes lies
    // in it.
    uint64_t address_first = 0;
    uint64_t address_last = 0xFFFF'FFFF'FFFFull;
    uint8_t access = kFireWireAccessAny;
    FireWireResponse response = FireWireResponse::address_error;
    uint32_t returned_bytes = 0;
    // How many requests the rule hits before it heals; unset = every request.
    std::optional<uint32_t> count;
};

struct FireWireFaultOptions {
    // Checked in order; the first rule that matches a request decides.
    std::vector<FireWireFaultRule> rules;
};

} // namespace olbin::firewire
