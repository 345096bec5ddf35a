// The service tree the family builds: controller, local node first, then devices with their
// units; the walk a unit driver makes to find its controller's GUID; several controllers in
// one machine; matching of unit personalities.
#include "FamilyFixture.h"
#include "platform/firewire/IOFireWireLocalNode.h"
#include "platform/kernel/OSIterator.h"
#include "platform/kernel/OSNumber.h"
#include "platform/kernel/OSString.h"

#include <gtest/gtest.h>

namespace olbin::firewire::test {
namespace {

// A missing property, or one that is not a number, gives all ones, so it cannot pass for a small
// id or for one of the test GUIDs.
uint64_t number(IORegistryEntry* entry, const char* key) {
    auto* value = OSDynamicCast(OSNumber, entry->getProperty(key));
    return value == nullptr ? ~uint64_t{0} : value->unsigned64BitValue();
}

// The walk of a unit driver: unit -> device -> controller -> its first child's "GUID".
uint64_t controller_guid_above(IOService* unit) {
    // Each step passes a null on instead of following it, and a broken chain ends in 0. The last
    // step takes the first child without looking at its class, so the walk relies on the local
    // node being attached before the devices.
    IORegistryEntry* device = unit->getParentEntry(gIOServicePlane);
    IORegistryEntry* controller =
        device == nullptr ? nullptr : device->getParentEntry(gIOServicePlane);
    IORegistryEntry* local =
        controller == nullptr ? nullptr : controller->getChildEntry(gIOServicePlane);
    return local == nullptr ? 0 : number(local, gFireWire_GUID);
}

class FamilyTreeTest : public FamilyFixture {};

TEST_F(FamilyTreeTest, TheLocalNodeIsTheControllersFirstChildAndCarriesItsGUID) {
    FakeNode node(kGuidA);
    bus->plug(node);
    settle();

    ASSERT_NE(controller, nullptr);
    auto* local = OSDynamicCast(IOFireWireLocalNode, controller->getChildEntry(gIOServicePlane));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(number(local, gFireWire_GUID), bus->local_guid());
    // The local node and the one device; the unit hangs below the device and does not count here.
    EXPECT_EQ(controller->getChildCount(), 2u);

    IOFireWireUnit* unit = unit_of(controller, kGuidA);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(controller_guid_above(unit), bus->local_guid());
}

TEST_F(FamilyTreeTest, DevicesAndUnitsCarryTheirROMsValues) {
    // Two units of one node that differ in software version and model. The third value is the
    // unit's own model, with 0 for a unit that has none.
    FakeNode node(kGuidA, 64, {{0x00A0B0, 0x000010, 0}, {0x00A0B0, 0x000020, 7}});
    bus->plug(node);
    settle();

    IOFireWireDevice* device = controller->findDevice(kGuidA);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(number(device, gFireWire_GUID), kGuidA);
    EXPECT_EQ(number(device, gFireWireVendor_ID), 0x0A0B0Cu);
    EXPECT_EQ(number(device, gFireWireModel_ID), 1u);
    auto* name = OSDynamicCast(OSString, device->getProperty(gFireWireProduct_Name));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->getCStringNoCopy(), "Fake Node");

    ASSERT_EQ(device->getChildCount(), 2u);
    std::vector<IOFireWireUnit*> units;
    // The iterator belongs to the caller and has to be released. The units collected from it
    // remain attached to the device, so the plain pointers stay usable after that.
    OSIterator* clients = device->getClientIterator();
    while (OSObject* client = clients->getNextObject())
        units.push_back(OSDynamicCast(IOFireWireUnit, client));
    clients->release();
    // Checked before indexing. The casts may have put nulls in the list, which number() in the
    // lines below would not survive.
    ASSERT_EQ(units.size(), 2u);
    // ROM order; a unit without a model of its own takes the node's.
    EXPECT_EQ(number(units[0], gFireWireUnit_SW_Version), 0x10u);
    EXPECT_EQ(number(units[0], gFireWireModel_ID), 1u);
    EXPECT_EQ(number(units[1], gFireWireUnit_SW_Version), 0x20u);
    EXPECT_EQ(number(units[1], gFireWireModel_ID), 7u);
    for (IOFireWireUnit* unit : units) {
        EXPECT_EQ(number(unit, gFireWire_GUID), kGuidA);
        EXPECT_EQ(number(unit, gFireWireUnit_Spec_ID), 0x00A0B0u);
        EXPECT_EQ(unit->getDevice(), device);
        EXPECT_EQ(unit->getBus(), controller);
    }
}

TEST_F(FamilyTreeTest, NodeIdsAndGenerationsAreThoseOfTheBus) {
    FakeNode a(kGuidA);
    FakeNode b(kGuidB);
    // The plug order decides the numbering: the second node plugged is nodes()[1], which the check
    // of B's id below depends on.
    bus->plug(a);
    bus->plug(b);
    settle();

    UInt32 generation = 0;
    UInt16 nodeID = 0;
    UInt16 localID = 0;
    // Fills in all three arguments by reference. They start at 0, so values that were never set
    // would not match a bus that has been through a reset.
    controller->findDevice(kGuidB)->getNodeIDGeneration(generation, nodeID, localID);
    EXPECT_EQ(generation, bus->generation());
    EXPECT_EQ(nodeID, bus->nodes()[1].node_id);
    EXPECT_EQ(localID, bus->local_node_id());
    EXPECT_EQ(controller->getLocalNodeID(), bus->local_node_id());
    EXPECT_EQ(controller->enumeratedGeneration(), bus->generation());
}

TEST_F(FamilyTreeTest, EachControllerHasItsOwnLocalNodeAndDevices) {
    FireWireBusOptions options;
    // A GUID of its own for the second host, so that a walk ending at the wrong controller's local
    // node gives a different number.
    options.local_guid = 0x0000'00FF'FE00'0002ull;
    FireWireBus second_bus(machine.scheduler(), options);
    IOFireWireController* second = start_controller(second_bus);
    ASSERT_NE(second, nullptr);

    FakeNode on_first(kGuidA);
    FakeNode on_second(kGuidB);
    bus->plug(on_first);
    second_bus.plug(on_second);
    settle();

    IOFireWireUnit* first_unit = unit_of(controller, kGuidA);
    IOFireWireUnit* second_unit = unit_of(second, kGuidB);
    ASSERT_NE(first_unit, nullptr);
    ASSERT_NE(second_unit, nullptr);
    // Looking for the second bus's node on the first controller finds nothing: devices are kept
    // per controller and not per machine.
    EXPECT_EQ(unit_of(controller, kGuidB), nullptr);
    EXPECT_EQ(controller_guid_above(first_unit), bus->local_guid());
    EXPECT_EQ(controller_guid_above(second_unit), 0x0000'00FF'FE00'0002ull);

    // The second bus must not outlive its controller.
    on_thread([&] { second->terminate(kIOServiceSynchronous); });
}

// Both nodes have the default unit, with the same specifier and version and no model of its own.
// The units take models 1 and 2 from their nodes, so the model is all that tells them apart, and
// the driver starts once.
TEST_F(FamilyTreeTest, APersonalityMatchesOnlyUnitsWithItsModel) {
    FakeNode model1(kGuidA);
    FakeNode model2(kGuidB);
    bus->plug(model1);
    bus->plug(model2);
    settle();

    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].what, "start");
    EXPECT_EQ(events[0].guid, kGuidA);
    EXPECT_NE(unit_of(controller, kGuidA)->getClient(), nullptr);
    EXPECT_EQ(unit_of(controller, kGuidB)->getClient(), nullptr);
}

TEST_F(FamilyTreeTest, ASecondNodeWithAGUIDAlreadyOnTheBusIsIgnored) {
    FakeNode original(kGuidA);
    FakeNode copy(kGuidA);
    bus->plug(original);
    bus->plug(copy);
    settle();
    // A device made for the copy would bring the count to 3.
    EXPECT_EQ(controller->getChildCount(), 2u) << "local node and one device";
    EXPECT_TRUE(machine.log().contains("already on the bus"));
}

// Compares object addresses, since a device that was removed and made again would carry the same
// GUID and pass any check of its properties. The log check makes sure the rescan does not take the
// known device for a second node with its GUID.
TEST_F(FamilyTreeTest, AKnownDeviceStillThereAfterAResetKeepsItsObjectWithoutAWord) {
    FakeNode node(kGuidA);
    bus->plug(node);
    settle();
    IOFireWireDevice* before = controller->findDevice(kGuidA);
    bus->reset();
    settle();
    EXPECT_EQ(controller->findDevice(kGuidA), before);
    EXPECT_EQ(controller->getChildCount(), 2u);
    EXPECT_FALSE(machine.log().contains("already on the bus"));
}

} // namespace
} // namespace olbin::firewire::test
