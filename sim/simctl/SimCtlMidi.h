// olbin-simctl's side of the MIDI area (layout: shared/vorl_midi_buffer.h), as a MIDI client keeps
// it: the producer of the MIDI-out rings and the consumer of the MIDI-in rings.
//
// Threads: the program's main thread, on an area mapped from the driver.
#pragma once

#include "shared/vorl_midi_buffer.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace olbin::simctl {

// Queues `bytes` on the MIDI-out ring of `slot` and `port`, each due at `due_ns` of the
// simulated computer's uptime (kMidiTimeAtOnce: at once): entry data first, then the write
// index. SimCtlError, queueing nothing, when the ring has no room for all of them (one entry
// always stays free).
void queue_midi_out(uint8_t* area, uint32_t slot, uint32_t port, uint64_t due_ns,
                    std::span<const uint8_t> bytes);

// Takes what the MIDI-in ring of `slot` and `port` holds and gives its entries back.
std::vector<uint8_t> take_midi_in(uint8_t* area, uint32_t slot, uint32_t port);

// Gives back every entry of every MIDI-in ring, so that only bytes that arrive later are taken.
void skip_midi_in(uint8_t* area);

// "slot 0 port 1: 90 3C 7F"
std::string midi_line(uint32_t slot, uint32_t port, std::span<const uint8_t> bytes);

} // namespace olbin::simctl
