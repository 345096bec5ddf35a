/*
 * Turns the calls a unit's driver receives into entries of a shared log. The four overrides hand
 * their provider to record, which stamps the event with the current machine's clock and, for a
 * FireWire unit, its node id, generation and GUID. While the log pointer is null nothing is
 * recorded, and the driver behaves as usual.
 */
#include "TestUnitDriver.h"

#include "platform/firewire/IOFireWireUnit.h"
#include "platform/kernel/IOMessage.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSNumber.h"

OSDefineMetaClassAndStructors(TestUnitDriver, IOService)

    namespace olbin::firewire::test {

    // Returns a reference to the pointer itself, so assigning through it installs or clears the
    // log.
    std::vector<DriverEvent>*& driver_events() {
        static std::vector<DriverEvent>* events = nullptr;
        return events;
    }

} // namespace olbin::firewire::test

using olbin::firewire::test::driver_events;

void TestUnitDriver::record(const char* what, IOService* provider) {
    if (driver_events() == nullptr)
        return;
    olbin::firewire::test::DriverEvent event;
    event.what = what;
    event.time = olbin::kernel::Machine::require_current("TestUnitDriver").now();
    // A provider of another class leaves the event's zero defaults in place.
    if (auto* unit = OSDynamicCast(IOFireWireUnit, provider)) {
        unit->getNodeIDGeneration(event.generation, event.node_id);
        if (auto* guid = OSDynamicCast(OSNumber, unit->getProperty(gFireWire_GUID)))
            event.guid = guid->unsigned64BitValue();
    }
    driver_events()->push_back(event);
}

bool TestUnitDriver::start(IOService* provider) {
    if (!IOService::start(provider))
        return false;
    // Comes after the base call, so a refused start leaves no entry.
    record("start", provider);
    return true;
}

void TestUnitDriver::stop(IOService* provider) {
    record("stop", provider);
    IOService::stop(provider);
}

bool TestUnitDriver::willTerminate(IOService* provider, IOOptionBits options) {
    record("willTerminate", provider);
    return IOService::willTerminate(provider, options);
}

IOReturn TestUnitDriver::message(UInt32 type, IOService* provider, void* argument) {
    if (type == kIOMessageServiceIsSuspended) {
        record("suspended", provider);
        return kIOReturnSuccess;
    }
    if (type == kIOMessageServiceIsResumed) {
        record("resumed", provider);
        return kIOReturnSuccess;
    }
    return IOService::message(type, provider, argument);
}
