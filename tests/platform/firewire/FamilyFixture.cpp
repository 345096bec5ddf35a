/*
 * Sets up a machine whose catalogue already holds the test driver's personality, then adds a bus
 * and starts a controller on it. Controller creation goes through on_thread, and settle then gives
 * the bus time to reset and be scanned. The test driver reports through a global pointer to the
 * fixture's event list, which is set before anything can match and cleared after shutdown.
 */
#include "FamilyFixture.h"

#include "platform/kernel/IOService.h"
#include "platform/kernel/OSArray.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSIterator.h"
#include "platform/kernel/OSNumber.h"
#include "platform/kernel/OSString.h"

namespace olbin::firewire::test {

FamilyFixture::FamilyFixture() {
    driver_events() = &events;
    machine.classes().add(&TestUnitDriver::gMetaClass);
    {
        kernel::Machine::Scope scope(machine);
        OSDictionary* personality = OSDictionary::withCapacity(4);
        OSString* driverClass = OSString::withCString("TestUnitDriver");
        OSString* providerClass = OSString::withCString("IOFireWireUnit");
        OSNumber* model = OSNumber::withNumber(1, 32);
        personality->setObject(kIOClassKey, driverClass);
        personality->setObject(kIOProviderClassKey, providerClass);
        personality->setObject(gFireWireModel_ID, model);
        OSArray* personalities = OSArray::withCapacity(1);
        personalities->setObject(personality);
        machine.catalogue().add_drivers(personalities, false);
        // Gives up the references from creation. The collections hold their own on what was put
        // into them, so the order of these releases does not matter.
        personalities->release();
        model->release();
        providerClass->release();
        driverClass->release();
        personality->release();
    }
    bus = std::make_unique<FireWireBus>(machine.scheduler());
    controller = start_controller(*bus);
}

FamilyFixture::~FamilyFixture() {
    // Shutdown comes first because drivers may still report events while they are terminated, and
    // the list must be reachable until then.
    machine.shutdown();
    driver_events() = nullptr;
}

IOFireWireController* FamilyFixture::start_controller(FireWireBus& which) {
    IOFireWireController* made = nullptr;
    on_thread([&] { made = IOFireWireController::create(which, IOService::getServiceRoot()); });
    settle();
    return made;
}

void FamilyFixture::on_thread(std::function<void()> body) {
    // An ASSERT leaves only this function. The caller goes on, so start_controller can return null
    // and tests check for that.
    ASSERT_TRUE(machine.run_thread("test", std::move(body)));
}

IOFireWireUnit* FamilyFixture::unit_of(IOFireWireController* which, uint64_t guid) {
    IOFireWireDevice* device = which->findDevice(guid);
    if (device == nullptr)
        return nullptr;
    // The cast gives null both for a device without a client and for a client that is not a unit.
    return OSDynamicCast(IOFireWireUnit, device->getClient());
}

std::vector<std::string> FamilyFixture::event_names() const {
    std::vector<std::string> names;
    for (const DriverEvent& event : events)
        names.push_back(event.what);
    return names;
}

} // namespace olbin::firewire::test
