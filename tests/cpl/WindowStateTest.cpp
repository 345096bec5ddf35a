// The stored main window state keeps the position only; the size is always 700 x 640.
#include "app/WindowState.h"

#include <gtest/gtest.h>

namespace
{
struct StateCase
{
    const char* state;
    const char* stored;
};

class WindowStateTest : public ::testing::TestWithParam<StateCase>
{
};

TEST_P(WindowStateTest, StoredTextKeepsThePositionAndFixesTheSize)
{
    EXPECT_EQ(storedWindowState(GetParam().state), GetParam().stored);
}

const StateCase stateCases[] = {
    {"120 80 900 700", "120 80 700 640"},
    {"fs 10 20 900 700", "fs 10 20 700 640"},
    {"40 60 700 640", "40 60 700 640"},
    // JUCE on Linux adds the window manager's frame after the size.
    {"120 80 900 700 frame 24 2 2 2", "120 80 700 640"},
    {"fs 10 20 900 700 frame 24 2 2 2", "fs 10 20 700 640"},
};

INSTANTIATE_TEST_SUITE_P(Table, WindowStateTest, ::testing::ValuesIn(stateCases));
} // namespace
