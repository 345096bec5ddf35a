// The shape of one blocking-mode AM824 stream of a simulated device at a given sample rate:
// data blocks per data packet, quadlets per block, the FDF code, dual-wire, and the size of a
// data packet.
//
// Blocking mode (IEC 61883-6): a data packet carries exactly one SYT interval of frames (8 at
// 32-48 kHz, 16 at 88.2-96 kHz, 32 at 176.4-192 kHz) and the SYT of its first frame; a cycle
// with no full interval ready carries an empty packet (CIP header only, SYT 0xFFFF, DBC
// unchanged). Dual-wire (above 96 kHz, for a device with DEVICE_FLAG_DUAL_WIRE): the stream
// runs at half the rate with two frames in each block, channel c of the first frame in quadlet
// 2c and of the second in 2c + 1, and the FDF of the half rate. The MIDI quadlet, when the
// entry has MIDI ports, follows the audio quadlets of each block.
//
// A plain value; any context.
#pragma once

#include <cstdint>

namespace olbin::sim {

struct SimStreamFormat {
    uint32_t rate_index = 0; // CLOCK index of the device's sample clock
    uint32_t rate_hz = 0;
    uint32_t audio_channels = 0;
    bool has_midi = false;
    bool dual_wire = false;
    // Frames of one data packet (the SYT interval at the device's rate).
    uint32_t frames_per_packet = 0;
    // Data blocks of one data packet: frames_per_packet, or half of it dual-wire.
    uint32_t blocks_per_packet = 0;
    // Quadlets per data block on the wire.
    uint32_t dbs = 0;
    uint8_t fdf = 0;

    // Payload bytes of a data packet: the CIP header and the data blocks.
    uint32_t data_packet_bytes() const;
    uint32_t frames_per_block() const { return dual_wire ? 2 : 1; }
    // Whether the stream can travel at all: a format was made by of(), DBS fits its 8 bits
    // and a data packet the bus's largest payload. A stream that does not fit is not sent.
    bool fits_wire() const;

    // The stream of an entry with `audio_channels` and `midi_ports` at CLOCK `rate_index`
    // (0..6); `dual_wire_flag` is the device's DEVICE_FLAG_DUAL_WIRE.
    static SimStreamFormat of(uint32_t rate_index, uint32_t audio_channels, uint32_t midi_ports,
                              bool dual_wire_flag);

    bool operator==(const SimStreamFormat&) const = default;
};

} // namespace olbin::sim
