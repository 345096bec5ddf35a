// The trace service's user client, through which a user-space trace client (the control
// panel's) reaches the service: method 0 answers the version, method 11 stores one message in
// a log, and memory types 256 and 512 hand out the standard and the real-time log's state
// blocks read-only, so the client reads their enable words.
//
// Method 11's input (56 bytes): the log name (kQLMLogStandard or kQLMLogRealTime), 4 unused
// bytes, then a QLMLogEntry whose time the service fills; its output (4 bytes) is not used.
//
// Which thread: the connection's simulated thread, as every user-client call.
#pragma once

#include "platform/kernel/IOUserClient.h"

#include <cstdint>

namespace olbin::trace {

class QLMTraceService;

inline constexpr uint32_t kQLMUserMethodVersion = 0;
inline constexpr uint32_t kQLMUserMethodMessage = 11;
inline constexpr uint32_t kQLMUserMemoryStandard = 256;
inline constexpr uint32_t kQLMUserMemoryRealTime = 512;
inline constexpr uint32_t kQLMUserMessageBytes = 56;

class QLMTraceUserClient : public IOUserClient {
    OSDeclareDefaultStructors(QLMTraceUserClient)

        public : bool start(IOService* provider) override;
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch, OSObject* target,
                            void* reference) override;
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options,
                                 IOMemoryDescriptor** memory) override;
    IOReturn clientClose() override;

private:
    QLMTraceService* service_ = nullptr;
};

} // namespace olbin::trace
