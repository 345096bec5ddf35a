// OlbinFirewireAudioEngine: the sample conversions, the engine's position and the silencing of
// the send payloads.
//
// Audio I/O context (clip, convert, erase, position), no lock: the transmit engine sets a send
// stream's position_valid, frame_position and position_mark once per positioning and fills the
// data-packet payloads a ring before they go out; the receive engine writes the input buffers
// ahead of the input offset. Units: frames of the engine buffer unless a name says samples.
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "kext/VorlEngineTrace.h"
#include "kext/VorlStreamFormat.h"
#include "kext/conversion/Vorl1394AudioBlitter.h"
#include "kext/conversion/Vorl1394AudioClip.h"
#include "kext/conversion/Vorl1394SampleScalar.h"
#include "platform/audio/IOAudioStream.h"

#include <algorithm>
#include <cstring>

namespace {

// Quadlets of one data block on the wire, and the audio quadlets at its start.
uint32_t BlockQuadlets(const _VORL_STREAM_STRUCT& s) {
    return s.dual_wire ? 2 * s.audio_channels + s.has_midi : s.dbs;
}
uint32_t AudioQuadlets(const _VORL_STREAM_STRUCT& s) {
    return s.dual_wire ? 2 * s.audio_channels : s.audio_channels;
}

} // namespace

UInt32 OlbinFirewireAudioEngine::getCurrentSampleFrame() {
    const _VORL_STREAM_STRUCT& r = owner->recv_streams[0];
    if (owner->recv_stream_count == 0 || r.audio_channels == 0) {
        EngineIoTrace(kTraceEngineUnexpected, kTraceIdNoInputAudio, owner->recv_stream_count,
                      r.audio_channels);
        return 0;
    }
    const uint32_t p = r.sample_position / r.audio_channels;
    return p < output_offset_frames ? p + buffer_frames - output_offset_frames
                                    : p - output_offset_frames;
}

IOReturn OlbinFirewireAudioEngine::eraseOutputSamples(const void* mixBuf, void*,
                                                      UInt32 firstSampleFrame,
                                                      UInt32 numSampleFrames,
                                                      const IOAudioStreamFormat* streamFormat,
                                                      IOAudioStream* audioStream) {
    if (audioStream == nullptr || !audioStream->getStreamAvailable() || mixBuf == nullptr ||
        streamFormat == nullptr) {
        return kIOReturnSuccess;
    }
    const uint64_t channels = streamFormat->fNumChannels;
    // Never past the mix buffer, whatever frames were asked for.
    const uint64_t end = (uint64_t{firstSampleFrame} + numSampleFrames) * channels * sizeof(float);
    if (end > audioStream->getMixBufferSize()) {
        return kIOReturnBadArgument;
    }
    float* mix = const_cast<float*>(static_cast<const float*>(mixBuf));
    std::memset(mix + firstSampleFrame * channels, 0, numSampleFrames * channels * sizeof(float));
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireAudioEngine::clipOutputSamples(const void* mixBuf, void* sampleBuf,
                                                     UInt32 firstSampleFrame,
                                                     UInt32 numSampleFrames,
                                                     const IOAudioStreamFormat* streamFormat,
                                                     IOAudioStream*) {
    auto* s = static_cast<_VORL_STREAM_STRUCT*>(sampleBuf);
    if (s == nullptr) {
        EngineIoTrace(kTraceEngineUnexpected, kTraceIdClipWithoutStream, firstSampleFrame,
                      numSampleFrames);
        return kIOReturnSuccess;
    }
    // Not placed yet: the data packets keep the zeros written when they were prepared.
    if (s->position_valid == 0 || mixBuf == nullptr || streamFormat == nullptr) {
        return kIOReturnSuccess;
    }
    const uint32_t F = frames_per_packet;
    const uint32_t B = buffer_frames;
    const uint32_t N = s->packet_count;
    if (F == 0 || B == 0 || N == 0 || s->data_packet_buffers == nullptr || firstSampleFrame >= B) {
        return kIOReturnSuccess;
    }
    const uint32_t C = streamFormat->fNumChannels;
    // The family splits its calls at the buffer's end; the mix buffer ends there too.
    numSampleFrames = std::min(numSampleFrames, B - firstSampleFrame);
    // Never more channels than a data block has room for.
    const uint32_t written = std::min(C, s->audio_channels);
    const uint32_t rel = (B + firstSampleFrame - s->frame_position % B) % B;
    uint32_t k = (rel / F + s->position_mark) % N;
    uint32_t o = rel % F;
    const float* source = static_cast<const float*>(mixBuf) + uint64_t{firstSampleFrame} * C;
    const uint32_t blockBytes = BlockQuadlets(*s) * 4;
    uint32_t remaining = numSampleFrames;
    while (remaining > 0) {
        const uint32_t m = std::min(F - o, remaining);
        uint8_t* payload = s->data_packet_buffers[k];
        // A data number the transmit engine has not handed out yet has no payload.
        if (payload != nullptr) {
            uint8_t* blocks = payload + kCipHeaderBytes;
            for (uint32_t j = 0; j < m; ++j) {
                const uint32_t f = o + j;
                const float* frame = source + uint64_t{j} * C;
                if (s->dual_wire == 0) {
                    Float32ToSwapInt24_In_32_X86(
                        frame, reinterpret_cast<int32_t*>(blocks + f * blockBytes), written);
                    continue;
                }
                // Two frames per block: channel c of the block's first frame in quadlet 2c, of
                // its second in 2c + 1.
                uint8_t* block = blocks + (f / 2) * blockBytes;
                for (uint32_t c = 0; c < written; ++c) {
                    const int32_t quadlet = vorl_conversion::Int24ToSwapQuadlet(
                        vorl_conversion::Float32ToInt24Truncated(frame[c]));
                    std::memcpy(block + (2 * c + f % 2) * 4, &quadlet, 4);
                }
            }
        }
        source += uint64_t{m} * C;
        remaining -= m;
        k = (k + 1) % N;
        o = 0;
    }
    return kIOReturnSuccess;
}

IOReturn OlbinFirewireAudioEngine::convertInputSamples(const void* sampleBuf, void* destBuf,
                                                       UInt32 firstSampleFrame,
                                                       UInt32 numSampleFrames,
                                                       const IOAudioStreamFormat* streamFormat,
                                                       IOAudioStream* audioStream) {
    if (sampleBuf == nullptr || destBuf == nullptr || streamFormat == nullptr) {
        return kIOReturnSuccess;
    }
    const uint64_t C = streamFormat->fNumChannels;
    // Never past the input buffer, whatever frames were asked for.
    if (audioStream != nullptr && (uint64_t{firstSampleFrame} + numSampleFrames) * C * 4 >
                                      audioStream->getSampleBufferSize()) {
        return kIOReturnBadArgument;
    }
    NativeInt32ToFloat32_X86(static_cast<const int32_t*>(sampleBuf) + firstSampleFrame * C,
                             static_cast<float*>(destBuf),
                             static_cast<uint32_t>(numSampleFrames * C));
    return kIOReturnSuccess;
}

void OlbinFirewireAudioEngine::ZeroSendPayloadAudio() {
    for (uint32_t i = 0; i < owner->send_stream_count; ++i) {
        const _VORL_STREAM_STRUCT& s = owner->send_streams[i];
        if (s.packets == nullptr) {
            continue;
        }
        const uint32_t blockBytes = BlockQuadlets(s) * 4;
        const uint32_t audioBytes = AudioQuadlets(s) * 4;
        const uint32_t blocks = s.dual_wire ? s.frames_per_packet / 2 : s.frames_per_packet;
        for (uint32_t p = 0; p < s.packet_count; ++p) {
            uint8_t* payload = s.packets[p].payload;
            if (payload == nullptr) {
                continue;
            }
            // The MIDI quadlet after each block's audio quadlets keeps what it carries.
            for (uint32_t b = 0; b < blocks; ++b) {
                std::memset(payload + kCipHeaderBytes + b * blockBytes, 0, audioBytes);
            }
        }
    }
}
