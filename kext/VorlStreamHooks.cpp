// Where the packet engines meet the audio engine (its buffer length and its time stamps) and
// the parts that join them later: the MIDI rings (one quadlet per data block each way, and the
// clients' MIDI notification). Until then every MIDI quadlet sent says "no data" and received
// MIDI quadlets are passed over.
//
// Isochronous completion context (EngineBufferFrames also on the work loop).
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "kext/VorlUtils.h"
#include "platform/kernel/KernTime.h"

#include <cstring>

namespace {

// AM824 label of a MIDI quadlet without data (IEC 61883-6).
constexpr uint8_t kMidiNoDataLabel = 0x80;

} // namespace

uint32_t OlbinFirewire::EngineBufferFrames() const {
    return SamplingRateToSamplesPerFrameMax(current_rate) * current_send_groups *
           current_send_packets_per_group;
}

void OlbinFirewire::EngineTakeTimeStamp(bool incrementLoopCount, uint64_t uptimeNs) {
    if (engine == nullptr) {
        return;
    }
    AbsoluteTime when = 0;
    nanoseconds_to_absolutetime(uptimeNs, &when);
    engine->takeTimeStamp(incrementLoopCount, &when);
}

uint32_t OlbinFirewire::writeMIDIQuadlet(_VORL_STREAM_STRUCT*, DEVICE_MIDI_BUFFER*, uint32_t) {
    // Wire byte order: the label is the quadlet's first byte in memory.
    const uint8_t bytes[4] = {kMidiNoDataLabel, 0, 0, 0};
    uint32_t quadlet;
    std::memcpy(&quadlet, bytes, sizeof(quadlet));
    return quadlet;
}

bool OlbinFirewire::readMIDIQuadlet(_VORL_STREAM_STRUCT*, DEVICE_MIDI_BUFFER*, uint64_t, uint32_t) {
    return false;
}

void OlbinFirewire::SendMIDIDataReceived() {}
