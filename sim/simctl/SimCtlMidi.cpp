/*
 * Moves MIDI bytes through ring buffers in a memory area shared with the driver. The area is an
 * array of rings, input first and output behind it. Sending fills entries and then advances the
 * write index; receiving copies entries and then advances the read index.
 */
#include "sim/simctl/SimCtlMidi.h"

#include "sim/simctl/SimCtlDriver.h"

#include <atomic>
#include <cstdio>

namespace olbin::simctl {

namespace {

// Slot and port are not checked here, so callers must keep both in range to stay inside the area.
DEVICE_MIDI_BUFFER& ring_at(uint8_t* area, uint32_t first_ring, uint32_t slot, uint32_t port) {
    return reinterpret_cast<DEVICE_MIDI_BUFFER*>(
        area)[first_ring + slot * kMidiBuffersPerSlot + port];
}

// The indexes are shared with the driver: each read and write is one access, ordered so that
// the entries are complete before the index that hands them over.
uint32_t load_index(uint32_t& index) {
    return std::atomic_ref<uint32_t>(index).load(std::memory_order_acquire) & kMidiRingIndexMask;
}

void store_index(uint32_t& index, uint32_t value) {
    std::atomic_ref<uint32_t>(index).store(value, std::memory_order_release);
}

} // namespace

void queue_midi_out(uint8_t* area, uint32_t slot, uint32_t port, uint64_t due_ns,
                    std::span<const uint8_t> bytes) {
    DEVICE_MIDI_BUFFER& ring = ring_at(area, kMidiBuffersPerDirection, slot, port);
    uint32_t write = load_index(ring.write_index);
    const uint32_t read = load_index(ring.read_index);
    // One entry stays unused so that equal indexes can only mean empty. In a ring of 8, read 2 and
    // write 5 leave (2 - 5 - 1) & 7 = 4 free.
    const uint32_t room = (read - write - 1) & kMidiRingIndexMask;
    // All or nothing: a message that does not fit is refused before a byte is written.
    if (bytes.size() > room) {
        throw SimCtlError("the MIDI-out ring of slot " + std::to_string(slot) + " port " +
                          std::to_string(port) + " has room for " + std::to_string(room) +
                          " bytes, not " + std::to_string(bytes.size()));
    }
    for (const uint8_t byte : bytes) {
        ring.bytes[write] = byte;
        ring.byte_time[write] = due_ns;
        write = (write + 1) & kMidiRingIndexMask;
    }
    store_index(ring.write_index, write);
}

std::vector<uint8_t> take_midi_in(uint8_t* area, uint32_t slot, uint32_t port) {
    DEVICE_MIDI_BUFFER& ring = ring_at(area, 0, slot, port);
    // Loaded once, so bytes arriving during the loop wait for the next call.
    const uint32_t write = load_index(ring.write_index);
    uint32_t read = load_index(ring.read_index);
    std::vector<uint8_t> bytes;
    while (read != write) {
        bytes.push_back(ring.bytes[read]);
        read = (read + 1) & kMidiRingIndexMask;
    }
    store_index(ring.read_index, read);
    return bytes;
}

// Drops all waiting input by moving each read index up to its write index.
void skip_midi_in(uint8_t* area) {
    for (uint32_t slot = 0; slot < pelm::vorl::kDeviceSlots; ++slot) {
        for (uint32_t port = 0; port < kMidiBuffersPerSlot; ++port) {
            DEVICE_MIDI_BUFFER& ring = ring_at(area, 0, slot, port);
            store_index(ring.read_index, load_index(ring.write_index));
        }
    }
}

std::string midi_line(uint32_t slot, uint32_t port, std::span<const uint8_t> bytes) {
    std::string line = "slot " + std::to_string(slot) + " port " + std::to_string(port) + ":";
    for (const uint8_t byte : bytes) {
        // Holds a space, two digits and the NUL.
        char hex[4];
        std::snprintf(hex, sizeof(hex), " %02X", byte);
        line += hex;
    }
    return line;
}

} // namespace olbin::simctl
