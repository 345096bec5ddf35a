#include "kext/OlbinFirewireUserClient.h"

#include "kext/OlbinFirewire.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/OSAtomic.h"

#include <cstring>

OSDefineMetaClassAndStructors(OlbinFirewireUserClient, IOUserClient)

    bool OlbinFirewireUserClient::initWithTask(task_t owningTask, void* securityID, UInt32 type) {
    if (owningTask == nullptr || !IOUserClient::initWithTask(owningTask, securityID, type)) {
        return false;
    }
    task = owningTask;
    manager = nullptr;
    std::memset(quadlets, 0, sizeof(quadlets));
    return true;
}

bool OlbinFirewireUserClient::start(IOService* provider) {
    if (!IOUserClient::start(provider)) {
        return false;
    }
    manager = OSDynamicCast(OlbinFirewire, provider);
    if (manager != nullptr) {
        manager->getWorkLoop()->runAction(&OlbinFirewire::AddUserClientAction, manager, this);
    }
    return true;
}

IOReturn OlbinFirewireUserClient::clientClose() {
    task = nullptr;
    if (manager != nullptr) {
        manager->getWorkLoop()->runAction(&OlbinFirewire::RemoveUserClientAction, manager, this);
    }
    manager = nullptr;
    terminate();
    return kIOReturnSuccess;
}

void OlbinFirewireUserClient::SendEventNotification(pelm::vorl::BUS_NOTIFICATION) {}

void OlbinFirewireUserClient::AddNotificationBits(uint32_t slot, uint32_t bits) {
    if (slot < pelm::vorl::kDeviceSlots) {
        OSBitOrAtomic(bits, &quadlets[slot]);
    }
}

void OlbinFirewireUserClient::FetchNotificationQuadlets(uint32_t out[pelm::vorl::kDeviceSlots]) {
    for (uint32_t i = 0; i < pelm::vorl::kDeviceSlots; ++i) {
        out[i] = OSExchangeAtomic(0, &quadlets[i]);
    }
}
