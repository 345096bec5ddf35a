// The nickname and disabled-device tables: names are bounded by their fields whatever the
// table holds, and a caller's buffer is never written past its length.
#include "tests/kext/driver/DriverWorld.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace olbin::driver_test {
namespace {

using pelm::vorl::ioctl::NICKNAME_TABLE_ENTRY;

// Calls the table methods on the manager of a fresh world, with no device plugged in, so each test
// starts from empty tables. Names are added or written straight into an entry, then looked up into
// buffers filled with a marker character that reveals a write too many. Later tests cover
// replacement, a full table and the table of disabled devices.
class TablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(world.manager(), nullptr);
        bus = world.manager();
    }
    DriverWorld world;
    OlbinFirewire* bus = nullptr;
};

struct FindCase {
    const char* name;
    uint32_t length;
    const char* expected; // null: nothing written
};

// TablesTest is a plain fixture, so the parameter support is added here as a second base.
class FindNicknameTest : public TablesTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindNicknameTest, CopiesAtMostLengthMinusOneAndTerminates) {
    const FindCase& c = GetParam();
    bus->AddToNicknameTable(0x1234, "Studio A");
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));

    // Passes the middle of the buffer, leaving four marker bytes in front. The largest length used
    // is 12, which ends exactly at the 16 bytes.
    EXPECT_TRUE(bus->FindNickname(0x1234, buffer + 4, c.length));

    EXPECT_EQ(std::string(buffer, 4), "####") << "nothing before the buffer";
    if (c.expected == nullptr) {
        EXPECT_EQ(buffer[4], '#');
    } else {
        EXPECT_STREQ(buffer + 4, c.expected);
    }
}

// The length includes the terminator: 5 leaves room for "Stud", and 9 is just enough for the eight
// characters of "Studio A". With 0 the name is still reported as found, but nothing is written.
INSTANTIATE_TEST_SUITE_P(Lengths, FindNicknameTest,
                         ::testing::Values(FindCase{"zero", 0, nullptr}, FindCase{"one", 1, ""},
                                           FindCase{"five", 5, "Stud"},
                                           FindCase{"exact", 9, "Studio A"},
                                           FindCase{"larger", 12, "Studio A"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TablesTest, FindNicknameOfUnknownGuidFindsNothing) {
    char buffer[8] = "keep";
    EXPECT_FALSE(bus->FindNickname(0x99, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "keep");
}

// The entry is filled directly, without a terminator. The copy must stop at 63 characters and end
// at index 63, leaving index 64 untouched although the buffer has room for more.
TEST_F(TablesTest, UnterminatedTableEntryIsCutInsideItsField) {
    NICKNAME_TABLE_ENTRY& entry = bus->nickname_table.entries[3];
    entry.guid64 = 0x77;
    std::memset(entry.nickname, 'x', sizeof(entry.nickname));
    char buffer[128];
    std::memset(buffer, '#', sizeof(buffer));

    ASSERT_TRUE(bus->FindNickname(0x77, buffer, sizeof(buffer)));

    EXPECT_EQ(std::strlen(buffer), 63u);
    EXPECT_EQ(buffer[64], '#');
}

// A GUID of 0 marks a free entry, so entry 2 staying 0 proves that the renaming did not take a new
// one.
TEST_F(TablesTest, AddReplacesTheGuidsEntryElseTakesTheFirstFree) {
    bus->AddToNicknameTable(0x10, "first");
    bus->AddToNicknameTable(0x20, "second");
    bus->AddToNicknameTable(0x10, "renamed");

    const auto& table = bus->NicknameTable();
    EXPECT_EQ(table.entries[0].guid64, 0x10u);
    EXPECT_STREQ(table.entries[0].nickname, "renamed");
    EXPECT_EQ(table.entries[1].guid64, 0x20u);
    EXPECT_EQ(table.entries[2].guid64, 0u);
}

TEST_F(TablesTest, AddCutsLongAndUnterminatedNamesTo63Characters) {
    char name[64];
    std::memset(name, 'n', sizeof(name)); // no terminator anywhere in the field
    bus->AddToNicknameTable(0x30, name);

    const NICKNAME_TABLE_ENTRY& entry = bus->NicknameTable().entries[0];
    EXPECT_EQ(std::strlen(entry.nickname), 63u);
    EXPECT_EQ(entry.nickname[63], '\0');
}

// The table holds 32 entries. Once they are used, another GUID is dropped instead of replacing a
// name, and the last entry can still be found.
TEST_F(TablesTest, FullTableKeepsItsNamesAndNullNameDoesNothing) {
    for (uint64_t g = 1; g <= 32; ++g) {
        bus->AddToNicknameTable(g, ("name " + std::to_string(g)).c_str());
    }
    bus->AddToNicknameTable(0x99, "dropped");
    bus->AddToNicknameTable(0x98, nullptr);

    char buffer[64];
    EXPECT_FALSE(bus->FindNickname(0x99, buffer, sizeof(buffer)));
    EXPECT_FALSE(bus->FindNickname(0x98, buffer, sizeof(buffer)));
    ASSERT_TRUE(bus->FindNickname(32, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "name 32");
}

TEST_F(TablesTest, DisableTableLooksAtEveryEntry) {
    VORL_DEVICE_STRUCT slot{};
    slot.guid64 = 0xABCD;
    EXPECT_FALSE(bus->IsDeviceInDisableTable(&slot));
    // Index 31 is the last entry, so a search that ends one short would miss it.
    bus->DisabledDevices().guid64[31] = 0xABCD;
    EXPECT_TRUE(bus->IsDeviceInDisableTable(&slot));
    EXPECT_FALSE(bus->IsDeviceInDisableTable(nullptr));
}

} // namespace
} // namespace olbin::driver_test
