// A tiny kernel service and its user client, standing in for a driver in the socket tests.
// Kernel side only (platform/kernel headers); the tests reach it through TestServer.
//
// Selectors of SocketTestUserClient:
//   0 add/multiply: scalars in {a, b} -> out {a + b, a * b}
//   1 reverse: structure in (any size up to 256) -> structure out, the bytes reversed
//   2 register: structure in {callback, refcon} (16 bytes): keeps an asynchronous reference on
//     the registered port and sends it one result at once (args {42, refcon}), before the reply
//   3 fire later: scalar in {delay ms}: sends the kept reference a result (args {7}) from an
//     inline event that late
//   4 async call: answers through the call's own asynchronous reference (args {99})
//   5 thread: scalar out {id of the simulated thread the call runs on}
// Memory types: 0 read-write page, 1 read-only page, others refused (kIOReturnNoMemory).
#pragma once

#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/IOUserClient.h"

#include <atomic>

namespace olbin::sim::test {

inline constexpr const char* kTestServiceClass = "SocketTestService";
inline constexpr const char* kTestUserClientClass = "SocketTestUserClient";
inline constexpr size_t kTestMemoryBytes = 4096;

class SocketTestService : public IOService {
    OSDeclareDefaultStructors(SocketTestService)

public:
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;

    IOBufferMemoryDescriptor* memory(unsigned type) const;
    std::atomic<int> client_closes{0};

protected:
    void free() override;

private:
    IOBufferMemoryDescriptor* read_write_ = nullptr;
    IOBufferMemoryDescriptor* read_only_ = nullptr;
};

class SocketTestUserClient : public IOUserClient {
    OSDeclareDefaultStructors(SocketTestUserClient)

public:
    bool start(IOService* provider) override;
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch, OSObject* target,
                            void* reference) override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type,
                                      io_user_reference_t refCon) override;
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options,
                                 IOMemoryDescriptor** memory) override;
    IOReturn clientClose() override;

private:
    static IOReturn add_multiply(OSObject* target, void*, IOExternalMethodArguments* arguments);
    static IOReturn reverse(OSObject* target, void*, IOExternalMethodArguments* arguments);
    static IOReturn register_callback(OSObject* target, void*,
                                      IOExternalMethodArguments* arguments);
    static IOReturn fire_later(OSObject* target, void*, IOExternalMethodArguments* arguments);
    static IOReturn async_call(OSObject* target, void*, IOExternalMethodArguments* arguments);
    static IOReturn thread_id(OSObject* target, void*, IOExternalMethodArguments* arguments);
    static const IOExternalMethodDispatch kMethods[6];

    SocketTestService* owner_ = nullptr;
    mach_port_t port_ = MACH_PORT_NULL;
    OSAsyncReference64 reference_{};
    bool registered_ = false;
};

} // namespace olbin::sim::test
