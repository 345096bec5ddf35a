/*
 * Passes the stream's life-cycle and client calls on to IOAudioStream, first leaving a trace
 * record with the direction and starting channel. The base class's results go back to the caller
 * unchanged. Clearing and renumbering leave no trace: the first depends on the stream's
 * availability, the second keeps the inherited channel field and its registry property in step.
 */
#include "kext/OlbinFirewireAudioStream.h"

#include "kext/VorlEngineTrace.h"

OSDefineMetaClassAndStructors(OlbinFirewireAudioStream, IOAudioStream)

    bool OlbinFirewireAudioStream::initWithAudioEngine(IOAudioEngine* engine,
                                                       IOAudioStreamDirection dir,
                                                       UInt32 startChannelID,
                                                       const char* streamDescription,
                                                       OSDictionary* properties) {
    // Traces the arguments, since the inherited fields used by the other traces are not filled in
    // until the base call below.
    EngineTrace(kTraceEngineProgress, kTraceIdStreamCall, kStreamCallInit, dir, startChannelID);
    return IOAudioStream::initWithAudioEngine(engine, dir, startChannelID, streamDescription,
                                              properties);
}

void OlbinFirewireAudioStream::free() {
    // Must come before the base call, which releases the object whose fields are read here.
    EngineTrace(kTraceEngineProgress, kTraceIdStreamCall, kStreamCallFree, direction,
                startingChannelID);
    IOAudioStream::free();
}

void OlbinFirewireAudioStream::stop(IOService* provider) {
    EngineTrace(kTraceEngineProgress, kTraceIdStreamCall, kStreamCallStop, direction,
                startingChannelID);
    IOAudioStream::stop(provider);
}

bool OlbinFirewireAudioStream::terminate(IOOptionBits options) {
    EngineTrace(kTraceEngineProgress, kTraceIdStreamCall, kStreamCallTerminate, direction,
                startingChannelID);
    return IOAudioStream::terminate(options);
}

void OlbinFirewireAudioStream::clearSampleBuffer() {
    // The skip is silent: the caller is not told that the buffers kept their contents.
    if (getStreamAvailable()) {
        IOAudioStream::clearSampleBuffer();
    }
}

IOReturn OlbinFirewireAudioStream::addClient(IOAudioClientBuffer* clientBuffer) {
    EngineTrace(kTraceEngineProgress, kTraceIdStreamCall, kStreamCallAddClient, direction,
                startingChannelID);
    return IOAudioStream::addClient(clientBuffer);
}

void OlbinFirewireAudioStream::removeClient(IOAudioClientBuffer* clientBuffer) {
    EngineTrace(kTraceEngineProgress, kTraceIdStreamCall, kStreamCallRemoveClient, direction,
                startingChannelID);
    IOAudioStream::removeClient(clientBuffer);
}

void OlbinFirewireAudioStream::resetStartingChannelID(uint32_t firstChannel) {
    if (firstChannel == startingChannelID) {
        return;
    }
    // Going from 1 to 9 updates field and property; 9 again returns above.
    startingChannelID = firstChannel;
    // The registry holds its own copy of the number, 32 bits wide.
    setProperty(kIOAudioStreamStartingChannelIDKey, firstChannel, 32);
}
