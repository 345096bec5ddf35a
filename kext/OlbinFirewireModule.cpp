#include "kext/OlbinFirewireModule.h"

#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudio.h"
#include "kext/OlbinFirewireAudioEngine.h"
#include "kext/OlbinFirewireUserClient.h"
#include "platform/kernel/ClassRegistry.h"

extern "C" __attribute__((visibility("default"))) bool
OlbinFirewireModuleRegister(olbin::kernel::ClassRegistry* registry, bool add) {
    if (registry == nullptr) {
        return false;
    }
    const OSMetaClass* const classes[] = {
        OlbinFirewire::metaClass,
        OlbinFirewireAudio::metaClass,
        OlbinFirewireAudioEngine::metaClass,
        OlbinFirewireUserClient::metaClass,
    };
    bool ok = true;
    for (const OSMetaClass* meta : classes) {
        ok = (add ? registry->add(meta) : registry->remove(meta)) && ok;
    }
    return ok;
}
