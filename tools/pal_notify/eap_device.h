// The EAP device: a device whose EAP register area (mixer, router, peaks, stream configuration)
// the model reads and writes. Every device of the control panel is one (event_device derives
// from it); the EAP operations do nothing while the device has no EAP area.
//
// Locks: as device; each register transfer takes base_lock for its own duration.
#pragma once

#include "pal/device.h"

namespace pelm::vorl {

class eap_device : public device {
public:
    eap_device() = default;
    ~eap_device() override = default;
};

} // namespace pelm::vorl
