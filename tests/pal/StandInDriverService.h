// The kernel side of the stand-in driver (StandInDriver.h): the OlbinFirewire service and its
// user client. Kernel threads only; the harness reaches them through its setup worker.
#pragma once

#include "platform/kernel/IOService.h"
#include "platform/kernel/IOUserClient.h"
#include "tests/pal/StandInDriver.h"

#include <mutex>
#include <vector>

namespace olbin::pal::test {

class OlbinFirewireStandInClient;

// Named as the driver's class, so the model's matching finds it.
class OlbinFirewire : public IOService {
    OSDeclareDefaultStructors(OlbinFirewire)

        public :
        // Guards records_, requests_ and clients_ (the harness reads them from outside threads).
        mutable std::mutex mutex;
    StandInRecords records_;
    std::vector<StandInRequest> requests_;
    std::vector<OlbinFirewireStandInClient*> clients_;

    int notify(uint32_t event);
    int registered_clients() const;
};

class OlbinFirewireStandInClient : public IOUserClient {
    OSDeclareDefaultStructors(OlbinFirewireStandInClient)

        public : bool start(IOService* provider) override;
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch, OSObject* target,
                            void* reference) override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type,
                                      io_user_reference_t refCon) override;
    IOReturn clientClose() override;

    // Under the owner's mutex.
    bool send(uint32_t event);
    bool registered() const;

private:
    OlbinFirewire* owner_ = nullptr;
    mach_port_t port_ = MACH_PORT_NULL;
    OSAsyncReference64 references_[pelm::vorl::kBusNotificationCount]{};
    bool wanted_[pelm::vorl::kBusNotificationCount]{};
};

} // namespace olbin::pal::test
