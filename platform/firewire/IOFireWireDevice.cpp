/*
 * Turns a node's configuration ROM into a registry object with properties and, on publishUnits(),
 * one child per unit directory. The ROM is copied into the device at creation because the units
 * are built from it later, after the controller has attached the device. From then on, node id
 * changes flow from the device down to its units.
 */
#include "platform/firewire/IOFireWireDevice.h"

#include "platform/firewire/IOFireWireUnit.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSIterator.h"
#include "platform/kernel/OSNumber.h"
#include "platform/kernel/OSString.h"

OSDefineMetaClassAndStructors(IOFireWireDevice, IOFireWireNub)

    IOFireWireDevice* IOFireWireDevice::withConfigRom(
        IOFireWireController* controller, const olbin::firewire::FireWireConfigRom& rom) {
    auto* device = new IOFireWireDevice;
    if (!device->initNub(controller, nullptr)) {
        device->release();
        return nullptr;
    }
    device->guid_ = rom.guid;
    device->rom_ = rom;
    device->setProperty(gFireWire_GUID, rom.guid, 64);
    device->setProperty(gFireWireVendor_ID, rom.vendor_id, 32);
    device->setProperty(gFireWireModel_ID, rom.model_id, 32);
    // Empty names are left out, so the property is absent rather than an empty string.
    if (!rom.vendor_name.empty())
        device->setProperty(gFireWireVendor_Name, rom.vendor_name.c_str());
    if (!rom.model_name.empty())
        device->setProperty(gFireWireProduct_Name, rom.model_name.c_str());
    return device;
}

void IOFireWireDevice::publishUnits() {
    for (const olbin::firewire::FireWireUnitDirectory& directory : rom_.units) {
        IOFireWireUnit* unit = IOFireWireUnit::withDirectory(this, directory);
        if (unit == nullptr)
            continue;
        if (unit->attach(this))
            unit->registerService();
        // An attached unit lives on through the registry; one that failed to attach is freed here,
        // and the loop carries on with the next directory.
        unit->release();
    }
}

void IOFireWireDevice::setNodeIDGeneration(UInt32 generation, UInt16 nodeID) {
    // The device's own values change first, then those of its units. Before publishUnits() there
    // are no unit clients and only the device is updated.
    IOFireWireNub::setNodeIDGeneration(generation, nodeID);
    OSIterator* clients = getClientIterator();
    if (clients == nullptr)
        return;
    while (OSObject* client = clients->getNextObject()) {
        if (auto* unit = OSDynamicCast(IOFireWireUnit, client))
            unit->setNodeIDGeneration(generation, nodeID);
    }
    clients->release();
}
