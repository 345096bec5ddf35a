// The packet engines over a MIDI area a hostile client writes: shared by the libFuzzer target
// (midi_engine_fuzz.cpp) and the seeded GoogleTest that runs it in the normal and sanitizer
// builds (tests/kext/streams).
//
// The input picks a rate, dual-wire, the audio channels and MIDI ports of one send and one
// receive stream, the pacing factor and the device slot, then drives a run: the real
// FillFirewireBuffers and ReadFirewireBuffers on channels of a simulated bus in virtual time,
// with the streams' rings given out from an area of exactly the mapped size and the input
// written over those rings' fields and entries (indexes, pacing fields, due times) between runs
// of cycles, and the received packets' MIDI quadlets (any label) taken from the input too.
// Throughout it checks what must hold whatever the area holds: the engines write nothing in the
// area outside the streams' own rings, every MIDI quadlet sent is 0x80 or 0x81 with one byte,
// and the run ends (a scan without end shows as a fuzzer time-out). Out-of-bounds accesses are
// the sanitizers' to find.
//
// Runs on the calling thread; it builds and ends its own simulated machine. The driver's
// process-wide flags are set for the run, so no other driver world may exist meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace midi_fuzz {

// Runs one input. Returns an empty string when every check held, else the first failure.
std::string RunMidiEngineHarness(const uint8_t* data, size_t size);

} // namespace midi_fuzz
