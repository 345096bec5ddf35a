// Service classes for the registry tests: each records its life-cycle calls in a journal
// ("start Driver", "willTerminate Client", ...) so a test can check their order.
#pragma once

#include "platform/kernel/IOService.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSString.h"

#include <functional>
#include <string>
#include <vector>

namespace kernel_test {

// The journal of the test that runs; set by JournalScope.
std::vector<std::string>*& journal();

class JournalScope {
public:
    JournalScope() { journal() = &entries; }
    ~JournalScope() { journal() = nullptr; }
    std::vector<std::string> entries;
};

void note(const std::string& what, const IOService* service);

// Registers the test classes in a machine's class registry.
void register_test_classes(olbin::kernel::Machine& machine);

// A provider (a stand-in for a family's nub). Its matchPropertyTable checks "ModelID"
// against its own "ModelID" property when a personality names one.
class TestNub : public IOService {
    OSDeclareDefaultStructors(TestNub)

public:
    bool matchPropertyTable(OSDictionary* table, SInt32* score) override;
    IOReturn message(UInt32 type, IOService* provider, void* argument) override;
};

// A driver whose probe and start are set by its personality: "Name" (its registry name),
// "ProbeResult" (false: decline), "Registers" (true: registerService at the end of a
// successful start),
// "ProbeScoreDelta" (added to the score), "StartResult" (false: fail) and "StartWaitsFor"
// (a class name: start waits up to 25 s for such a service and fails without it).
class TestDriver : public IOService {
    OSDeclareDefaultStructors(TestDriver)

public:
    bool init(OSDictionary* dictionary = nullptr) override;
    IOService* probe(IOService* provider, SInt32* score) override;
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    bool willTerminate(IOService* provider, IOOptionBits options) override;
    void detach(IOService* provider) override;
    IOReturn message(UInt32 type, IOService* provider, void* argument) override;

protected:
    void free() override;
};

} // namespace kernel_test
