// A simulated VORL device plugged into a simulated FireWire bus for the driver's tests: the
// simulator's node adapter (sim::SimNodeAdapter), which a test may plug or unplug when it already
// is, and which leaves its bus when it goes.
//
// Everything runs in the bus's FireWire context, as both sides expect.
#pragma once

#include "sim/bus/SimNodeAdapter.h"

namespace olbin::driver_test {

class SimNode : public sim::SimNodeAdapter {
public:
    using SimNodeAdapter::SimNodeAdapter;
    ~SimNode() override { unplug(); }

    // Plugs the node into its bus (a bus reset follows); unplug removes it (another reset).
    void plug() {
        if (!plugged()) {
            SimNodeAdapter::plug();
        }
    }
    void unplug() {
        if (plugged()) {
            SimNodeAdapter::unplug();
        }
    }
};

} // namespace olbin::driver_test
