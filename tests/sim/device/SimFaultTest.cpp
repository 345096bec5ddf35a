// Fault injection: error responses on a register, entry or section, short blocks, requests that
// get no answer, faults that heal after a count, and a clock that never reports lock.
#include "FakeSimDeviceHost.h"
#include "SimTestSupport.h"
#include "sim/device/SimDescriptionError.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace olbin::sim::test {
namespace {

using namespace std::chrono_literals;

// Builds a rule for any kind of access unless told otherwise. The response matters for
// error_response; a no_answer rule gives SimResponse::none whatever is set here. Tests that need a
// hit count or a block length set it on the result.
SimFaultRule rule(SimFaultAction action, SimFaultTarget target, uint8_t access = kSimAccessAny,
                  SimResponse response = SimResponse::address_error) {
    SimFaultRule r;
    r.action = action;
    r.target = std::move(target);
    r.access = access;
    r.response = response;
    return r;
}

// These three helpers fill the target by position: kind, name, entry index, byte offset and
// length. Parts that a kind doesn't use are zero.
SimFaultTarget section(const char* name) {
    return {SimFaultTarget::Kind::section, name, 0, 0, 0};
}
// The index counts from zero, so entry("rx", 1) is the second receiver.
SimFaultTarget entry(const char* name, uint32_t index) {
    return {SimFaultTarget::Kind::entry, name, index, 0, 0};
}
SimFaultTarget field(const char* name) {
    return {SimFaultTarget::Kind::global_field, name, 0, 0, 0};
}

// Where the sections start, in bytes from kBase.
struct Offsets {
    uint32_t global;
    uint32_t tx;
    uint32_t rx;
};
// Asks a device of the same layout for its section table, which holds the offsets in quadlets at
// bytes 0, 8 and 16. The description must not have its faults yet: with an unreadable section
// table these reads would fail as well.
Offsets offsets_of(const SimDeviceDescription& d) {
    FakeSimDeviceHost host;
    SimDevice clean(d, host);
    return {read_quadlet(clean, 0) * 4, read_quadlet(clean, 8) * 4, read_quadlet(clean, 16) * 4};
}

// One fault, with an address it must hit and one it must miss. The addresses are functions because
// the offsets aren't known until a device has been asked, long after the parameter list is built.
struct ReadFaultCase {
    const char* name;
    SimFaultRule fault;
    // Byte offsets relative to the section the lambda picks; hit must fail, miss must pass.
    uint32_t (*hit)(const Offsets&);
    uint32_t (*miss)(const Offsets&);
    SimResponse response;
};

class SimReadFaults : public ::testing::TestWithParam<ReadFaultCase> {};

TEST_P(SimReadFaults, OnlyTheTargetAnswersTheError) {
    const ReadFaultCase& c = GetParam();
    SimDeviceDescription d = baseline_description();
    // Has to come before the faults are set in the next line.
    const Offsets at = offsets_of(d);
    d.faults.rules = {c.fault};
    FakeSimDeviceHost host;
    SimDevice device(d, host);
    EXPECT_EQ(device.read(kBase + c.hit(at), 4).response, c.response);
    EXPECT_EQ(device.read(kBase + c.miss(at), 4).response, SimResponse::complete);
}

// Misses are chosen close to the target where that tells more: the byte range covers 0x40 to 0x47,
// so 0x44 fails and 0x48 passes. Byte 36 is the last quadlet of the section table, just before the
// global section. The receiver case reads 8 bytes into the second entry, at 8 + 326 * 4 + 8 = 1320
// from the section start, and passes on the first. In the last case both reads must succeed, as
// its rule is for writes.
INSTANTIATE_TEST_SUITE_P(
    Targets, SimReadFaults,
    ::testing::Values(
        ReadFaultCase{"unreadable_tx_section", rule(SimFaultAction::error_response, section("tx")),
                      [](const Offsets& o) { return o.tx; }, [](const Offsets& o) { return o.rx; },
                      SimResponse::address_error},
        ReadFaultCase{"unreadable_section_table",
                      rule(SimFaultAction::error_response, section("section_table")),
                      [](const Offsets&) { return 36u; }, [](const Offsets& o) { return o.global; },
                      SimResponse::address_error},
        ReadFaultCase{"second_receiver_entry",
                      rule(SimFaultAction::error_response, entry("rx", 1), kSimAccessRead,
                           SimResponse::type_error),
                      [](const Offsets& o) { return o.rx + 8 + 326 * 4 + 8; },
                      [](const Offsets& o) { return o.rx + 8; }, SimResponse::type_error},
        ReadFaultCase{"lock_status_register",
                      rule(SimFaultAction::error_response, field("lock_status"), kSimAccessRead,
                           SimResponse::data_error),
                      [](const Offsets& o) { return o.global + kLockStatusField; },
                      [](const Offsets& o) { return o.global + kMeasuredRateField; },
                      SimResponse::data_error},
        ReadFaultCase{"byte_range",
                      rule(SimFaultAction::error_response,
                           {SimFaultTarget::Kind::byte_range, "", 0, 0x40, 8}, kSimAccessRead,
                           SimResponse::conflict_error),
                      [](const Offsets&) { return 0x44u; }, [](const Offsets&) { return 0x48u; },
                      SimResponse::conflict_error},
        ReadFaultCase{"no_answer_on_global", rule(SimFaultAction::no_answer, section("global")),
                      [](const Offsets& o) { return o.global + 0x60; },
                      [](const Offsets& o) { return o.tx; }, SimResponse::none},
        ReadFaultCase{"write_fault_does_not_hit_reads",
                      rule(SimFaultAction::error_response, section("global"), kSimAccessWrite),
                      [](const Offsets& o) { return o.tx; },
                      [](const Offsets& o) { return o.global; }, SimResponse::complete}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimFaults, ShortBlockReturnsTheFirstBytesOnly) {
    SimDeviceDescription d = baseline_description();
    SimFaultRule short_block = rule(SimFaultAction::short_block, section("global"), kSimAccessRead);
    // Kept below the 380 bytes requested, so the block is really cut.
    short_block.returned_bytes = 64;
    d.faults.rules = {short_block};
    FakeSimDeviceHost host;
    SimDevice device(d, host);
    const SimReadResult result = device.read(kBase + 40, 380);
    // The response still says complete. A host can notice the cut by the length alone.
    EXPECT_EQ(result.response, SimResponse::complete);
    ASSERT_EQ(result.data.size(), 64u);
    EXPECT_EQ(decode_be(result.data)[0], 0xFFFF0000u); // the owner's high quadlet, as usual
}

TEST(SimFaults, ClockSettingWriteErrorLeavesTheClockAlone) {
    SimDeviceDescription d = baseline_description();
    d.faults.rules = {rule(SimFaultAction::error_response, field("clock_setting"), kSimAccessWrite,
                           SimResponse::data_error)};
    FakeSimDeviceHost host;
    SimDevice device(d, host);
    const uint32_t g = read_quadlet(device, 0) * 4;
    // With an owner set, the empty list of notifications below means that nothing happened, not
    // that there was nobody to tell.
    device.compare_swap64(kBase + g, kNoOwner, kOurAddress);
    EXPECT_EQ(write_quadlets(device, g + kClockSettingField, {clock_setting_of(1, 12)}),
              SimResponse::data_error);
    // Time for a delayed clock change to show itself, had the refused write started one.
    host.run_for(1s);
    EXPECT_EQ(device.clock_setting(), clock_setting_of(2, 12));
    EXPECT_TRUE(host.sent.empty());
    // The register still reads, and its neighbours still write.
    EXPECT_EQ(read_quadlet(device, g + kClockSettingField), clock_setting_of(2, 12));
    // The rule covers one register, not the section around it.
    EXPECT_EQ(write_quadlets(device, g + kStreamEnableField, {1}), SimResponse::complete);
}

TEST(SimFaults, NoAnswerToAWriteOrLockChangesNothing) {
    SimDeviceDescription d = baseline_description();
    // A target left empty isn't tied to a place: it hits the nickname and the owner register
    // alike. Access values combine as bits, and reads are left out, so the section table can still
    // be read below.
    d.faults.rules = {rule(SimFaultAction::no_answer, {}, kSimAccessWrite | kSimAccessLock)};
    FakeSimDeviceHost host;
    SimDevice device(d, host);
    const uint32_t g = read_quadlet(device, 0) * 4;
    EXPECT_EQ(write_quadlets(device, g + kNicknameField, {0x41414141}), SimResponse::none);
    // The baseline's name. A request without an answer must not be carried out in silence.
    EXPECT_EQ(device.nickname(), "Studio");
    EXPECT_EQ(device.compare_swap64(kBase + g, kNoOwner, kOurAddress).response, SimResponse::none);
    EXPECT_EQ(device.owner_address(), kNoOwner);
}

TEST(SimFaults, OwnerLockCanAnswerConflict) {
    SimDeviceDescription d = baseline_description();
    d.faults.rules = {rule(SimFaultAction::error_response, field("owner_address"), kSimAccessLock,
                           SimResponse::conflict_error)};
    FakeSimDeviceHost host;
    SimDevice device(d, host);
    const uint32_t g = read_quadlet(device, 0) * 4;
    // The expected value is right and the swap would succeed; the conflict comes from the rule,
    // and the register keeps no owner.
    EXPECT_EQ(device.compare_swap64(kBase + g, kNoOwner, kOurAddress).response,
              SimResponse::conflict_error);
    EXPECT_EQ(device.owner_address(), kNoOwner);
}

TEST(SimFaults, CountedFaultHealsAfterItsHits) {
    SimDeviceDescription d = baseline_description();
    SimFaultRule twice = rule(SimFaultAction::error_response, section("tx"));
    // The rule is used up after two hits and the section then reads normally.
    twice.count = 2;
    d.faults.rules = {twice};
    FakeSimDeviceHost host;
    SimDevice device(d, host);
    const uint32_t tx = read_quadlet(device, 8) * 4;
    EXPECT_EQ(device.read(kBase + tx, 4).response, SimResponse::address_error);
    EXPECT_EQ(device.read(kBase + 0, 4).response, SimResponse::complete); // a miss uses no hit
    EXPECT_EQ(device.read(kBase + tx, 4).response, SimResponse::address_error);
    EXPECT_EQ(device.read(kBase + tx, 4).response, SimResponse::complete);
}

TEST(SimFaults, FirstMatchingRuleDecides) {
    SimDeviceDescription d = baseline_description();
    // Both rules match a read of the lock status, so their order decides. Swapped, the first two
    // reads would give a type error.
    d.faults.rules = {rule(SimFaultAction::no_answer, field("lock_status"), kSimAccessRead),
                      rule(SimFaultAction::error_response, section("global"), kSimAccessRead,
                           SimResponse::type_error)};
    FakeSimDeviceHost host;
    SimDevice device(d, host);
    const uint32_t g = read_quadlet(device, 0) * 4;
    EXPECT_EQ(device.read(kBase + g + kLockStatusField, 4).response, SimResponse::none);
    // A block of 380 bytes from the start of the section includes the lock status, and touching
    // the target is enough for a match.
    EXPECT_EQ(device.read(kBase + g, 380).response, SimResponse::none);
    EXPECT_EQ(device.read(kBase + g + kNicknameField, 4).response, SimResponse::type_error);
}

TEST(SimFaults, LockNeverReportedUntilTheFaultHeals) {
    SimDeviceDescription d = baseline_description();
    d.faults.lock_never_reported = true;
    FakeSimDeviceHost host;
    SimDevice device(d, host);
    const uint32_t g = read_quadlet(device, 0) * 4;
    device.compare_swap64(kBase + g, kNoOwner, kOurAddress);
    EXPECT_FALSE(device.locked());
    write_quadlets(device, g + kClockSettingField, {clock_setting_of(1, 12)});
    // Far longer than the lock takes once the fault is gone, so a late report would be seen.
    host.run_for(5s);
    EXPECT_EQ(read_quadlet(device, g + kLockStatusField), 0u);
    // The new clock setting is accepted and announced; it is just the lock that is held back.
    EXPECT_EQ(host.sent_values(), (std::vector<uint32_t>{kNotifyClockSelected}));

    // Replaces the whole set with an empty one. The device then reports the lock by itself,
    // without another clock write.
    device.set_faults({});
    host.run_for(50ms);
    EXPECT_EQ(read_quadlet(device, g + kLockStatusField), 1u);
    EXPECT_EQ(host.sent_values(), (std::vector<uint32_t>{kNotifyClockSelected, kNotifyLock}));
}

TEST(SimFaults, TargetsTheDeviceLacksAreRefusedAndTheOldFaultsStay) {
    SimDeviceDescription d = baseline_description();
    // In quadlets, so the global section ends after 100 bytes and registers beyond that don't
    // exist on this device.
    d.global_size = 25;
    d.faults.rules = {rule(SimFaultAction::error_response, section("tx"))};
    FakeSimDeviceHost host;
    SimDevice device(d, host);
    // Each target is well formed but has nothing to point at: the baseline has no EAP area, and
    // its one transmitter is entry 0.
    const std::vector<SimFaultTarget> bad = {
        field("clock_sync_caps"), // past the end of a 25-quadlet global section
        field("no_such_register"),
        section("eap"),
        entry("tx", 1),
    };
    for (const SimFaultTarget& target : bad) {
        SimDeviceFaults faults;
        faults.rules = {rule(SimFaultAction::no_answer, target)};
        EXPECT_THROW(device.set_faults(faults), SimDescriptionError) << target.name;
    }
    const uint32_t tx = read_quadlet(device, 8) * 4;
    // The fault from the description is still at work, so a refused set must be checked before
    // anything is replaced.
    EXPECT_EQ(device.read(kBase + tx, 4).response, SimResponse::address_error);
}

} // namespace
} // namespace olbin::sim::test
