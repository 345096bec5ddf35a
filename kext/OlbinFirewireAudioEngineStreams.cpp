// OlbinFirewireAudioEngine: the rebuild of the engine's streams at the end of every streaming
// restart, the stream buffers and the clock-source selector.
//
// Work loop, streaming stopped or just started: the packet engines reach the buffers only
// through the stream records, whose positions are invalid until the engine runs.
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "kext/OlbinFirewireAudioStream.h"
#include "kext/VorlEngineTrace.h"
#include "kext/VorlUtils.h"
#include "platform/audio/IOAudioSelectorControl.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSString.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr vm_size_t kStreamBufferAlignment = 32;
// Rate indexes of the rate table (CLOCK 0..6).
constexpr uint32_t kRateIndexes = 7;
// Selector values the rebuild removes before adding the current ones.
constexpr SInt32 kSelectorValues = 32;

// The format offered to the family is packed 24-bit big-endian integer, while the buffers of both
// directions are sized at 4 bytes a sample by BuildStreams, so the widths here must not be used to
// size memory. The last field carries the driver stream's index.
IOAudioStreamFormat StreamFormat(const _VORL_STREAM_STRUCT& stream) {
    return IOAudioStreamFormat{stream.audio_channels,
                               kIOAudioStreamSampleFormatLinearPCM,
                               kIOAudioStreamNumericRepresentationSignedInt,
                               24,
                               24,
                               kIOAudioStreamAlignmentLowByte,
                               kIOAudioStreamByteOrderBigEndian,
                               kIOAudioStreamMixable,
                               stream.index};
}

// A channel name of a device entry: 32 bytes that need not end in a zero.
OSString* ChannelName(const char (&name)[vorl_regs::kChannelNameBytes]) {
    // One byte longer than the field, so a name that fills all its bytes still gets a terminator.
    char text[vorl_regs::kChannelNameBytes + 1];
    std::memcpy(text, name, sizeof(name));
    text[sizeof(name)] = '\0';
    return OSString::withCString(text);
}

// Adds one dictionary key per channel, numbered on from firstChannel: prefix "Input", first
// channel 9 and two channels give InputChannel9 and InputChannel10 from entry names 0 and 1.
// Channels beyond the entry's name table get the fallback name instead of a read past its end.
// False when no string could be allocated; keys added before that stay in the dictionary.
bool AddChannelNames(OSDictionary* names, const char* prefix, uint32_t firstChannel,
                     uint32_t channels, const char (*entryNames)[vorl_regs::kChannelNameBytes]) {
    for (uint32_t i = 0; i < channels; ++i) {
        char key[32];
        std::snprintf(key, sizeof(key), "%sChannel%u", prefix, firstChannel + i);
        OSString* name = i < vorl_regs::kMaxChannelsPerEntry ? ChannelName(entryNames[i]) : nullptr;
        if (name == nullptr) {
            name = OSString::withCString("");
        }
        if (name == nullptr) {
            return false;
        }
        // The dictionary takes its own reference, so the one from creation is dropped here.
        names->setObject(key, name);
        name->release();
    }
    return true;
}

} // namespace

// The erase head is turned off before the change begins, and BuildStreams turns it on again only
// after a complete build. The stream objects and their buffers stay in the tables for
// CreateStreams to reuse.
void OlbinFirewireAudioEngine::RemoveStreams() {
    setRunEraseHead(false);
    beginConfigurationChange();
}

void OlbinFirewireAudioEngine::CreateStreams() {
    // Only an engine that was not running is paused here; the resume at the end is reached in both
    // cases.
    if (owner->engine_was_running == 0) {
        pauseAudioEngine();
    }
    // Must come before the build: it refreshes buffer_frames, from which BuildStreams and
    // createNewAudioStream compute their byte counts.
    updateAudioEngineSettings();
    UpdateClockSelector();
    // BuildStreams uses these counts to index the fixed tables with no check of its own.
    OLBIN_KERNEL_CHECK(owner->recv_stream_count <= kMaxStreams &&
                           owner->send_stream_count <= kMaxStreams,
                       "CreateStreams: stream counts beyond the stream tables");
    input_stream_count = owner->recv_stream_count;
    output_stream_count = owner->send_stream_count;
    // The result is not needed: the two calls below have to follow even a failed build, or the
    // change begun in RemoveStreams would stay open.
    BuildStreams();
    resumeAudioEngine();
    completeConfigurationChange();
}

// Builds the inputs, then the outputs, each in the order buffer, engine stream, channel names. The
// first failure ends the build: streams already done stay as they are, while the clearing of
// surplus streams, the names property and the erase head are skipped.
bool OlbinFirewireAudioEngine::BuildStreams() {
    OSDictionary* names = OSDictionary::withCapacity(32);
    if (names == nullptr) {
        EngineTrace(kTraceEngineFailure, kTraceIdChannelNames);
        return false;
    }
    bool built = true;
    // Runs on across the streams of one direction: receive streams of 8 and 2 channels start at
    // channels 1 and 9. The outputs start again at 1.
    uint32_t nextChannel = 1;
    for (uint32_t e = 0; built && e < input_stream_count; ++e) {
        _VORL_STREAM_STRUCT& stream = owner->recv_streams[e];
        // Four bytes hold one sample in either direction, int32 in and Float32 out: 512 frames of
        // 8 channels take 16384 bytes.
        const uint32_t bytes = buffer_frames * stream.audio_channels * 4;
        void* buffer = EnsureBuffer(true, e, bytes);
        // A stream without audio channels needs 0 bytes and may have no buffer, so null is a
        // failure only when bytes were asked for.
        if (buffer == nullptr && bytes != 0) {
            built = false;
            break;
        }
        // The record gets the length in use, which may be less than what EnsureBuffer has
        // allocated. The pointer is set again on each build because a grown buffer moves.
        stream.sample_buffer = static_cast<int32_t*>(buffer);
        stream.sample_buffer_size = bytes;
        // Names are added only once the stream exists. What the driver receives the device
        // transmits, so the names come from the device's tx entry; the send streams below use rx
        // for the same reason.
        built = createNewAudioStream(kIOAudioStreamDirectionInput, &stream, nextChannel) &&
                AddChannelNames(names, "Input", nextChannel, stream.audio_channels,
                                owner->slots[stream.device_slot].tx[stream.entry].channel_names);
        nextChannel += stream.audio_channels;
    }
    nextChannel = 1;
    for (uint32_t e = 0; built && e < output_stream_count; ++e) {
        _VORL_STREAM_STRUCT& stream = owner->send_streams[e];
        const uint32_t bytes = buffer_frames * stream.audio_channels * 4;
        // The mix buffer is not put in the stream record; createNewAudioStream fetches it from
        // output_buffers by index.
        if (EnsureBuffer(false, e, bytes) == nullptr && bytes != 0) {
            built = false;
            break;
        }
        built = createNewAudioStream(kIOAudioStreamDirectionOutput, &stream, nextChannel) &&
                AddChannelNames(names, "Output", nextChannel, stream.audio_channels,
                                owner->slots[stream.device_slot].rx[stream.entry].channel_names);
        nextChannel += stream.audio_channels;
    }
    if (built) {
        // Streams of earlier builds beyond today's counts stay attached, without formats.
        for (uint32_t i = input_stream_count; i < kMaxStreams; ++i) {
            if (input_streams[i] != nullptr) {
                input_streams[i]->clearAvailableFormats();
            }
        }
        for (uint32_t i = output_stream_count; i < kMaxStreams; ++i) {
            if (output_streams[i] != nullptr) {
                output_streams[i]->clearAvailableFormats();
                // Only the stream lets go of the buffer; output_buffers keeps it for a later
                // build.
                output_streams[i]->setMixBuffer(nullptr, 0);
            }
        }
        setProperty(kIOAudioEngineChannelNamesKey, names);
        updateChannelNumbers();
        setRunEraseHead(true);
    }
    names->release();
    return built;
}

// Buffers grow but never shrink here: with 16384 bytes allocated, a request for 8192 returns the
// same buffer with its old contents, and one for 32768 frees it and allocates a zeroed one. A
// request for 0 bytes returns whatever the slot holds, possibly null.
void* OlbinFirewireAudioEngine::EnsureBuffer(bool input, uint32_t index, uint32_t bytes) {
    uint32_t& size = input ? input_buffer_sizes[index] : output_buffer_sizes[index];
    void* buffer = input ? static_cast<void*>(input_buffers[index])
                         : static_cast<void*>(output_buffers[index]);
    if (buffer != nullptr && size >= bytes) {
        return buffer;
    }
    if (buffer != nullptr) {
        IOFreeAligned(buffer, size);
    }
    buffer = bytes == 0 ? nullptr : IOMallocAligned(bytes, kStreamBufferAlignment);
    // Records the allocated length, not the latest request, because IOFreeAligned must be given
    // the size that was allocated. After a failure the slot holds null and 0, so the freed buffer
    // cannot be freed twice.
    size = buffer != nullptr ? bytes : 0;
    if (input) {
        input_buffers[index] = static_cast<int32_t*>(buffer);
    } else {
        output_buffers[index] = static_cast<float*>(buffer);
    }
    if (buffer == nullptr && bytes != 0) {
        EngineTrace(kTraceEngineFailure, kTraceIdBufferAllocation, input ? 1 : 0, index, bytes);
        return nullptr;
    }
    if (buffer != nullptr) {
        std::memset(buffer, 0, bytes);
    }
    return buffer;
}

// Leaves null pointers and zero sizes, so a second call frees nothing and EnsureBuffer can start
// afresh.
void OlbinFirewireAudioEngine::FreeStreamBuffers() {
    for (uint32_t i = 0; i < kMaxStreams; ++i) {
        if (input_buffers[i] != nullptr) {
            IOFreeAligned(input_buffers[i], input_buffer_sizes[i]);
        }
        if (output_buffers[i] != nullptr) {
            IOFreeAligned(output_buffers[i], output_buffer_sizes[i]);
        }
        input_buffers[i] = nullptr;
        output_buffers[i] = nullptr;
        input_buffer_sizes[i] = 0;
        output_buffer_sizes[i] = 0;
    }
}

// The record's own index picks both the table slot and the buffer, so it must equal the index
// BuildStreams gave EnsureBuffer just before.
bool OlbinFirewireAudioEngine::createNewAudioStream(IOAudioStreamDirection direction,
                                                    _VORL_STREAM_STRUCT* stream,
                                                    uint32_t firstChannel) {
    const bool input = direction == kIOAudioStreamDirectionInput;
    const uint32_t e = stream->index;
    if (e >= kMaxStreams) {
        return false;
    }
    // A reference to the table entry, so the assignment and the release below change the table
    // itself.
    OlbinFirewireAudioStream*& slot = input ? input_streams[e] : output_streams[e];
    const bool created = slot == nullptr;
    if (!created) {
        // The old formats go first, since the loop below adds to the list and the supported rates
        // may have changed.
        slot->clearAvailableFormats();
        slot->resetStartingChannelID(firstChannel);
        slot->setStreamAvailable(true);
    } else {
        char name[32];
        std::snprintf(name, sizeof(name), "%s Stream %u", input ? "Input" : "Output", e + 1);
        auto* fresh = OSTypeAlloc(OlbinFirewireAudioStream);
        if (fresh == nullptr || !fresh->initWithAudioEngine(this, direction, firstChannel, name)) {
            EngineTrace(kTraceEngineFailure, kTraceIdStreamCreation, input ? 1 : 0, e);
            if (fresh != nullptr) {
                fresh->release();
            }
            return false;
        }
        // Stored only after a successful init, so the table never holds a stream that cannot be
        // reused.
        slot = fresh;
    }
    OlbinFirewireAudioStream* audioStream = slot;
    const uint32_t bytes = buffer_frames * stream->audio_channels * 4;
    if (input) {
        audioStream->setSampleBuffer(input_buffers[e], bytes);
        audioStream->setTerminalType(kIOAudioTerminalTypeInputUndefined);
    } else {
        // clipOutputSamples receives the stream record as its sample buffer: not sample memory.
        audioStream->setSampleBuffer(stream, 0);
        audioStream->setMixBuffer(output_buffers[e], bytes);
        audioStream->setTerminalType(kIOAudioTerminalTypeOutputUndefined);
    }
    const IOAudioStreamFormat format = StreamFormat(*stream);
    for (uint32_t index = 0; index < kRateIndexes; ++index) {
        // Each set bit of clock_caps offers one rate: a mask of 0x06 offers rate indexes 1 and 2.
        // Passing the same rate as minimum and maximum makes it a single rate, not a range.
        if ((owner->clock_caps >> index & 1) != 0) {
            const IOAudioSampleRate rate{SampleIndexToSampleRate(index), 0};
            audioStream->addAvailableFormat(&format, &rate, &rate);
        }
    }
    if (audioStream->setFormat(&format, true) != kIOReturnSuccess) {
        // The current rate is not among the supported ones (the fallback of a master without
        // any): the stream stays without a current format and takes no part in I/O.
        EngineTrace(kTraceEngineUnexpected, kTraceIdNoFormatAtRate, input ? 1 : 0, e,
                    owner->current_rate);
    }
    // A reused stream is already attached. If attaching a new one fails, its slot is emptied so
    // the next build creates it again.
    if (created && addAudioStream(audioStream) != kIOReturnSuccess) {
        EngineTrace(kTraceEngineFailure, kTraceIdStreamCreation, input ? 1 : 0, e);
        OSSafeReleaseNULL(slot);
        return false;
    }
    return true;
}

OlbinFirewireAudioStream* OlbinFirewireAudioEngine::getStreamForID(IOAudioStreamDirection direction,
                                                                   uint32_t index) const {
    // A valid index can still give null, or a stream left from an earlier build beyond the current
    // counts.
    if (index >= kMaxStreams) {
        return nullptr;
    }
    return direction == kIOAudioStreamDirectionInput ? input_streams[index] : output_streams[index];
}

// --- Clock selector --------------------------------------------------------------------------

void OlbinFirewireAudioEngine::UpdateClockSelector() {
    const uint32_t mask = owner->sync_caps;
    const bool created = clock_selector == nullptr;
    if (created) {
        // The initial value is the raw source number; the setValue at the end replaces it with the
        // rank the selections use.
        clock_selector = IOAudioSelectorControl::create(
            static_cast<SInt32>(owner->current_sync), kIOAudioControlChannelIDAll,
            kIOAudioControlChannelNameAll, 0, kIOAudioSelectorControlSubTypeClockSource,
            kIOAudioControlUsageInput);
        if (clock_selector == nullptr) {
            return;
        }
        // The bus manager is the target, which is what the handler's cast expects.
        clock_selector->setValueChangeHandler(ClockSourceChangeHandler, owner);
    } else {
        // Values are ranks in the source mask, so a changed mask can give an old value another
        // meaning; all of them are removed before refilling.
        for (SInt32 value = 0; value < kSelectorValues; ++value) {
            if (clock_selector->valueExists(value)) {
                clock_selector->removeAvailableSelection(value);
            }
        }
    }
    for (uint32_t bit = 0; bit < pelm::vorl::kSyncCount; ++bit) {
        if ((mask >> bit & 1) != 0) {
            char name[kSyncNameBytes + 1];
            std::memcpy(name, owner->sync_names[bit], kSyncNameBytes);
            name[kSyncNameBytes] = '\0';
            clock_selector->addAvailableSelection(static_cast<SInt32>(AdjustedIndex(bit, mask)),
                                                  name);
        }
    }
    // Set after the selections exist, with the same mask, so that value and entries agree.
    clock_selector->setValue(static_cast<SInt32>(AdjustedIndex(owner->current_sync, mask)));
    if (created) {
        addDefaultAudioControl(clock_selector);
    }
}

IOReturn OlbinFirewireAudioEngine::ClockSourceChangeHandler(OSObject* target, IOAudioControl*,
                                                            SInt32, SInt32 newValue) {
    auto* bus = OSDynamicCast(OlbinFirewire, target);
    if (bus == nullptr) {
        return kIOReturnSuccess;
    }
    // Turns the rank back into a source number. This holds only while sync_caps is the mask the
    // selector was filled from, so a changed mask needs UpdateClockSelector.
    return bus->SetNewClockSyncSource(RealIndex(newValue, bus->sync_caps));
}
