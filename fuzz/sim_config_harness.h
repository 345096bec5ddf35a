// The simulated computer's JSON readers over any text: shared by the libFuzzer target
// (sim_config_fuzz.cpp) and the seeded GoogleTest that runs it in the normal build
// (tests/sim/computer).
//
// The input is the text of a configuration file, read the way olbin-simhost reads one
// (SimComputerConfig::from_text). When it is JSON at all it is also read the way the other
// readers meet outside JSON: as the description of a device plugged at run time (with its
// "streaming" object), as a "streaming" object alone and as the fault options a client sends.
// Each reader must give its record or throw SimDescriptionError; any other exception is a
// failure. A record that comes back must hold what its reader promises: it validates again,
// the computer's devices sit on its controllers with one streaming record each, and a device's
// register map and fault targets build in every rate mode. Crashes, leaks and undefined
// behaviour are the sanitizers' to find; a reader that does not end shows as a fuzzer time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim_fuzz {

// Runs one input. Returns an empty string when every check held, else the first failure.
std::string RunSimConfigHarness(const uint8_t* data, size_t size);

} // namespace sim_fuzz
