// A simulated VORL device of a driver test's computer: the simulator's node adapter, which the
// computer owns and a test may unplug and plug again while the machine stands still.
#pragma once

#include "sim/bus/SimNodeAdapter.h"

namespace olbin::driver_test {

using SimNode = sim::SimNodeAdapter;

} // namespace olbin::driver_test
