// Where the packet engines meet the audio engine (its buffer length and its time stamps), the
// MIDI rings of the shared area (one quadlet per data block each way) and the clients' MIDI
// notification.
//
// Isochronous completion context (EngineBufferFrames also on the work loop).
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "kext/OlbinFirewireUserClient.h"
#include "kext/VorlMidiRings.h"
#include "kext/VorlStreamTrace.h"
#include "kext/VorlUptime.h"
#include "kext/VorlUtils.h"
#include "platform/kernel/KernTime.h"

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

uint32_t OlbinFirewire::writeMIDIQuadlet(_VORL_STREAM_STRUCT*, DEVICE_MIDI_BUFFER* buffer,
                                         uint32_t presentationTime) {
    // Due times are judged against the uptime, read only for a port that has a ring.
    return MidiTakeQuadlet(buffer, presentationTime, buffer == nullptr ? 0 : UptimeNs());
}

bool OlbinFirewire::readMIDIQuadlet(_VORL_STREAM_STRUCT* stream, DEVICE_MIDI_BUFFER* buffer,
                                    uint64_t uptimeNs, uint32_t quadlet) {
    const VorlMidiInCounts counts = MidiStoreQuadlet(buffer, uptimeNs, quadlet);
    if (counts.refused != 0) {
        StreamTrace(kTraceUnexpected | kTraceMidi, kTraceIdMidiLabelRefused, stream->index,
                    quadlet);
    }
    if (counts.dropped != 0) {
        StreamTrace(kTraceUnexpected | kTraceMidi, kTraceIdMidiRingFull, stream->index,
                    counts.dropped);
    }
    return counts.stored != 0;
}

void OlbinFirewire::SendMIDIDataReceived() {
    SendToUserClients(
        [](OlbinFirewireUserClient& client, void*) { client.SendMIDIDataReceivedNotification(); },
        nullptr);
}
