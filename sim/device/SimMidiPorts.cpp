#include "sim/device/SimMidiPorts.h"

#include "sim/device/SimCipHeader.h"

#include <algorithm>

namespace olbin::sim {

namespace {

// AM824 MIDI labels (IEC 61883-6): no data, then 1 to 3 bytes.
constexpr uint32_t kLabelNoData = 0x80;
constexpr uint32_t kLabelOneByte = 0x81;
constexpr uint32_t kLabelThreeBytes = 0x83;

// The gap between the blocks one port owns: a data packet carries each of 8 ports once (at
// 48 kHz), and packets come every cycle, empty ones aside.
constexpr uint64_t kSlotSlackNs = 125000;

} // namespace

void SimMidiPorts::receive_quadlet(uint32_t port, uint32_t quadlet) {
    const uint32_t label = quadlet >> 24;
    if (label < kLabelNoData || label > kLabelThreeBytes) {
        ++counters_.bad_labels;
        return;
    }
    if (port >= kPorts) {
        return;
    }
    Queue& queue = queues_[port];
    for (uint32_t i = 0; i < label - kLabelNoData; ++i) {
        const uint8_t byte = static_cast<uint8_t>(quadlet >> (16 - 8 * i));
        ++counters_.bytes_received;
        if (!loopback_) {
            continue;
        }
        if (queue.size == kQueueBytes) {
            ++counters_.bytes_lost;
            continue;
        }
        queue.bytes[(queue.head + queue.size) % kQueueBytes] = byte;
        ++queue.size;
    }
}

uint32_t SimMidiPorts::send_quadlet(uint32_t port, uint64_t now_ns) {
    if (port >= kPorts) {
        return cip::kMidiNoDataQuadlet;
    }
    Queue& queue = queues_[port];
    if (queue.size == 0 || now_ns < queue.next_byte_ns) {
        return cip::kMidiNoDataQuadlet;
    }
    const uint8_t byte = queue.bytes[queue.head];
    queue.head = (queue.head + 1) % kQueueBytes;
    --queue.size;
    // The line's clock moves one byte time per byte. A port gets a slot only every cycle or so,
    // so a byte that waited up to kSlotSlackNs for its slot is taken to have started on time;
    // after a longer idle the clock starts again from now.
    queue.next_byte_ns =
        std::max(queue.next_byte_ns, now_ns - std::min(now_ns, kSlotSlackNs)) + kByteNs;
    ++counters_.bytes_sent;
    return kLabelOneByte << 24 | uint32_t{byte} << 16;
}

} // namespace olbin::sim
