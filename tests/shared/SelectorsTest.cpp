/*
 * Checks the selector lookup and the size rules built on it against a table written by hand. Each
 * table row drives two tests: one compares the looked-up entry field by field, the other probes
 * the structure sizes around the published ones. Separate cases cover the number of scalar outputs
 * and selectors past the end of the table. A change to a record's size or to a selector therefore
 * has to be made in the table here as well.
 */
#include "shared/selectors.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace pelm::vorl::ioctl {
namespace {

// The byte counts the interface publishes, written out independently of the record definitions:
// a record that grows or shrinks breaks the table here, not in the field.
struct PublishedSizes {
    uint32_t selector;
    const char* name;
    uint32_t in;
    // When set, the size is a minimum and longer structures are accepted; when clear, it is the
    // only size accepted. out_variable does the same for the output.
    bool in_variable;
    uint32_t out;
    bool out_variable;
};

// Only two rows have a variable size: selector 19 in both directions, selector 20 in its input
// alone.
constexpr PublishedSizes kPublished[] = {
    {0, "kIoctlVersionGet", 0, false, 0, false},
    {1, "kIoctlVendorVersionStrGet", 0, false, 128, false},
    {2, "kIoctlBusNotificationsSet", 64, false, 0, false},
    {3, "kIoctlBusConfigGet", 0, false, 3816, false},
    {4, "kIoctlClockSet", 4, false, 0, false},
    {5, "kIoctlSyncSet", 4, false, 0, false},
    {6, "kIoctlMasterSet", 8, false, 0, false},
    {7, "kIoctlOpModeGet", 0, false, 4, false},
    {8, "kIoctlOpModeSet", 4, false, 0, false},
    {9, "kIoctlNicknameTableGet", 0, false, 2304, false},
    {10, "kIoctlDisabledDevicesTableGet", 0, false, 256, false},
    {11, "kIoctlBusErrorGet", 0, false, 32, false},
    {12, "kIoctlBusErrorClear", 0, false, 0, false},
    {13, "kIoctlBusControllerIdGet", 4, false, 8, false},
    {14, "kIoctlReportedLatencyAdd", 8, false, 0, false},
    {15, "kIoctlDeviceClockGet", 4, false, 24, false},
    {16, "kIoctlDeviceNicknameSet", 512, false, 512, false},
    {17, "kIoctlNotificationQuadletsGet", 0, false, 20, false},
    {18, "kIoctlDeviceStateSet", 8, false, 0, false},
    {19, "kIoctlAsyncRead", 20, true, 20, true},
    {20, "kIoctlAsyncWrite", 20, true, 0, false},
    {21, "kIoctlMIDIInfoGet", 0, false, 488, false},
    {22, "kIoctlMIDIDataReceivedEventSet", 24, false, 0, false},
    {23, "kIoctlDriverSettingsFlagGetAndClear", 0, false, 4, false},
    {24, "kIoctlDriverSettingsGet", 0, false, 2584, false},
    {25, "kIoctlDriverSettingsRestore", 2584, false, 0, false},
};
// A selector added without a row, or a row without a selector, stops the build. This compares the
// count only; the tests below check what each row says.
static_assert(std::size(kPublished) == kIoctlMethodCount);

class SelectorTable : public testing::TestWithParam<PublishedSizes> {};

TEST_P(SelectorTable, EntryMatchesPublishedSizes) {
    const PublishedSizes& p = GetParam();
    const SelectorInfo* info = selector_info(p.selector);
    // ASSERT rather than EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->selector, p.selector);
    EXPECT_EQ(std::string(info->name), p.name);
    EXPECT_EQ(info->struct_in_size, p.in);
    EXPECT_EQ(info->struct_in_variable, p.in_variable);
    EXPECT_EQ(info->struct_out_size, p.out);
    EXPECT_EQ(info->struct_out_variable, p.out_variable);
}

// Selector 4, with 4 bytes in and none out, accepts (4, 0) and refuses (3, 0), (8, 0) and (4, 4).
// Selector 19, variable both ways from 20 bytes, accepts (20, 20), (24, 20) and (20, 24) but
// refuses (19, 20) and (20, 19).
TEST_P(SelectorTable, AcceptsExactlyThePublishedSizes) {
    const PublishedSizes& p = GetParam();
    const SelectorInfo& info = *selector_info(p.selector);
    EXPECT_TRUE(structure_sizes_accepted(info, p.in, p.out));
    // With a size of 0 there is nothing shorter to try: the unsigned subtraction would wrap to
    // 0xFFFFFFFF and test a huge size instead.
    if (p.in != 0) {
        EXPECT_FALSE(structure_sizes_accepted(info, p.in - 1, p.out));
    }
    if (p.out != 0) {
        EXPECT_FALSE(structure_sizes_accepted(info, p.in, p.out - 1));
    }
    EXPECT_EQ(structure_sizes_accepted(info, p.in + 4, p.out), p.in_variable);
    EXPECT_EQ(structure_sizes_accepted(info, p.in, p.out + 4), p.out_variable);
}

INSTANTIATE_TEST_SUITE_P(AllSelectors, SelectorTable, testing::ValuesIn(kPublished),
                         [](const testing::TestParamInfo<PublishedSizes>& info) {
                             // Names each case after its selector, so a failure shows
                             // kIoctlClockSet rather than an index. GoogleTest needs these names
                             // to be unique and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(SelectorTable, SelectorBeyondTheTableHasNoEntry) {
    // Valid selectors run from 0 to kIoctlMethodCount - 1, so the count itself is the first one
    // without an entry.
    EXPECT_EQ(selector_info(kIoctlMethodCount), nullptr);
    EXPECT_EQ(selector_info(UINT32_MAX), nullptr);
}

struct ScalarCase {
    uint32_t selector;
    uint32_t count;
    bool accepted;
};

class ScalarOutputs : public testing::TestWithParam<ScalarCase> {};

// The version query must be asked for one or two scalars, so 0 and 3 are refused. The other
// selectors tried here accept a count of 0 and refuse 1, even kIoctlAsyncRead with its variable
// structure output.
TEST_P(ScalarOutputs, OnlyVersionQueryAnswersOneOrTwoScalars) {
    const ScalarCase& c = GetParam();
    EXPECT_EQ(scalar_output_count_accepted(*selector_info(c.selector), c.count), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Counts, ScalarOutputs,
                         testing::Values(ScalarCase{kIoctlVersionGet, 0, false},
                                         ScalarCase{kIoctlVersionGet, 1, true},
                                         ScalarCase{kIoctlVersionGet, 2, true},
                                         ScalarCase{kIoctlVersionGet, 3, false},
                                         ScalarCase{kIoctlBusConfigGet, 0, true},
                                         ScalarCase{kIoctlBusConfigGet, 1, false},
                                         ScalarCase{kIoctlAsyncRead, 1, false}));

} // namespace
} // namespace pelm::vorl::ioctl
