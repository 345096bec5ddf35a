// Bus resets as unit drivers see them: suspend at the reset, resume with the new node id and
// generation after the scan, termination of units whose node is gone, publication of new ones.
#include "FamilyFixture.h"

#include <chrono>
#include <gtest/gtest.h>

namespace olbin::firewire::test {
namespace {

using namespace std::chrono_literals;
using kernel::Nanos;

// Follows what a unit's driver is told when the bus resets. Each test plugs fake nodes, lets the
// scan settle, causes resets by plugging, unplugging or resetting directly, and then compares the
// driver events gathered by the fixture with the bus's own generation and node ids. Events pile up
// from the first plug on, so tests that care only about the later ones clear the list first.
class BusResetTest : public FamilyFixture {};

TEST_F(BusResetTest, AResetSuspendsTheUnitAtOnceAndResumesItAfterTheScan) {
    FakeNode other(kGuidB); // no driver matches model 2
    FakeNode node(kGuidA);
    // Plugged first, so this node takes number 0 and ours number 1, which is what lets the unplug
    // below change our id.
    const FireWireNodeHandle other_handle = bus->plug(other);
    bus->plug(node);
    settle();
    ASSERT_EQ(event_names(), std::vector<std::string>{"start"});
    const uint32_t old_generation = bus->generation();
    EXPECT_EQ(events[0].node_id, 0xFFC1);
    events.clear();

    // Unplugging the first node renumbers ours from 1 to 0.
    const Nanos reset_at = machine.now();
    bus->unplug(other_handle);
    settle();

    ASSERT_EQ(event_names(), (std::vector<std::string>{"suspended", "resumed"}));
    // The suspension carries the very time of the unplug, while the resume comes one full scan
    // delay later.
    EXPECT_EQ(events[0].time, reset_at);
    EXPECT_EQ(events[0].generation, old_generation) << "not yet confirmed by the scan";
    EXPECT_EQ(events[1].time, reset_at + bus->options().rom_scan_delay);
    EXPECT_EQ(events[1].generation, bus->generation());
    // The id drops from 0xFFC1 to 0xFFC0, so a driver must take the new id at the resume and not
    // keep the old one.
    EXPECT_EQ(events[1].node_id, 0xFFC0);
    EXPECT_EQ(bus->generation(), old_generation + 1);
}

TEST_F(BusResetTest, ResetsDuringTheScanSuspendOnceAndResumeIntoTheLastGeneration) {
    FakeNode node(kGuidA);
    bus->plug(node);
    settle();
    events.clear();

    bus->reset();
    machine.run_for(bus->options().rom_scan_delay / 2);
    bus->reset();
    // The third reset falls one full scan delay after the first. Had the second reset not put the
    // scan off, the unit would have resumed by now and the list would show a second pair.
    machine.run_for(bus->options().rom_scan_delay / 2);
    bus->reset();
    settle();

    ASSERT_EQ(event_names(), (std::vector<std::string>{"suspended", "resumed"}));
    EXPECT_EQ(events[1].generation, bus->generation());
}

TEST_F(BusResetTest, AGoneNodeIsSuspendedAndThenItsUnitTerminated) {
    FakeNode node(kGuidA);
    const FireWireNodeHandle handle = bus->plug(node);
    settle();
    IOFireWireUnit* unit = unit_of(controller, kGuidA);
    ASSERT_NE(unit, nullptr);
    // Keeps the object alive past its termination, so that isInactive can still be asked below.
    unit->retain();
    events.clear();

    bus->unplug(handle);
    settle();

    EXPECT_EQ(event_names(), (std::vector<std::string>{"suspended", "willTerminate", "stop"}));
    EXPECT_TRUE(unit->isInactive());
    EXPECT_EQ(controller->findDevice(kGuidA), nullptr);
    EXPECT_EQ(controller->getChildCount(), 1u) << "only the local node is left";
    unit->release();
}

TEST_F(BusResetTest, ANodePluggedAtRunTimeGetsADeviceAUnitAndItsDriver) {
    FakeNode node(kGuidA);
    const Nanos plugged_at = machine.now();
    bus->plug(node);
    settle();

    ASSERT_EQ(event_names(), std::vector<std::string>{"start"});
    // A lower bound only: the driver cannot start before the scan has had its delay.
    EXPECT_GE(events[0].time, plugged_at + bus->options().rom_scan_delay);
    EXPECT_EQ(events[0].guid, kGuidA);
    EXPECT_EQ(events[0].generation, bus->generation());
    EXPECT_EQ(events[0].node_id, bus->nodes()[0].node_id);
}

TEST_F(BusResetTest, AReplugGivesANewUnitAndANewDriver) {
    FakeNode node(kGuidA);
    const FireWireNodeHandle handle = bus->plug(node);
    settle();
    IOFireWireUnit* first = unit_of(controller, kGuidA);
    ASSERT_NE(first, nullptr);
    // Holding the old unit also keeps its address in use, so the new unit cannot be created at the
    // same place and the pointer comparison below means something.
    first->retain();
    bus->unplug(handle);
    settle();
    bus->plug(node);
    settle();

    IOFireWireUnit* second = unit_of(controller, kGuidA);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->isInactive());
    first->release();
    // The list was never cleared, so it shows the whole life of the first driver followed by the
    // start of the second.
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"start", "suspended", "willTerminate", "stop", "start"}));
}

TEST_F(BusResetTest, NodesHearEveryResetWithTheirNewId) {
    FakeNode node(kGuidA);
    bus->plug(node);
    settle();
    bus->reset();
    settle();
    // At least two entries, one for the plug and one for the explicit reset; each pairs a
    // generation with the id the node got in it.
    ASSERT_GE(node.resets.size(), 2u);
    EXPECT_EQ(node.resets.back().first, bus->generation());
    EXPECT_EQ(node.resets.back().second, bus->nodes()[0].node_id);
}

} // namespace
} // namespace olbin::firewire::test
