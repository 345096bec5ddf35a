// A driver for FireWire units in the family tests: matched by personality like the real
// driver, it records what the family does to it (start, messages, willTerminate, stop), each
// with the time and the provider's node id and generation at that moment, in one log that
// outlives the driver.
#pragma once

#include "platform/kernel/Clock.h"
#include "platform/kernel/IOService.h"

#include <string>
#include <vector>

namespace olbin::firewire::test {

struct DriverEvent {
    std::string what; // "start", "suspended", "resumed", "willTerminate", "stop"
    kernel::Nanos time{0};
    uint16_t node_id = 0;
    uint32_t generation = 0;
    uint64_t guid = 0;
};

// The log the drivers of the running test write to; set by the fixture.
std::vector<DriverEvent>*& driver_events();

} // namespace olbin::firewire::test

class TestUnitDriver : public IOService {
    OSDeclareDefaultStructors(TestUnitDriver)

public:
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    bool willTerminate(IOService* provider, IOOptionBits options) override;
    IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;

private:
    void record(const char* what, IOService* provider);
};
