/*
 * Checks the texts shown for device states and operating modes. The two lookups treat an unknown
 * value differently: a state falls back to an error text, while a mode gives a null pointer.
 */
#include "shared/vorl_enum_texts.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace pelm::vorl {
namespace {

struct StateCase {
    uint32_t state;
    const char* text;
};

class DeviceStateText : public testing::TestWithParam<StateCase> {};

// EXPECT_STREQ compares the characters, so states may share a text, as the owned and locked ones
// do. The fallback is the same text as DEVICE_STATE_ERROR's, so the text alone does not tell an
// unknown value from that state.
TEST_P(DeviceStateText, EveryValueHasAText) {
    EXPECT_STREQ(device_state_text(GetParam().state), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    States, DeviceStateText,
    testing::Values(StateCase{DEVICE_STATE_NORMAL, "normal"},
                    StateCase{DEVICE_STATE_NO_BUS_RESOURCES, "could not allocate bus resources"},
                    StateCase{DEVICE_STATE_OWNED_ELSEWHERE, "locked by another host computer"},
                    StateCase{DEVICE_STATE_LOCKED_ELSEWHERE, "locked by another host computer"},
                    StateCase{DEVICE_STATE_DISABLED, "disabled"},
                    StateCase{DEVICE_STATE_ERROR, "Unknown error."},
                    StateCase{DEVICE_STATE_REMOVED, "removed"},
                    // Values the driver never sends still read as an error, never as nothing.
                    StateCase{0, "Unknown error."}, StateCase{4, "Unknown error."},
                    StateCase{9, "Unknown error."}, StateCase{0xFFFFFFFF, "Unknown error."}));

TEST(OpModeLabel, NamesTheFourModesAndNothingBeyond) {
    EXPECT_STREQ(op_mode_label(OP_MODE_LOWEST_LATENCY), "Lowest Latency");
    EXPECT_STREQ(op_mode_label(OP_MODE_NORMAL), "Normal Mode");
    EXPECT_STREQ(op_mode_label(OP_MODE_SAFE_1), "Safe Mode Level 1");
    EXPECT_STREQ(op_mode_label(OP_MODE_SAFE_2), "Safe Mode Level 2");
    // Callers must check for null before using the label as a string. The count is the nearest
    // value refused and 0xFFFFFFFF the farthest.
    EXPECT_EQ(op_mode_label(kOpModeCount), nullptr);
    EXPECT_EQ(op_mode_label(0xFFFFFFFF), nullptr);
}

} // namespace
} // namespace pelm::vorl
