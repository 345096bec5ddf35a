#include "sim/device/SimStreamFormat.h"

#include "platform/firewire/IsochPacket.h"
#include "shared/vorl_enums.h"
#include "sim/device/SimAssert.h"
#include "sim/device/SimCipHeader.h"

namespace olbin::sim {

namespace {

// Above this rate a dual-wire device halves the stream's rate.
constexpr uint32_t kDualWireAboveHz = 96000;

uint32_t syt_interval_of(uint32_t rate_index) {
    if (rate_index <= pelm::vorl::CLOCK_48000) {
        return 8;
    }
    return rate_index <= pelm::vorl::CLOCK_96000 ? 16 : 32;
}

} // namespace

uint32_t SimStreamFormat::data_packet_bytes() const {
    return cip::kCipHeaderBytes + blocks_per_packet * dbs * 4;
}

bool SimStreamFormat::fits_wire() const {
    return frames_per_packet > 0 && dbs <= 0xFF &&
           data_packet_bytes() <= firewire::kMaxIsochPayloadBytes;
}

SimStreamFormat SimStreamFormat::of(uint32_t rate_index, uint32_t audio_channels,
                                    uint32_t midi_ports, bool dual_wire_flag) {
    OLBIN_SIM_ASSERT(rate_index < pelm::vorl::kClockRateCount);
    SimStreamFormat f;
    f.rate_index = rate_index;
    f.rate_hz = pelm::vorl::kClockRatesHz[rate_index];
    f.audio_channels = audio_channels;
    f.has_midi = midi_ports != 0;
    f.dual_wire = dual_wire_flag && f.rate_hz > kDualWireAboveHz;
    f.frames_per_packet = syt_interval_of(rate_index);
    f.blocks_per_packet = f.frames_per_packet / f.frames_per_block();
    f.dbs = audio_channels * f.frames_per_block() + (f.has_midi ? 1 : 0);
    // The CLOCK index is the IEC 61883-6 sample frequency code; the half rates of 176.4 and
    // 192 kHz are 88.2 and 96 kHz, two indexes lower.
    f.fdf = static_cast<uint8_t>(f.dual_wire ? rate_index - 2 : rate_index);
    return f;
}

} // namespace olbin::sim
