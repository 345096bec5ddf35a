// What a simulated device answers to one asynchronous request: the bus's own response values
// (an IEEE 1394 response code plus the data of a read or the old value of a lock), so the device
// and the bus cannot disagree on a code. Only the header of the FireWire family is used; the
// device model still links nothing of the kernel platform.
//
// Plain values, no state; used from whatever context drives the device (the bus's FireWire
// context in the simulated computer, the test's thread in unit tests).
//
// What the device adds to the bus's rules: a read's `data` is empty unless the response is
// complete, and shorter than asked for only when a short-block fault is injected.
#pragma once

#include "platform/firewire/FireWireResponse.h"

#include <string_view>

namespace olbin::sim {

using SimResponse = firewire::FireWireResponse;
using SimReadResult = firewire::FireWireReadResult;
using SimLockResult = firewire::FireWireLockResult;

// Lower-case name as the description files spell it ("address_error", ...).
std::string_view to_string(SimResponse response);

} // namespace olbin::sim
