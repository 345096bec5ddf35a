// The ownership claim: one compare-and-swap of the owner register per bus generation, judged by
// the owner read back, and a device another host keeps is never taken for ours.
#include "tests/kext/driver/DriverWorld.h"

#include <gtest/gtest.h>

namespace olbin::driver_test {
namespace {

using namespace pelm::vorl;
using firewire::FireWireTransactionKind;

// Each test plugs simulated devices into a DriverWorld, lets the driver settle and compares up to
// three views of a claim: the slot's state, the owner address the device holds and the lock
// transactions in the bus log. OurAddress ties the first two together by packing the slot's
// notification address into the form the device stores. A restart requested without a bus reset
// stays in the same generation, so the tests can tell a restart that must claim from one that must
// not. Faults and a foreign owner are set in the device description before the device is added.
constexpr uint64_t kOtherHost = 0xFFC2'0001'0000'0100ull;

// Node goes to bits 48-63, high to bits 32-47 and low to bits 0-31; kOtherHost read the same way
// is node 0xFFC2, high 0x0001, low 0x00000100. Both upper parts are widened to 64 bits before the
// shift, since shifting a narrower integer that far would be undefined.
uint64_t OurAddress(const VORL_DEVICE_STRUCT& slot) {
    return uint64_t{slot.notify_address.node} << 48 | uint64_t{slot.notify_address.high} << 32 |
           slot.notify_address.low;
}

// Lock transactions to the node that now has `node_id`.
size_t LocksTo(DriverWorld& world, uint16_t node_id) {
    // Counts over everything the log holds, not from a starting point, so callers compare totals:
    // a total that stays at 1 across restarts means no further lock was sent.
    size_t count = 0;
    for (const auto& r : world.bus().transfer_log().records()) {
        if (r.kind == FireWireTransactionKind::lock_compare_swap64 && r.destination == node_id) {
            ++count;
        }
    }
    return count;
}

// Only asks for the restart; the caller must settle the world before looking at the result. A
// failed ASSERT returns from this helper alone, so the calling test carries on, already marked as
// failed.
void RequestRestart(DriverWorld& world) {
    ASSERT_TRUE(world.on_work_loop([](OlbinFirewire& m) { m.RequestStreamingRestart(false); }));
}

TEST(OwnershipTest, FreeDeviceIsClaimedWithOurNotificationAddress) {
    DriverWorld world;
    SimNode& node = world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());

    const VORL_DEVICE_STRUCT& slot = world.manager()->Slot(0);
    EXPECT_EQ(slot.state, DEVICE_STATE_NORMAL);
    EXPECT_NE(slot.notify_space, nullptr);
    EXPECT_EQ(slot.notify_address.node, world.bus().local_node_id());
    EXPECT_EQ(node.device().owner_address(), OurAddress(slot));
    EXPECT_EQ(slot.generation, world.bus().generation());
}

TEST(OwnershipTest, NoSecondCompareAndSwapWithinAGeneration) {
    DriverWorld world;
    SimNode& node = world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    const uint16_t nodeId = node.device().node_id();
    // The baseline: exactly one lock from the first population. Without it the same total at the
    // end would say nothing about the two restarts.
    ASSERT_EQ(LocksTo(world, nodeId), 1u);

    RequestRestart(world);
    ASSERT_TRUE(world.settle());
    RequestRestart(world);
    ASSERT_TRUE(world.settle());

    // One restart from plugging the device in and two requested here. This shows the requests
    // really ran; had they been dropped, the lock total would stay at 1 as well.
    EXPECT_EQ(world.log_count("OlbinFirewire::RestartStreaming ("), 3u);
    EXPECT_EQ(LocksTo(world, nodeId), 1u);
    EXPECT_EQ(world.manager()->Slot(0).state, DEVICE_STATE_NORMAL);
}

TEST(OwnershipTest, BusResetMakesTheDriverClaimAgain) {
    DriverWorld world;
    SimNode& node = world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    // Address and generation are copied by value, because Slot returns a reference and the next
    // claim rewrites what it refers to.
    const uint64_t firstAddress = OurAddress(world.manager()->Slot(0));
    const uint32_t firstGeneration = world.manager()->Slot(0).generation;

    {
        // The braces end the scope before run_until drives the world again.
        kernel::Machine::Scope scope(world.machine());
        world.bus().reset();
    }
    ASSERT_TRUE(world.run_until([&] {
        // Slot and bus also agree just before the reset takes effect, both on the old generation,
        // so the wait needs the second condition as well.
        return world.manager()->Slot(0).generation == world.bus().generation() &&
               world.bus().generation() != firstGeneration;
    }));
    ASSERT_TRUE(world.settle());

    const VORL_DEVICE_STRUCT& slot = world.manager()->Slot(0);
    EXPECT_EQ(slot.generation, world.bus().generation());
    EXPECT_EQ(slot.state, DEVICE_STATE_NORMAL);
    EXPECT_EQ(node.device().owner_address(), OurAddress(slot));
    EXPECT_NE(OurAddress(slot), firstAddress) << "a fresh notification address per claim";
}

TEST(OwnershipTest, DeviceOwnedByAnotherHostIsNeverOurs) {
    DriverWorld world;
    sim::SimDeviceDescription foreign = Describe(2, 2);
    foreign.keep_owner = kOtherHost;
    SimNode& kept = world.add_device(foreign);
    world.add_device(Describe(1, 1));
    // Both devices must have arrived before settling, since the checks below rely on slot 0 being
    // the foreign one and slot 1 the free one.
    ASSERT_TRUE(world.run_until([&] { return world.device_count() == 2; }));
    ASSERT_TRUE(world.settle());

    const OlbinFirewire* m = world.manager();
    // The lock transaction completed, but the owner read back is the other host's.
    EXPECT_EQ(m->Slot(0).state, DEVICE_STATE_OWNED_ELSEWHERE);
    // A slot that lost the claim keeps no notification space.
    EXPECT_EQ(m->Slot(0).notify_space, nullptr);
    EXPECT_EQ(kept.device().owner_address(), kOtherHost);
    EXPECT_EQ(m->Slot(1).state, DEVICE_STATE_NORMAL);
    // The master role passes over slot 0, although it comes first, because the device there is not
    // ours.
    EXPECT_EQ(m->MasterSlot(), 1u);

    // A later restart in the same generation asks again and still finds it taken; it never
    // comes back as active.
    RequestRestart(world);
    ASSERT_TRUE(world.settle());
    EXPECT_EQ(m->Slot(0).state, DEVICE_STATE_OWNED_ELSEWHERE);
    EXPECT_EQ(m->MasterSlot(), 1u);
}

TEST(OwnershipTest, DeviceReleasedByTheOtherHostIsClaimedAtTheNextRestart) {
    DriverWorld world;
    sim::SimDeviceDescription foreign = Describe(2, 2);
    foreign.keep_owner = kOtherHost;
    SimNode& kept = world.add_device(foreign);
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.run_until([&] { return world.device_count() == 2; }));
    ASSERT_TRUE(world.settle());
    ASSERT_EQ(world.manager()->Slot(0).state, DEVICE_STATE_OWNED_ELSEWHERE);

    // The other host gives the device up (its owner register returns to "no owner").
    bool released = false;
    // The lambda sets `released` by reference when the machine gets to it, so the 1 ms run has to
    // come before the assertion.
    world.machine().post([&] {
        // Section table entries count quadlets, so the entry is multiplied by 4 for bytes. The
        // owner register opens the global section: an entry of 10 would give byte 40 and address
        // 0xFFFFE0000028.
        const uint64_t owner = 0xFFFF'E000'0000ull + world.manager()->Slot(0).section_table[0] * 4;
        released = kept.device().compare_swap64(owner, kOtherHost, vorl_regs::kNoOwner).response ==
                   sim::SimResponse::complete;
    });
    world.run_for(1ms);
    ASSERT_TRUE(released);
    RequestRestart(world);
    ASSERT_TRUE(world.settle());

    EXPECT_EQ(world.manager()->Slot(0).state, DEVICE_STATE_NORMAL);
    EXPECT_EQ(kept.device().owner_address(), OurAddress(world.manager()->Slot(0)));
}

struct EarlyReadFailure {
    const char* name;
    const char* section; // whose first read fails once, before the claim
};

const EarlyReadFailure kEarlyReadFailures[] = {
    {"section table", "section_table"},
    {"global section", "global"},
};

// Each case gets a fresh world, so neither the log nor the generation carries over from the case
// before.
TEST(OwnershipTest, ReadFailureBeforeTheClaimLeavesTheClaimToTheNextRestart) {
    for (const EarlyReadFailure& c : kEarlyReadFailures) {
        SCOPED_TRACE(c.name);
        DriverWorld world;
        sim::SimDeviceDescription d = Describe(1, 1);
        sim::SimFaultRule rule;
        rule.target.kind = sim::SimFaultTarget::Kind::section;
        rule.target.name = c.section;
        rule.access = sim::kSimAccessRead;
        // The fault is used up by the first population, so the read made by the requested restart
        // succeeds.
        rule.count = 1;
        d.faults.rules.push_back(rule);
        SimNode& node = world.add_device(d);
        ASSERT_TRUE(world.run_until([&] { return world.device_count() == 1; }));
        ASSERT_TRUE(world.settle());
        ASSERT_EQ(world.manager()->Slot(0).state, DEVICE_STATE_ERROR);
        // The claim comes after these reads, so a population that fails in them leaves the
        // register without an owner.
        EXPECT_EQ(node.device().owner_address(), vorl_regs::kNoOwner);

        // Same bus generation: the failed population made no claim, so this one must.
        RequestRestart(world);
        ASSERT_TRUE(world.settle());
        const VORL_DEVICE_STRUCT& slot = world.manager()->Slot(0);
        EXPECT_EQ(slot.state, DEVICE_STATE_NORMAL);
        EXPECT_EQ(slot.generation, world.bus().generation());
        EXPECT_EQ(node.device().owner_address(), OurAddress(slot));
        // The total covers both populations, so the failed one sent no lock and the second sent
        // exactly one.
        EXPECT_EQ(LocksTo(world, node.device().node_id()), 1u);
    }
}

TEST(OwnershipTest, FailedClaimTransactionMarksTheDeviceOwnedElsewhere) {
    DriverWorld world;
    sim::SimDeviceDescription d = Describe(1, 1);
    sim::SimFaultRule rule;
    rule.target.kind = sim::SimFaultTarget::Kind::global_field;
    rule.target.name = "owner_address";
    // Only the lock on the owner field is refused; reads still work, so the population gets as far
    // as the claim.
    rule.access = sim::kSimAccessLock;
    rule.response = sim::SimResponse::type_error;
    d.faults.rules.push_back(rule);
    world.add_device(d);

    ASSERT_TRUE(world.run_until(
        [&] { return world.manager()->Slot(0).state == DEVICE_STATE_OWNED_ELSEWHERE; }));
    // Two more seconds leave room for a later restart, if one came, to change the state.
    world.run_for(2s);
    EXPECT_EQ(world.manager()->Slot(0).state, DEVICE_STATE_OWNED_ELSEWHERE);
}

} // namespace
} // namespace olbin::driver_test
