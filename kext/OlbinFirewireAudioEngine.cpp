#include "kext/OlbinFirewireAudioEngine.h"

#include "kext/OlbinFirewire.h"

OSDefineMetaClassAndStructors(OlbinFirewireAudioEngine, IOAudioEngine)

    bool OlbinFirewireAudioEngine::init(OSDictionary* properties, OlbinFirewire* bus) {
    if (bus == nullptr || !IOAudioEngine::init(properties)) {
        return false;
    }
    owner = bus;
    return true;
}

void OlbinFirewireAudioEngine::RemoveStreams() {
    beginConfigurationChange();
}

void OlbinFirewireAudioEngine::CreateStreams() {
    if (owner->engine_was_running == 0) {
        pauseAudioEngine();
    }
    resumeAudioEngine();
    completeConfigurationChange();
}
