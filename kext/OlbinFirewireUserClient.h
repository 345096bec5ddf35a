// OlbinFirewireUserClient: the driver end of one control connection (type 0) on the bus
// manager.
//
// This is the part the bus manager relies on: joining and leaving the manager's client set, the
// bus-notification hook the manager calls for every client, and the connection's device
// notification bits (NOTIFICATION_QUADLETS) that the notification drain ORs in. The selector
// dispatch and the callback registrations build on it.
//
// Threads: start and clientClose on the connection's thread (they run the manager's actions on
// its work loop); SendEventNotification and AddNotificationBits on the manager's work loop;
// FetchNotificationQuadlets on any simulated thread (the bits are swapped atomically).
#pragma once

#include "platform/kernel/IOUserClient.h"
#include "shared/vorl_constants.h"
#include "shared/vorl_enums.h"

#include <cstdint>

class OlbinFirewire;

class OlbinFirewireUserClient : public IOUserClient {
    OSDeclareDefaultStructors(OlbinFirewireUserClient)

        public :
        // ^IOUserClient
        bool initWithTask(task_t owningTask, void* securityID, UInt32 type) override;
    bool start(IOService* provider) override;
    IOReturn clientClose() override;

    // One bus notification for this connection. Delivers nothing until the connection has
    // registered its callbacks.
    virtual void SendEventNotification(pelm::vorl::BUS_NOTIFICATION event);

    // ORs a device notification value into the connection's quadlet of `slot` (below 5).
    void AddNotificationBits(uint32_t slot, uint32_t bits);
    // Copies the five quadlets out and clears them, each in one atomic step.
    void FetchNotificationQuadlets(uint32_t out[pelm::vorl::kDeviceSlots]);

    OlbinFirewire* Manager() const { return manager; }

protected:
    uint32_t quadlets[pelm::vorl::kDeviceSlots];
    OlbinFirewire* manager;
    task_t task;
};
