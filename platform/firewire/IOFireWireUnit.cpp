/*
 * Turns one unit directory of a device's configuration ROM into a service that drivers match
 * against. withDirectory copies the identifying numbers into properties and takes over the
 * device's node id and generation; matchPropertyTable later compares a personality with those same
 * properties. Messages about suspend and resume travel from the device through the unit to its
 * clients.
 */
#include "platform/firewire/IOFireWireUnit.h"

#include "platform/firewire/IOFireWireDevice.h"
#include "platform/kernel/IOMessage.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSNumber.h"

OSDefineMetaClassAndStructors(IOFireWireUnit, IOFireWireNub)

    namespace {

    // The keys a unit matches on, all numbers.
    constexpr const char* kMatchKeys[] = {gFireWire_GUID, gFireWireVendor_ID, gFireWireModel_ID,
                                          gFireWireUnit_Spec_ID, gFireWireUnit_SW_Version};

} // namespace

IOFireWireUnit*
IOFireWireUnit::withDirectory(IOFireWireDevice* device,
                              const olbin::firewire::FireWireUnitDirectory& directory) {
    if (device == nullptr)
        return nullptr;
    auto* unit = new IOFireWireUnit;
    // The unit shares the device's controller; a device without one makes initNub fail, and no
    // unit is returned.
    if (!unit->initNub(device->getController(), nullptr)) {
        unit->release();
        return nullptr;
    }
    const olbin::firewire::FireWireConfigRom& rom = device->configRom();
    unit->setProperty(gFireWire_GUID, rom.guid, 64);
    unit->setProperty(gFireWireVendor_ID, rom.vendor_id, 32);
    // A unit directory without a model of its own belongs to the node's model.
    const uint32_t model = directory.model_id != 0 ? directory.model_id : rom.model_id;
    unit->setProperty(gFireWireModel_ID, model, 32);
    unit->setProperty(gFireWireUnit_Spec_ID, directory.unit_spec_id, 32);
    unit->setProperty(gFireWireUnit_SW_Version, directory.unit_sw_version, 32);
    UInt32 generation = 0;
    UInt16 nodeID = 0;
    device->getNodeIDGeneration(generation, nodeID);
    // Goes through the setter so that the node id property is published along with the fields.
    unit->setNodeIDGeneration(generation, nodeID);
    return unit;
}

IOFireWireDevice* IOFireWireUnit::getDevice() const {
    // The provider is looked up on each call, so the answer is null before attaching as well as
    // after detaching.
    return OSDynamicCast(IOFireWireDevice, getProvider());
}

bool IOFireWireUnit::matchPropertyTable(OSDictionary* table, SInt32*) {
    // The score is left untouched: a match on these keys does not change the rank the caller
    // started with.
    return matchPropertyTable(table);
}

bool IOFireWireUnit::matchPropertyTable(OSDictionary* table) {
    if (table == nullptr)
        return false;
    for (const char* key : kMatchKeys) {
        OSObject* wanted = table->getObject(key);
        // A key the table leaves out places no condition on the unit, so a table with none of the
        // five keys matches every unit.
        if (wanted == nullptr)
            continue;
        auto* wantedNumber = OSDynamicCast(OSNumber, wanted);
        auto* ours = OSDynamicCast(OSNumber, getProperty(key));
        // A value that is not a number fails the match. Comparing as 64 bits makes the declared
        // width irrelevant: a 32-bit 5 equals a 64-bit 5.
        if (wantedNumber == nullptr || ours == nullptr ||
            wantedNumber->unsigned64BitValue() != ours->unsigned64BitValue())
            return false;
    }
    return true;
}

IOReturn IOFireWireUnit::message(UInt32 type, IOService* provider, void* argument) {
    if (type == kIOMessageServiceIsSuspended || type == kIOMessageServiceIsResumed) {
        // Clients' answers are not looked at; the sender gets success either way.
        messageClients(type, argument);
        return kIOReturnSuccess;
    }
    return IOFireWireNub::message(type, provider, argument);
}
