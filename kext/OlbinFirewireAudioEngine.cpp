// OlbinFirewireAudioEngine: life, settings and latencies, format changes, the hardware start
// and stop, the user clients, and the family calls it only traces.
#include "kext/OlbinFirewireAudioEngine.h"

#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudioEngineUserClient.h"
#include "kext/OlbinFirewireAudioStream.h"
#include "kext/VorlEngineTrace.h"
#include "kext/VorlUtils.h"
#include "platform/audio/IOAudioSelectorControl.h"
#include "platform/kernel/IOMessage.h"
#include "platform/kernel/Task.h"

#include <cstring>

using pelm::vorl::BUS_NOTIFICATION_CONFIG;
using pelm::vorl::BUS_NOTIFICATION_DEVICE;

OSDefineMetaClassAndStructors(OlbinFirewireAudioEngine, IOAudioEngine)

namespace {

// Frames the output path adds to the reported latency at each rate group.
constexpr uint32_t kOutputLatencyUpTo48k = 29;
constexpr uint32_t kOutputLatencyUpTo96k = 59;
constexpr uint32_t kOutputLatencyUpTo192k = 119;

// Indexes 0 to 2 give 29 frames, 3 and 4 give 59, and anything higher gives 119, so an index
// beyond the table also gets the largest value.
uint32_t BaseOutputLatency(uint32_t clockIndex) {
    return clockIndex <= 2   ? kOutputLatencyUpTo48k
           : clockIndex <= 4 ? kOutputLatencyUpTo96k
                             : kOutputLatencyUpTo192k;
}

// Eight characters of a task's name packed into a trace argument.
uint64_t NameWord(task_t task) {
    // Starts at zero so that a null task traces as 0 and a name shorter than eight characters
    // leaves the remaining bytes zero.
    uint64_t word = 0;
    if (task != nullptr) {
        // The copy is bounded by the name's own length: a six-character name fills six bytes, and
        // a longer one is cut after eight without a terminator.
        std::memcpy(&word, task->name.c_str(), std::min<size_t>(task->name.size(), 8));
    }
    return word;
}

} // namespace

// Folds the family's message types into the trace's own codes. Types without a case share
// kServiceMessageOther, which is why message traces the raw type next to it.
VORL_SERVICE_MESSAGE ServiceMessageName(uint32_t type) {
    switch (type) {
    case kIOMessageServiceIsTerminated:
        return kServiceMessageTerminated;
    case kIOMessageServiceIsSuspended:
        return kServiceMessageSuspended;
    case kIOMessageServiceIsResumed:
        return kServiceMessageResumed;
    case kIOMessageServiceIsRequestingClose:
        return kServiceMessageRequestingClose;
    default:
        return kServiceMessageOther;
    }
}

// A null bus is refused before the base class is initialised, because the settings, format and
// start code use owner without checking it. The pointer is stored without a retain, so the bus has
// to outlive the engine.
bool OlbinFirewireAudioEngine::init(OSDictionary* properties, OlbinFirewire* bus) {
    if (bus == nullptr || !IOAudioEngine::init(properties)) {
        return false;
    }
    owner = bus;
    clock_selector = nullptr;
    return true;
}

// Releases what the engine holds before the base class's free, which must come last because the
// object is gone afterwards.
void OlbinFirewireAudioEngine::free() {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallFree);
    FreeStreamBuffers();
    if (clock_selector != nullptr) {
        // The control is taken off the engine's list of default controls while this reference
        // still keeps it alive.
        removeDefaultAudioControl(clock_selector);
        OSSafeReleaseNULL(clock_selector);
    }
    for (uint32_t i = 0; i < kMaxStreams; ++i) {
        OSSafeReleaseNULL(input_streams[i]);
        OSSafeReleaseNULL(output_streams[i]);
    }
    IOAudioEngine::free();
}

// Puts the engine back to having no streams and no stream buffers, whatever an earlier run left
// behind, and then loads the settings from the bus.
bool OlbinFirewireAudioEngine::initHardware(IOService* provider) {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallInitHardware);
    if (!IOAudioEngine::initHardware(provider)) {
        return false;
    }
    FreeStreamBuffers();
    for (uint32_t i = 0; i < kMaxStreams; ++i) {
        // The macro skips null entries and clears the others, so the full arrays can be walked
        // without consulting the stream counts.
        OSSafeReleaseNULL(input_streams[i]);
        OSSafeReleaseNULL(output_streams[i]);
    }
    // The counts must drop together with the pointers: performFormatChange uses them to decide
    // which array entries are valid.
    input_stream_count = 0;
    output_stream_count = 0;
    updateAudioEngineSettings();
    return true;
}

// --- Settings and latencies ------------------------------------------------------------------

void OlbinFirewireAudioEngine::updateAudioEngineSettings() {
    // Everything here is derived from the bus's current values, not the requested ones that
    // performFormatChange writes, so a new rate shows up only when this runs after the bus has
    // adopted it.
    setDescription(owner->device_name);
    const IOAudioSampleRate rate{owner->current_rate, 0};
    setSampleRate(&rate);
    frames_per_packet = SamplingRateToSamplesPerFrameMax(owner->current_rate);
    // The ring holds every packet of every send group. For example, 8 frames per packet, 4 groups
    // and 12 packets per group give 8 * 4 * 12 = 384 frames.
    buffer_frames =
        frames_per_packet * owner->current_send_groups * owner->current_send_packets_per_group;
    setNumSampleFramesPerBuffer(buffer_frames);
    // The bus keeps both offsets in packets and the family wants frames: an offset of 3 packets at
    // 8 frames each becomes 24.
    input_offset_frames = frames_per_packet * owner->engine_input_offset;
    output_offset_frames = frames_per_packet * owner->engine_output_offset;
    setInputSampleOffset(input_offset_frames);
    setOutputSampleOffset(output_offset_frames);
    updateSampleLatencies();
}

// Only the output side has a base that depends on the rate group. With clock index 2, a reported
// latency of 10 and a master latency of 5, output comes to 29 + 10 + 5 = 44 frames, whereas the
// same figures on input give 15.
void OlbinFirewireAudioEngine::updateSampleLatencies() {
    setInputSampleLatency(owner->reported_latency_input + owner->master_input_latency);
    setOutputSampleLatency(BaseOutputLatency(owner->current_clock) +
                           owner->reported_latency_output + owner->master_output_latency);
}

// The new values are set before the notification goes out, so a listener that reads them in
// response gets the updated latencies.
void OlbinFirewireAudioEngine::UpdateReportedLatency() {
    updateSampleLatencies();
    sendNotification(kIOAudioEngineChangeNotification);
}

// --- Format changes --------------------------------------------------------------------------

IOReturn OlbinFirewireAudioEngine::performFormatChange(IOAudioStream* audioStream,
                                                       const IOAudioStreamFormat* newFormat,
                                                       const IOAudioSampleRate* newSampleRate) {
    // A zero in the trace stands for an argument that was not supplied.
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallFormatChange,
                newFormat != nullptr ? newFormat->fNumChannels : 0,
                newSampleRate != nullptr ? newSampleRate->whole : 0);
    // Checks a format that comes without a rate. The channel count is fixed by the bus stream, so
    // a stream carrying 8 channels refuses a format with 2. When a rate is supplied too, this
    // check is skipped.
    if (newFormat != nullptr && newSampleRate == nullptr && audioStream != nullptr) {
        for (uint32_t i = 0; i < kMaxStreams; ++i) {
            const _VORL_STREAM_STRUCT* driverStream = nullptr;
            // Output streams pair by index with the bus's send streams and input streams with its
            // receive streams. The count is tested first so that only entries in use are compared;
            // a stream found in neither array passes unchecked.
            if (i < output_stream_count && audioStream == output_streams[i]) {
                driverStream = &owner->send_streams[i];
            } else if (i < input_stream_count && audioStream == input_streams[i]) {
                driverStream = &owner->recv_streams[i];
            }
            if (driverStream != nullptr &&
                newFormat->fNumChannels != driverStream->audio_channels) {
                EngineTrace(kTraceEngineFailure, kTraceIdFormatRefused, i,
                            audioStream->getDirection(), newFormat->fNumChannels,
                            driverStream->audio_channels);
                return kIOReturnBadArgument;
            }
        }
    }
    // Compared with the requested rate rather than the current one, so repeating a request that is
    // still pending does not ask for another restart.
    if (newSampleRate != nullptr && newSampleRate->whole != owner->requested_rate) {
        const uint32_t rate = newSampleRate->whole;
        const uint32_t index = SampleRateToIndex(rate);
        // A rate off the table maps to the fallback index of the table, whose geometry is not
        // this rate's: it is as unsupported as a rate the master lacks.
        const bool onTable = newSampleRate->fraction == 0 && SampleIndexToSampleRate(index) == rate;
        // The shift binds tighter than the mask, so this picks bit `index` of the capabilities.
        // With caps 0x0F, index 3 is supported and index 4 is not.
        const bool supported = onTable && (owner->clock_caps >> index & 1) != 0;
        EngineTrace(kTraceEngineProgress, kTraceIdRateRequest, rate, supported ? 1 : 0);
        if (supported) {
            // Both requested values are in place before clients are notified and the restart is
            // asked for, so either can already rely on them.
            owner->requested_clock = index;
            owner->requested_rate = rate;
            // The ready flag is optional. It is cleared ahead of the notifications, so a client
            // that reacts to them does not find the old ready state.
            if (owner->interface_ready != nullptr) {
                __atomic_store_n(owner->interface_ready, 0, __ATOMIC_RELAXED);
            }
            owner->NotifyClientsOfEvent(BUS_NOTIFICATION_DEVICE);
            owner->NotifyClientsOfEvent(BUS_NOTIFICATION_CONFIG);
        }
        // Asked for whether or not the rate was supported; a rate that was not leaves the
        // requested clock and rate as they were.
        owner->RequestStreamingRestart(true);
    }
    return kIOReturnSuccess;
}

// --- Hardware start and stop -----------------------------------------------------------------

IOReturn OlbinFirewireAudioEngine::performAudioEngineStart() {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallPerformStart);
    setRunEraseHead(true);
    for (uint32_t i = 0; i < kMaxStreams; ++i) {
        // Entries without a buffer are null and are skipped. Clearing the rest keeps samples of an
        // earlier run from being played or recorded.
        if (output_buffers[i] != nullptr) {
            std::memset(output_buffers[i], 0, output_buffer_sizes[i]);
        }
        if (input_buffers[i] != nullptr) {
            std::memset(input_buffers[i], 0, input_buffer_sizes[i]);
        }
    }
    // Every stream finds its place again, even when the packet engines never saw the engine
    // stopped (a stop and a start within one group): a stale position would put the samples at
    // the old place and the reference would never take a first time stamp.
    for (uint32_t i = 0; i < owner->recv_stream_count; ++i) {
        _VORL_STREAM_STRUCT& r = owner->recv_streams[i];
        r.position_valid = 0;
        r.sample_position = 0;
        // Receive streams also lose their phase, while send streams have a frame position to
        // rewind instead.
        r.phase = kNoTime;
    }
    for (uint32_t i = 0; i < owner->send_stream_count; ++i) {
        _VORL_STREAM_STRUCT& s = owner->send_streams[i];
        s.position_valid = 0;
        s.sample_position = 0;
        s.frame_position = 0;
    }
    ZeroSendPayloadAudio();
    // With both times at kNoTime, nothing measured in an earlier run carries over into this one.
    owner->timing.engine_zero_time = kNoTime;
    owner->timing.reference_time = kNoTime;
    // Raised last, once buffers, positions and times have all been reset, so that code testing the
    // flag does not start from stale state.
    owner->engine_running = 1;
    return kIOReturnSuccess;
}

// Mirrors the start in reverse order: the running flag drops first, and only then are the times
// and the send payload cleared.
IOReturn OlbinFirewireAudioEngine::performAudioEngineStop() {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallPerformStop);
    owner->engine_running = 0;
    owner->timing.engine_zero_time = kNoTime;
    owner->timing.reference_time = kNoTime;
    ZeroSendPayloadAudio();
    return kIOReturnSuccess;
}

// --- User clients ----------------------------------------------------------------------------

IOReturn OlbinFirewireAudioEngine::createUserClient(task_t task, void* securityID, UInt32 type,
                                                    IOAudioEngineUserClient** newUserClient) {
    if (newUserClient == nullptr) {
        return kIOReturnBadArgument;
    }
    *newUserClient =
        OlbinFirewireAudioEngineUserClient::withAudioEngine(this, task, securityID, type);
    // The factory reports failure only as a null pointer, so whatever its cause, the caller sees
    // kIOReturnNoMemory.
    const IOReturn result = *newUserClient != nullptr ? kIOReturnSuccess : kIOReturnNoMemory;
    // Failed attempts are traced as well. The cast keeps the bit pattern of the signed error code.
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCreated, static_cast<uint32_t>(result),
                NameWord(task));
    return result;
}

IOReturn OlbinFirewireAudioEngine::createUserClient(task_t task, void* securityID, UInt32 type,
                                                    IOAudioEngineUserClient** newUserClient,
                                                    OSDictionary* properties) {
    // Same contract as the overload above; the one difference is that the properties are handed to
    // the factory.
    if (newUserClient == nullptr) {
        return kIOReturnBadArgument;
    }
    *newUserClient = OlbinFirewireAudioEngineUserClient::withAudioEngine(this, task, securityID,
                                                                         type, properties);
    const IOReturn result = *newUserClient != nullptr ? kIOReturnSuccess : kIOReturnNoMemory;
    EngineTrace(kTraceEngineProgress, kTraceIdUserClientCreated, static_cast<uint32_t>(result),
                NameWord(task));
    return result;
}

// --- Family calls the engine traces and passes on ---------------------------------------------

bool OlbinFirewireAudioEngine::willTerminate(IOService* provider, IOOptionBits options) {
    // As in the other forwarding methods below, the trace is written before the base class call,
    // so the entry is on record even if that call blocks.
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallWillTerminate);
    return IOAudioEngine::willTerminate(provider, options);
}

void OlbinFirewireAudioEngine::stop(IOService* provider) {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallStop);
    IOAudioEngine::stop(provider);
}

bool OlbinFirewireAudioEngine::terminate(IOOptionBits options) {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallTerminate);
    return IOAudioEngine::terminate(options);
}

void OlbinFirewireAudioEngine::detach(IOService* provider) {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallDetach);
    IOAudioEngine::detach(provider);
}

IOReturn OlbinFirewireAudioEngine::message(UInt32 type, IOService* provider, void* argument) {
    // The raw type is kept beside the folded code, so messages that share kServiceMessageOther can
    // still be told apart.
    EngineTrace(kTraceEngineProgress, kTraceIdEngineMessage, ServiceMessageName(type), type);
    return IOAudioEngine::message(type, provider, argument);
}

void OlbinFirewireAudioEngine::resetStatusBuffer() {
    EngineTrace(kTraceEngineDetail, kTraceIdEngineCall, kEngineCallResetStatusBuffer);
    IOAudioEngine::resetStatusBuffer();
}

void OlbinFirewireAudioEngine::clearAllSampleBuffers() {
    EngineTrace(kTraceEngineDetail, kTraceIdEngineCall, kEngineCallClearAllSampleBuffers);
    IOAudioEngine::clearAllSampleBuffers();
}

IOAudioEngineState OlbinFirewireAudioEngine::getState() const {
    // Reads the state member directly, since calling getState here would recurse into this
    // override.
    EngineTrace(kTraceEngineDetail, kTraceIdEngineCall, kEngineCallGetState, state);
    return IOAudioEngine::getState();
}

IOAudioEngineState OlbinFirewireAudioEngine::setState(IOAudioEngineState newState) {
    // Traces the new state followed by the one it replaces, so it has to run before the base class
    // stores the change.
    EngineTrace(kTraceEngineProgress, kTraceIdEngineState, newState, state);
    return IOAudioEngine::setState(newState);
}

const IOAudioSampleRate* OlbinFirewireAudioEngine::getSampleRate() {
    // Takes the rate from the member for the same reason as getState: a call to the getter would
    // come straight back here.
    EngineTrace(kTraceEngineDetail, kTraceIdEngineCall, kEngineCallGetSampleRate, sampleRate.whole);
    return IOAudioEngine::getSampleRate();
}

void OlbinFirewireAudioEngine::setSampleRate(const IOAudioSampleRate* newSampleRate) {
    // The null test protects the trace only; the pointer is passed on unchanged.
    // updateAudioEngineSettings also comes through this override, so its rate changes are traced
    // too.
    EngineTrace(kTraceEngineDetail, kTraceIdEngineCall, kEngineCallSetSampleRate,
                newSampleRate != nullptr ? newSampleRate->whole : 0);
    IOAudioEngine::setSampleRate(newSampleRate);
}

IOReturn OlbinFirewireAudioEngine::startAudioEngine() {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallStartAudioEngine);
    return IOAudioEngine::startAudioEngine();
}

IOReturn OlbinFirewireAudioEngine::stopAudioEngine() {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallStopAudioEngine);
    return IOAudioEngine::stopAudioEngine();
}

IOReturn OlbinFirewireAudioEngine::pauseAudioEngine() {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallPauseAudioEngine);
    return IOAudioEngine::pauseAudioEngine();
}

IOReturn OlbinFirewireAudioEngine::resumeAudioEngine() {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallResumeAudioEngine);
    return IOAudioEngine::resumeAudioEngine();
}

void OlbinFirewireAudioEngine::beginConfigurationChange() {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallBeginConfiguration);
    IOAudioEngine::beginConfigurationChange();
}

void OlbinFirewireAudioEngine::completeConfigurationChange() {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallCompleteConfiguration);
    IOAudioEngine::completeConfigurationChange();
}

void OlbinFirewireAudioEngine::cancelConfigurationChange() {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallCancelConfiguration);
    IOAudioEngine::cancelConfigurationChange();
}

void OlbinFirewireAudioEngine::sendNotification(UInt32 notificationType) {
    // Has a trace id of its own with the type as argument, so the change notification sent by
    // UpdateReportedLatency can be recognised by its type.
    EngineTrace(kTraceEngineProgress, kTraceIdEngineNotification, notificationType);
    IOAudioEngine::sendNotification(notificationType);
}

void OlbinFirewireAudioEngine::sendFormatChangeNotification(IOAudioStream* audioStream) {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallFormatChangeNotification);
    IOAudioEngine::sendFormatChangeNotification(audioStream);
}

IOReturn OlbinFirewireAudioEngine::addUserClient(IOAudioEngineUserClient* newUserClient) {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallAddUserClient);
    return IOAudioEngine::addUserClient(newUserClient);
}

IOReturn OlbinFirewireAudioEngine::removeUserClient(IOAudioEngineUserClient* userClient) {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallRemoveUserClient);
    return IOAudioEngine::removeUserClient(userClient);
}

IOReturn OlbinFirewireAudioEngine::detachUserClients() {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallDetachUserClients);
    return IOAudioEngine::detachUserClients();
}

IOReturn OlbinFirewireAudioEngine::startClient(IOAudioEngineUserClient* userClient) {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallStartClient);
    return IOAudioEngine::startClient(userClient);
}

IOReturn OlbinFirewireAudioEngine::stopClient(IOAudioEngineUserClient* userClient) {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallStopClient);
    return IOAudioEngine::stopClient(userClient);
}

IOReturn OlbinFirewireAudioEngine::incrementActiveUserClients() {
    // The count is the one before the change: when a second client becomes active, the trace shows
    // 1.
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallIncrementClients,
                numActiveUserClients);
    return IOAudioEngine::incrementActiveUserClients();
}

IOReturn OlbinFirewireAudioEngine::decrementActiveUserClients() {
    // Also the count before the change, so the last active client leaving is traced as 1, not 0.
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallDecrementClients,
                numActiveUserClients);
    return IOAudioEngine::decrementActiveUserClients();
}

void OlbinFirewireAudioEngine::clientClosed(IOAudioEngineUserClient* client) {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallClientClosed);
    IOAudioEngine::clientClosed(client);
}

void OlbinFirewireAudioEngine::detachAudioStreams() {
    EngineTrace(kTraceEngineProgress, kTraceIdEngineCall, kEngineCallDetachStreams);
    IOAudioEngine::detachAudioStreams();
}
