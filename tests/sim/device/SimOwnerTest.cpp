// Ownership: compare-and-swap on owner_address against a free device, one we own and one another
// host owns, and what a bus reset does to the owner.
#include "FakeSimDeviceHost.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace olbin::sim::test {
namespace {

// Checks who may own a simulated device, by compare-and-swap on the owner register, and who then
// receives its notifications. A host claims the device by swapping from the no-owner value to its
// own address, and the swap answers with the value held before, which tells the host whether it
// won. A bus reset puts the power-on value back, either no owner or another host configured to
// keep the device, so a claim has to be repeated. Tables of cases cover the swaps and the reset;
// the remaining tests cover refused accesses and notifications.
uint64_t owner_register(SimDevice& device) {
    const std::vector<uint32_t> q = read_quadlets(device, global_offset_bytes(device) + kOwner, 2);
    return uint64_t(q[0]) << 32 | q[1];
}

// One swap and its surroundings. `keep_owner` and `claimed_by` are two ways to give the device an
// owner beforehand, and no case sets both, because the earlier claim expects a free device.
struct CasCase {
    const char* name;
    std::optional<uint64_t> keep_owner; // another host holding the device from power-on
    std::optional<uint64_t> claimed_by; // a swap that ran before the one under test
    uint64_t expected;
    uint64_t new_value;
    // The value before the swap, answered on failure as well. The response is complete in both
    // cases, so a caller learns of success only by comparing this with `expected`.
    uint64_t old_answered;
    uint64_t owner_after;
};

class SimOwnerCas : public ::testing::TestWithParam<CasCase> {};

TEST_P(SimOwnerCas, SwapsOnlyWhenTheOwnerIsTheExpectedOne) {
    const CasCase& c = GetParam();
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    d.keep_owner = c.keep_owner;
    SimDevice device(d, host);
    const uint64_t owner = kBase + global_offset_bytes(device) + kOwner;
    if (c.claimed_by) {
        // The setup claim is checked for its response alone; the old value answered below shows
        // that it took effect.
        ASSERT_EQ(device.compare_swap64(owner, kNoOwner, *c.claimed_by).response,
                  SimResponse::complete);
    }
    const SimLockResult result = device.compare_swap64(owner, c.expected, c.new_value);
    EXPECT_EQ(result.response, SimResponse::complete);
    EXPECT_EQ(result.old_value, c.old_answered);
    // Read both through the register and through the accessor, so that the two views cannot drift
    // apart unnoticed.
    EXPECT_EQ(owner_register(device), c.owner_after);
    EXPECT_EQ(device.owner_address(), c.owner_after);
}

// Claiming again when already ours changes nothing, as the expected no-owner value does not match,
// but the answer is our own address and the host can tell that it still owns the device. Releasing
// is the reverse swap, from our address to no owner.
INSTANTIATE_TEST_SUITE_P(
    Owners, SimOwnerCas,
    ::testing::Values(
        CasCase{"free_device_is_claimed", {}, {}, kNoOwner, kOurAddress, kNoOwner, kOurAddress},
        CasCase{"claim_again_when_already_ours",
                {},
                kOurAddress,
                kNoOwner,
                kOurAddress,
                kOurAddress,
                kOurAddress},
        CasCase{"another_hosts_device_stays_theirs",
                kOtherHostAddress,
                {},
                kNoOwner,
                kOurAddress,
                kOtherHostAddress,
                kOtherHostAddress},
        CasCase{"another_host_claimed_first",
                {},
                kOtherHostAddress,
                kNoOwner,
                kOurAddress,
                kOtherHostAddress,
                kOtherHostAddress},
        CasCase{"owner_releases_it", {}, kOurAddress, kOurAddress, kNoOwner, kOurAddress, kNoOwner},
        CasCase{"stale_expectation_fails",
                {},
                kOurAddress,
                kOtherHostAddress,
                kNoOwner,
                kOurAddress,
                kOurAddress}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimOwner, CompareSwapOutsideOwnerAddressIsRefused) {
    FakeSimDeviceHost host;
    SimDevice device(baseline_description(), host);
    const uint64_t global = kBase + global_offset_bytes(device);
    // An existing register that does not take a swap answers a type error, and so does a
    // misaligned address. An address outside the device's sections, as in the third check, answers
    // an address error.
    EXPECT_EQ(device.compare_swap64(global + kNicknameField, 0, 1).response,
              SimResponse::type_error);
    EXPECT_EQ(device.compare_swap64(global + 4, kNoOwner, kOurAddress).response,
              SimResponse::type_error); // the low half of the owner alone
    EXPECT_EQ(device.compare_swap64(kBase + 0x80000, kNoOwner, kOurAddress).response,
              SimResponse::address_error);
    EXPECT_EQ(device.compare_swap64(global + 2, kNoOwner, kOurAddress).response,
              SimResponse::type_error);
    // Checked once at the end, since a single refused swap that still wrote would leave a trace
    // here.
    EXPECT_EQ(device.owner_address(), kNoOwner);
}

TEST(SimOwner, PlainWriteCannotTakeTheOwner) {
    FakeSimDeviceHost host;
    SimDevice device(baseline_description(), host);
    // Both halves are sent, high quadlet first, in the layout the register has when read; the
    // write is still refused as a whole.
    EXPECT_EQ(write_quadlets(device, global_offset_bytes(device) + kOwner,
                             {uint32_t(kOurAddress >> 32), uint32_t(kOurAddress)}),
              SimResponse::type_error);
    EXPECT_EQ(device.owner_address(), kNoOwner);
}

struct ResetCase {
    const char* name;
    std::optional<uint64_t> keep_owner;
    uint64_t owner_after_reset;
};

class SimOwnerBusReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(SimOwnerBusReset, OwnerReturnsToItsPowerOnValue) {
    const ResetCase& c = GetParam();
    FakeSimDeviceHost host;
    SimDeviceDescription d = baseline_description();
    d.keep_owner = c.keep_owner;
    SimDevice device(d, host);
    const uint64_t owner = kBase + global_offset_bytes(device) + kOwner;
    // Expects whatever owner the device started with, so the claim succeeds in the kept case too.
    // Both cases therefore enter the reset owned by us, and the value found afterwards can only
    // come from the reset.
    device.compare_swap64(owner, d.keep_owner.value_or(kNoOwner), kOurAddress);
    ASSERT_EQ(device.owner_address(), kOurAddress);

    device.bus_reset(7, 0xFFC3);
    EXPECT_EQ(device.generation(), 7u);
    EXPECT_EQ(device.node_id(), 0xFFC3);
    EXPECT_EQ(owner_register(device), c.owner_after_reset);

    // A claim in the new generation succeeds only on a device nobody else keeps.
    const SimLockResult claim = device.compare_swap64(owner, kNoOwner, kOurAddress);
    // On a kept device the answer names the other host and the claim fails; on a free one it is
    // the no-owner value and the claim holds.
    EXPECT_EQ(claim.old_value, c.owner_after_reset);
    EXPECT_EQ(device.owner_address() == kOurAddress, !c.keep_owner.has_value());
}

INSTANTIATE_TEST_SUITE_P(KeepOrNot, SimOwnerBusReset,
                         ::testing::Values(ResetCase{"owner_cleared", {}, kNoOwner},
                                           ResetCase{"kept_owner_survives", kOtherHostAddress,
                                                     kOtherHostAddress}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimOwner, NotificationsGoToTheOwnerOnlyWhileThereIsOne) {
    FakeSimDeviceHost host;
    SimDevice device(baseline_description(), host);
    const uint64_t owner = kBase + global_offset_bytes(device) + kOwner;
    // With no owner there is no destination, so nothing goes out even after the due work has run.
    device.notify(0x00010000);
    host.run_due();
    EXPECT_TRUE(host.sent.empty());

    device.compare_swap64(owner, kNoOwner, kOurAddress);
    device.notify(0x00020000);
    host.run_due();
    ASSERT_EQ(host.sent.size(), 1u);
    // The notification goes to the very address the claim stored in the register.
    EXPECT_EQ(host.sent[0].destination, kOurAddress);
    EXPECT_EQ(host.sent[0].value, 0x00020000u);

    // Queued before the reset, sent after it: the owner is gone by then.
    device.notify(0x00040000);
    device.bus_reset(2, 0xFFC1);
    host.run_due();
    // Still the one message from before, so the destination is settled when a notification is sent
    // and not when it is queued.
    EXPECT_EQ(host.sent.size(), 1u);
}

} // namespace
} // namespace olbin::sim::test
