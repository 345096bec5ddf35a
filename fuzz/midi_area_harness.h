// The MIDI area harness shared by the libFuzzer target (midi_area_fuzz.cpp) and the seeded
// GoogleTest that runs it in the normal build (tests/kext/midi).
//
// The input describes a stream's set-up (slot, ports, pacing factor, data blocks, dual-wire),
// random contents for the rings the stream uses, and a sequence of steps: a client scribbling
// over ring memory or queueing bytes the proper way, data packets filled by the send side,
// received packets handed to the receive side, jumps of the clocks, and restarts. Throughout, it
// checks what must hold whatever the area holds: nothing outside the area or outside a packet's
// MIDI quadlets is written, the rings of other slots and ports stay untouched, every quadlet
// sent is a well-formed AM824 MIDI quadlet, the receive side's counts match the packet, and a
// layout that does not fit is refused. Loops in the code under test are bounded; a hang shows as
// a fuzzer time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace midi_fuzz {

// Runs one input. Returns an empty string when every check held, else the first failure.
std::string RunMidiAreaHarness(const uint8_t* data, size_t size);

} // namespace midi_fuzz
