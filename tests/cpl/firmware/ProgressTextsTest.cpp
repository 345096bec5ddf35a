// The firmware progress thread's status line, bar value and failure alerts, and the texts the
// device pages derive from a device's values.
#include "device/DeviceGeneralComponent.h"
#include "device/DeviceRowComponent.h"
#include "firmware/DeviceFirmwareComponent.h"
#include "firmware/FWProgressBackgroundThread.h"

#include <gtest/gtest.h>

namespace olbin::cpl::test {
namespace {

using namespace pelm::vorl;

// Checks static text helpers with fixed inputs, so no device, thread or window is set up. The
// first tests pass an operation, a percentage or an exception to FWProgressBackgroundThread and
// compare what a user would read. The later ones pass a typed nickname, a state number or a filled
// FlashSector to the page, row and firmware components. The nickname cases are table-driven: each
// row of nicknameCases becomes one run of NicknameCutTest. Whole strings are mostly compared, so a
// changed word, blank or line break in a text fails here.
TEST(ProgressStatus, CutAtFortyForSectorsAndThreeHundredForFiles) {
    const juce::String thirty = juce::String::repeatedString("s", 30);
    const auto remove = FWProgressBackgroundThread::statusFor(FL_OP_IMAGE_DELETE, {}, thirty);
    // "Deleting sector " takes 16 of the 40 characters, so 24 of the 30 letters remain and the
    // closing dots are cut off with the rest.
    EXPECT_EQ(remove, ("Deleting sector " + thirty).substring(0, 40));
    EXPECT_EQ(remove.length(), 40);
    EXPECT_EQ(FWProgressBackgroundThread::statusFor(FL_OP_IMAGE_CREATE, {}, "vorl"), "Creating sector vorl ...");
    // The path has 401 characters, so the 300 limit is passed whatever words stand before it.
    const juce::String path = "/" + juce::String::repeatedString("d", 400);
    EXPECT_EQ(FWProgressBackgroundThread::statusFor(FL_OP_UPLOAD, path, {}).length(), 300);
    EXPECT_EQ(FWProgressBackgroundThread::statusFor(FL_OP_UPLOAD, "/a.bin", {}), "Uploading file /a.bin ...");
    EXPECT_EQ(FWProgressBackgroundThread::statusFor(FL_OP_MEMORY_READ, path, {}).length(), 300);
    EXPECT_EQ(FWProgressBackgroundThread::statusFor(FL_OP_MEMORY_READ, "/f.bin", {}),
              "Downloading entire flash to file /f.bin ...");
    // An operation without its own text gives just the dots, even though a path and a sector name
    // are passed in.
    EXPECT_EQ(FWProgressBackgroundThread::statusFor(FL_OP_TEST, "/f.bin", "x"), "...");
}

TEST(ProgressStatus, BarValueIsAHundredth) {
    EXPECT_DOUBLE_EQ(FWProgressBackgroundThread::barValue(50), 0.5);
    EXPECT_DOUBLE_EQ(FWProgressBackgroundThread::barValue(0), 0.0);
    EXPECT_DOUBLE_EQ(FWProgressBackgroundThread::barValue(100), 1.0);
}

TEST(ProgressFailure, EachKindOfFailureHasItsText) {
    // The three openings differ in their line breaks too: this one and the next have a single
    // break after the first sentence, the general one a blank line.
    const juce::String checksum = "\n\nFirmware upload checksum failed.\nThe device firmware will not be changed.";
    const juce::String communications = "\n\nDevice communications error.\nThe device firmware will not be changed.";
    const juce::String other = "\n\nError.\n\nThe device firmware will not be changed.";
    EXPECT_TRUE(FWProgressBackgroundThread::failureTextFor(xptn_device_firmware()).startsWith(checksum));
    // A timeout during a firmware operation counts as a failed upload, while the plain device
    // timeout below counts as a communications error; the two exception types must stay
    // distinguishable.
    EXPECT_TRUE(FWProgressBackgroundThread::failureTextFor(xptn_device_firmware_timeout()).startsWith(checksum));
    EXPECT_TRUE(FWProgressBackgroundThread::failureTextFor(xptn_device_timeout()).startsWith(communications));
    EXPECT_TRUE(FWProgressBackgroundThread::failureTextFor(xptn_device_access()).startsWith(communications));
    EXPECT_TRUE(FWProgressBackgroundThread::failureTextFor(xptn_driver()).startsWith(communications));
    EXPECT_TRUE(FWProgressBackgroundThread::failureTextFor(xptn_resource_file()).startsWith(other));
    // An exception from outside the driver's own types must still give the general text, so an
    // unforeseen error also reaches the user as a readable alert.
    EXPECT_TRUE(FWProgressBackgroundThread::failureTextFor(std::runtime_error("x")).startsWith(other));
    // The prefix checks above leave the end of the text open; the closing advice is checked here
    // on one kind of failure.
    EXPECT_TRUE(FWProgressBackgroundThread::failureTextFor(xptn_device_timeout())
                    .endsWith("\n\nPlease try again and contact the device\nmanufacturer if the problem persists."));
}

struct NicknameCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    juce::String typed;
    juce::String stored;
};

class NicknameCutTest : public ::testing::TestWithParam<NicknameCase> {};

TEST_P(NicknameCutTest, TrimmedAndCutToTheRecord) {
    const auto& c = GetParam();
    const auto cut = DeviceGeneralComponent::cutNickname(c.typed);
    EXPECT_EQ(cut, c.stored);
    // The limit counts UTF-8 bytes, not characters, so a length check on the string would let
    // accented names run over.
    EXPECT_LE(cut.getNumBytesAsUTF8(), 63u);
}

// Built from its code point, so the test doesn't depend on the source file's encoding. The letter
// takes two bytes in UTF-8. It must stand above the table, whose initialisers use it.
const juce::String e_acute = juce::String::charToString(static_cast<juce::juce_wchar>(0xE9));

// The cut falls between whole characters. 63 accented letters are 126 bytes: 31 of them make 62
// bytes and a 32nd would make 64, so 31 stay. 62 plain letters and one accent are also 64 bytes,
// so the accent goes entirely and 62 bytes remain.
const NicknameCase nicknameCases[] = {
    {"blanks_around", "  Studio \t", "Studio"},
    {"seventy_characters", juce::String::repeatedString("n", 70), juce::String::repeatedString("n", 63)},
    {"sixty_three_accented", juce::String::repeatedString(e_acute, 63), juce::String::repeatedString(e_acute, 31)},
    {"ascii_then_accent_at_the_edge", juce::String::repeatedString("a", 62) + e_acute, juce::String::repeatedString("a", 62)},
    {"only_blanks", "   ", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, NicknameCutTest, ::testing::ValuesIn(nicknameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceTexts, StatesOnThePageAndInTheRowsLog) {
    // States 3 and 8 share one text, and 4 stands for a number without a text of its own.
    const std::pair<int, const char*> page[] = {{1, "normal"},
                                                {2, "could not allocate bus resources"},
                                                {3, "locked by another host computer"},
                                                {8, "locked by another host computer"},
                                                {5, "disabled"},
                                                {7, "removed"},
                                                {4, "Unknown error."}};
    for (const auto& [state, text] : page)
    {
        EXPECT_EQ(DeviceGeneralComponent::statusText(state), text) << state;
        // The row's log has a full sentence of its own for state 1; the other states in the table
        // repeat the page's text after a fixed prefix.
        if (state == 1)
            EXPECT_EQ(DeviceRowComponent::stateText(state), "Device state normal.");
        else
            EXPECT_EQ(DeviceRowComponent::stateText(state), juce::String("Device state changed: ") + text) << state;
    }
}

TEST(DeviceTexts, SectorTableCells) {
    // The four numbers differ from one another, so two swapped columns would fail. Column numbers
    // start at 1 with the name; the numeric cells are padded to eight capital hex digits, as
    // 0x2C000 becomes 0x0002C000.
    FlashSector sector;
    sector.name = "vorl";
    sector.flashAddr = 0x20000;
    sector.memoryAddr = 0x30000;
    sector.length = 0x2C000;
    sector.entryPoint = 0x30040;
    EXPECT_EQ(DeviceFirmwareComponent::cellText(sector, 1), "vorl");
    EXPECT_EQ(DeviceFirmwareComponent::cellText(sector, 2), "0x00020000");
    EXPECT_EQ(DeviceFirmwareComponent::cellText(sector, 3), "0x00030000");
    EXPECT_EQ(DeviceFirmwareComponent::cellText(sector, 4), "0x0002C000");
    EXPECT_EQ(DeviceFirmwareComponent::cellText(sector, 5), "0x00030040");
}

} // namespace
} // namespace olbin::cpl::test
