// The per-unit register operations: reads split into blocks of at most 512 bytes, one write per
// request, a time-out of 1 s per command, refusal while suspended, and the quadlet swap that
// makes text read in its own order.
#include "kext/OlbinFirewireAudio.h"
#include "platform/kernel/IOMessage.h"
#include "tests/kext/driver/DriverWorld.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace olbin::driver_test {
namespace {

using firewire::FireWireTransactionKind;
using firewire::FireWireTransferRecord;

// SetUp plugs in one device and keeps its unit and the byte offsets of two register sections; the
// tests then call the unit's operations on the work loop and judge them by the return value, the
// time taken, the bus log or the device's contents. Faults are set only after the world has
// settled, so they meet the tested operation and not the population. The unit takes an address in
// two parts, 0xFFFF and 0xE0000000 plus the offset, while bus records and fault rules use the
// joined form, kSpace plus the offset.
constexpr uint64_t kSpace = 0xFFFF'E000'0000ull;

class RegisterIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        node = &world.add_device(Describe(1, 1));
        ASSERT_TRUE(world.settle());
        unit = world.manager()->Slot(0).unit;
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can use
        // the pointer without checking it.
        ASSERT_NE(unit, nullptr);
        // The section table counts quadlets; times 4 gives the byte offsets that the register
        // operations expect.
        txBase = world.manager()->Slot(0).section_table[vorl_regs::kTxOffset] * 4;
        globalBase = world.manager()->Slot(0).section_table[vorl_regs::kGlobalOffset] * 4;
    }

    // `first` is the log size noted before the operation, so the result holds only what that
    // operation put on the bus.
    std::vector<FireWireTransferRecord> RecordsSince(size_t first) {
        std::vector<FireWireTransferRecord> all = world.bus().transfer_log().records();
        return std::vector<FireWireTransferRecord>(all.begin() + static_cast<long>(first),
                                                   all.end());
    }

    void SetFault(firewire::FireWireFaultRule rule) {
        firewire::FireWireFaultOptions faults;
        faults.rules.push_back(rule);
        world.bus().set_faults(faults);
    }

    DriverWorld world;
    // Both pointers are borrowed from objects that belong to the world and are never freed here.
    SimNode* node = nullptr;
    OlbinFirewireAudio* unit = nullptr;
    uint32_t txBase = 0;
    uint32_t globalBase = 0;
};

struct SplitCase {
    uint32_t size;
    std::vector<uint32_t> blocks;
};

class ReadSplitTest : public RegisterIoTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ReadSplitTest, ReadsInBlocksOfAtMost512Bytes) {
    const SplitCase& c = GetParam();
    // One quadlet more than needed, so that a read of 0 bytes still has a valid buffer; 516 bytes
    // give 130 quadlets.
    std::vector<uint32_t> data(c.size / 4 + 1);
    const size_t before = world.bus().transfer_log().size();
    bool ok = false;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire&) {
        ok = unit->AsyncRead(c.size, data.data(), 0xFFFF, 0xE0000000 + txBase);
    }));
    ASSERT_TRUE(ok);

    std::vector<uint32_t> lengths;
    for (const FireWireTransferRecord& r : RecordsSince(before)) {
        lengths.push_back(r.length);
        // The length has just been added, so size minus one is this block's index: the second
        // block must start 512 bytes after the first.
        EXPECT_EQ(r.address, kSpace + txBase + 512 * (lengths.size() - 1));
    }
    EXPECT_EQ(lengths, c.blocks);
}

// A read of 0 bytes succeeds without any transaction. An exact multiple of 512 has no short tail,
// while 516 leaves a last block of 4.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadSplitTest,
                         ::testing::Values(SplitCase{0, {}}, SplitCase{4, {4}},
                                           SplitCase{512, {512}}, SplitCase{516, {512, 4}},
                                           SplitCase{1024, {512, 512}}));

TEST_F(RegisterIoTest, ShortSecondBlockFailsTheWholeRead) {
    firewire::FireWireFaultRule rule;
    rule.action = firewire::FireWireFaultAction::short_block;
    rule.address_first = kSpace + txBase + 512;
    rule.address_last = kSpace + txBase + 1023;
    // The second request asks for 512 bytes and gets 256. The first block arrives whole, yet the
    // read must not report partial success.
    rule.returned_bytes = 256;
    SetFault(rule);
    std::vector<uint32_t> data(256);
    // Starts as true, so the check passes only if the call really returned false.
    bool ok = true;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire&) {
        ok = unit->AsyncRead(1024, data.data(), 0xFFFF, 0xE0000000 + txBase);
    }));
    EXPECT_FALSE(ok);
}

struct FailureCase {
    const char* name;
    firewire::FireWireFaultAction action;
    Nanos expected_duration_min;
    Nanos expected_duration_max;
};

class CommandFailureTest : public RegisterIoTest,
                           public ::testing::WithParamInterface<FailureCase> {};

// Each operation is timed separately, so one that waits too long cannot hide behind a quick one.
TEST_P(CommandFailureTest, ReadWriteAndLockFailWithinTheirTimeOut) {
    const FailureCase& c = GetParam();
    firewire::FireWireFaultRule rule;
    rule.action = c.action;
    SetFault(rule);
    uint32_t value = 0;
    const uint32_t address = 0xE0000000 + globalBase + vorl_regs::kClockSettingOffset;
    struct Outcome {
        bool ok;
        Nanos took;
    };
    std::vector<Outcome> outcomes;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire&) {
        auto timed = [&](auto op) {
            const Nanos start = world.now();
            const bool ok = op();
            outcomes.push_back({ok, world.now() - start});
        };
        timed([&] { return unit->AsyncRead(4, &value, 0xFFFF, address); });
        timed([&] { return unit->AsyncWrite(4, &value, 0xFFFF, address); });
        // The lock goes to the start of the global section, where the owner register lies.
        timed([&] { return unit->AsyncCompareSwap(1, 2, 0xFFFF, 0xE0000000 + globalBase); });
    }));
    ASSERT_EQ(outcomes.size(), 3u);
    for (const Outcome& o : outcomes) {
        EXPECT_FALSE(o.ok);
        EXPECT_GE(o.took, c.expected_duration_min);
        EXPECT_LE(o.took, c.expected_duration_max);
    }
}

// With no answer the command ends at its time-out, with 1 ms of slack. An error response ends it
// within 1 ms, so a refusal is not held until the time-out.
INSTANTIATE_TEST_SUITE_P(
    Faults, CommandFailureTest,
    ::testing::Values(
        FailureCase{"noAnswer", firewire::FireWireFaultAction::no_answer, 1s, 1s + 1ms},
        FailureCase{"errorResponse", firewire::FireWireFaultAction::error_response, Nanos(0), 1ms}),
    [](const auto& info) { return info.param.name; });

TEST_F(RegisterIoTest, TextTravelsAsSwappedQuadlets) {
    // The device keeps its nickname as big-endian quadlets; the driver's swapped image reads as
    // the text itself.
    EXPECT_STREQ(world.manager()->Slot(0).global.nickname, "device 1");
    // Eight characters and the terminator; only the eight are sent, which makes two whole
    // quadlets.
    char name[9] = "WXYZabcd";
    bool ok = false;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire&) {
        ok = unit->AsyncWrite(8, name, 0xFFFF, 0xE0000000 + globalBase + 0x0C);
    }));
    ASSERT_TRUE(ok);
    EXPECT_EQ(world.bus().transfer_log().records().back().kind,
              FireWireTransactionKind::write_block);
    // Writing and reading back would also succeed with no swap in either direction, so the text is
    // checked on the device's side too.
    EXPECT_EQ(node->device().nickname().substr(0, 8), "WXYZabcd");

    // Zeroed so that the ninth byte, which the read does not fill, ends the string.
    char back[9] = {};
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire&) {
        ok = unit->AsyncRead(8, back, 0xFFFF, 0xE0000000 + globalBase + 0x0C);
    }));
    ASSERT_TRUE(ok);
    EXPECT_STREQ(back, "WXYZabcd");
}

TEST_F(RegisterIoTest, ReadWhileSuspendedFailsWithoutBusTraffic) {
    ASSERT_TRUE(
        world.on_thread([&] { unit->message(kIOMessageServiceIsSuspended, nullptr, nullptr); }));
    const size_t before = world.bus().transfer_log().size();
    bool ok = true;
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire&) {
        uint32_t value = 0;
        ok = unit->AsyncRead(4, &value, 0xFFFF, 0xE0000000);
    }));
    EXPECT_FALSE(ok);
    // An unchanged log shows that the read was refused before any request went out, not failed by
    // the bus.
    EXPECT_EQ(world.bus().transfer_log().size(), before);
    EXPECT_EQ(world.manager()->slot_suspended[0], 1);
}

} // namespace
} // namespace olbin::driver_test
