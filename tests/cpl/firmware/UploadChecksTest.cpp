// The firmware pages' decisions before and after an upload: which questions come in which
// order, what ends an upload, and which flash steps replace a sector.
#include "firmware/UploadChecks.h"

#include <gtest/gtest.h>

namespace olbin::cpl::test {
namespace {

// Runs the upload decisions as plain functions: a test fills an input structure with the file's
// and the device's facts and passes a callback that stands in for the message boxes.
// ScriptedAnswers supplies that callback, giving prepared answers and recording what was asked.
// The loader and utilities tables then compare the questions in order, the outcome and the final
// alert. Further tests cover the flash steps, the refusal to delete protected sectors, and how
// packed identity values split into fields. No file is read and no flash is touched, so a row
// holds everything its outcome depends on.
const juce::String kManufacturerUnknown = "Cannot determine manufacturer information from selected file.";
const juce::String kManufacturerOther = "Manufacturer information from selected file does not match the device.";
const juce::String kProductOther = "Product ID information from selected file does not match the device.";
const juce::String kOlder = "Firmware is older than the current running version.";
const juce::String kRedbootQuestion = "Confirm overwriting the boot sector";
// Only the beginning of the question; the rows add the sector name to it.
const juce::String kOverwrite = "Confirm overwriting sector: ";
// Shown after the user has confirmed a warning but the loader isn't permitted to go on. A
// cancelled question ends without an alert instead.
const juce::String kNotAllowed = "This utility does not allow upload after the previous warnings.\n\nUpload cancelled.";

// The device: vendor 0a0b0c, product 1, running application 1.2.
FirmwareIdentity running() {
    FirmwareIdentity identity;
    identity.vendorId = 0x0a0b0c;
    identity.productId = 1;
    identity.major = 1;
    identity.minor = 2;
    return identity;
}

// The argument order is vendor, product, major, minor, build. The sub field isn't set here, so it
// keeps the type's default, as it does in running().
FirmwareIdentity file(juce::uint32 vendor, juce::uint32 product, juce::uint32 major, juce::uint32 minor,
                      juce::uint32 build = 0) {
    FirmwareIdentity identity;
    identity.vendorId = vendor;
    identity.productId = product;
    identity.major = major;
    identity.minor = minor;
    identity.build = build;
    return identity;
}

// Only the names are filled in, since the decisions tested here look sectors up by name. Addresses
// and lengths keep their defaults.
std::vector<FlashSector> defaultSectors() {
    std::vector<FlashSector> sectors(4);
    sectors[0].name = "redboot";
    sectors[1].name = "vorl";
    sectors[2].name = "redboot config";
    sectors[3].name = "fis directory";
    return sectors;
}

// Answers the questions in turn and records their first lines.
struct ScriptedAnswers {
    std::vector<bool> answers; // missing answers are OK
    // Holds one entry for each question, in the order asked. Its size also selects the next
    // answer.
    juce::StringArray asked;
    // The returned function keeps a pointer to this object, so the object must outlive each
    // decision that uses it and mustn't be moved in between.
    AskQuestion ask() {
        return [this](const juce::String& text) {
            // Keeping the first line alone lets the tables leave out the explanation that follows
            // it. A question without a line break is kept whole.
            asked.add(text.upToFirstOccurrenceOf("\n", false, false));
            // The question is recorded before its answer is looked up, so the first question gives
            // size 1 and index 0.
            const size_t index = static_cast<size_t>(asked.size() - 1);
            // An unexpected extra question is answered with OK instead of reading past the vector;
            // the tests then notice it by the number of questions.
            return index < answers.size() ? answers[index] : true;
        };
    }
};

struct LoaderCase {
    const char* name;
    FirmwareIdentity file;
    const char* sectorName;
    // When false, a warning ends the upload even if the user confirms it. When true, a confirmed
    // warning leads on to the next check.
    bool allowLoadAfterWarning;
    std::vector<bool> answers;
    // The expected first lines, in order. The number must match exactly, so a question too many
    // fails as well as one too few.
    std::vector<juce::String> questions;
    bool upload;
    // Empty both when the upload goes ahead and when the user cancels a question.
    juce::String alert;
};

class LoaderDecisionTest : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(LoaderDecisionTest, QuestionsAndOutcome) {
    const auto& c = GetParam();
    LoaderUploadInput input;
    input.fileExists = true;
    input.hasDevice = true;
    input.sectorName = c.sectorName;
    input.sectors = defaultSectors();
    input.file = c.file;
    input.running = running();
    input.allowLoadAfterWarning = c.allowLoadAfterWarning;
    ScriptedAnswers script{c.answers, {}};
    const auto decision = decideLoaderUpload(input, script.ask());
    // Stops the test on a different count, since comparing the entries one by one would then only
    // add confusing failures. The message lists what was really asked.
    ASSERT_EQ(static_cast<size_t>(script.asked.size()), c.questions.size()) << script.asked.joinIntoString("|");
    for (size_t i = 0; i < c.questions.size(); ++i)
        EXPECT_EQ(script.asked[static_cast<int>(i)], c.questions[i]);
    EXPECT_EQ(decision.upload, c.upload);
    EXPECT_EQ(decision.alert, c.alert);
}

// The device runs 1.2 of product 1. File 0.9 is older because the major number decides first, and
// 1.1 because the minor does; an equal 1.2 raises no question. With permission, vendor 0, product
// 4 and version 0.0 bring the manufacturer, product and age questions in that order. A cancel at
// the second question leaves the age question unasked. Sector names are compared with their
// capitals, so VORL isn't found, and the "%s" in a name must reach the alert unchanged instead of
// being taken as a format.
const LoaderCase loaderCases[] = {
    {"matching_newer", file(0x0a0b0c, 1, 1, 3), "vorl", false, {}, {}, true, {}},
    {"lower_build_only", file(0x0a0b0c, 1, 1, 2, 0), "vorl", false, {}, {}, true, {}},
    {"vendor_zero_refused_after_warning", file(0, 1, 1, 3), "vorl", false, {true}, {kManufacturerUnknown}, false, kNotAllowed},
    {"vendor_zero_cancelled", file(0, 1, 1, 3), "vorl", false, {false}, {kManufacturerUnknown}, false, {}},
    {"vendor_mismatch", file(0x1a2b, 1, 1, 3), "vorl", false, {true}, {kManufacturerOther}, false, kNotAllowed},
    {"product_mismatch", file(0x0a0b0c, 4, 1, 3), "vorl", false, {true}, {kProductOther}, false, kNotAllowed},
    {"older_major", file(0x0a0b0c, 1, 0, 9), "vorl", false, {true}, {kOlder}, false, kNotAllowed},
    {"older_minor", file(0x0a0b0c, 1, 1, 1), "vorl", false, {true}, {kOlder}, false, kNotAllowed},
    {"all_three_with_permission", file(0, 4, 0, 0), "vorl", true, {true, true, true},
     {kManufacturerUnknown, kProductOther, kOlder}, true, {}},
    {"second_cancelled_stops", file(0x1a2b, 4, 0, 0), "vorl", true, {true, false}, {kManufacturerOther, kProductOther},
     false, {}},
    {"sector_not_found", file(0x0a0b0c, 1, 1, 3), "app%s", false, {}, {}, false,
     "Sector not found: app%s\n\nThe utility cannot update your firmware application."},
    {"sector_name_case_matters", file(0x0a0b0c, 1, 1, 3), "VORL", false, {}, {}, false,
     "Sector not found: VORL\n\nThe utility cannot update your firmware application."},
};

INSTANTIATE_TEST_SUITE_P(Table, LoaderDecisionTest, ::testing::ValuesIn(loaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderDecision, AMissingFileOrDeviceStopsBeforeAnyQuestion) {
    LoaderUploadInput input;
    input.sectorName = "vorl";
    input.sectors = defaultSectors();
    // Shared by both calls, so the last check of this test covers both decisions.
    ScriptedAnswers script;
    auto decision = decideLoaderUpload(input, script.ask());
    EXPECT_FALSE(decision.upload);
    EXPECT_EQ(decision.alert, "File not found.\n\nPlease choose a file to upload to flash.\n\n");
    // With the file present but still no device, the decision ends silently: no upload, no alert
    // and no question.
    input.fileExists = true;
    decision = decideLoaderUpload(input, script.ask());
    EXPECT_FALSE(decision.upload);
    EXPECT_TRUE(decision.alert.isEmpty());
    EXPECT_TRUE(script.asked.isEmpty());
}

struct UtilitiesCase {
    const char* name;
    // Decides whether the file's identity is examined. At 0x20000 bytes or less no identity
    // question is asked; from 0x20001 on they are.
    juce::int64 size;
    FirmwareIdentity file;
    const char* sectorName;
    std::vector<bool> answers;
    std::vector<juce::String> questions;
    bool upload;
    // What the decision reports, not merely whether the name is listed. It is true for a confirmed
    // overwrite of "vorl", but false when the same overwrite is cancelled.
    bool sectorExists;
    juce::String alert;
};

class UtilitiesDecisionTest : public ::testing::TestWithParam<UtilitiesCase> {};

TEST_P(UtilitiesDecisionTest, QuestionsAndOutcome) {
    const auto& c = GetParam();
    UtilitiesUploadInput input;
    input.fileExists = true;
    input.hasDevice = true;
    input.fileSize = c.size;
    input.name = c.sectorName;
    input.sectors = defaultSectors();
    input.file = c.file;
    input.running = running();
    ScriptedAnswers script{c.answers, {}};
    const auto decision = decideUtilitiesUpload(input, script.ask());
    ASSERT_EQ(static_cast<size_t>(script.asked.size()), c.questions.size()) << script.asked.joinIntoString("|");
    // Compares beginnings, unlike the loader test, so a row may give only the start of a first
    // line.
    for (size_t i = 0; i < c.questions.size(); ++i)
        EXPECT_TRUE(script.asked[static_cast<int>(i)].startsWith(c.questions[i])) << script.asked[static_cast<int>(i)];
    EXPECT_EQ(decision.upload, c.upload);
    EXPECT_EQ(decision.sectorExists, c.sectorExists);
    EXPECT_EQ(decision.alert, c.alert);
}

// The first two rows sit on both sides of the size limit: the small file has a foreign vendor,
// product and version and still passes unasked. Unlike the loader, a confirmed question here leads
// on without any permission flag. The rows of 0x100 bytes stay below the limit, so only the sector
// name matters in them. "Redboot Config" and "Fis Directory" are refused outright in any capitals,
// with no question the user could confirm.
const UtilitiesCase utilitiesCases[] = {
    {"small_file_no_questions", 0x20000, file(0, 9, 0, 0), "app2", {}, {}, true, false, {}},
    {"one_byte_more_asks", 0x20001, file(0, 1, 1, 3), "app2", {true}, {kManufacturerUnknown}, true, false, {}},
    {"confirmed_questions_never_block", 0x30000, file(0x1a2b, 4, 0, 0), "app2", {true, true, true},
     {kManufacturerOther, kProductOther, kOlder}, true, false, {}},
    {"cancelled_question_stops", 0x30000, file(0x0a0b0c, 4, 1, 3), "app2", {false}, {kProductOther}, false, false, {}},
    {"existing_sector_asks_overwrite", 0x100, file(0, 0, 0, 0), "vorl", {true}, {kOverwrite + "vorl"}, true, true, {}},
    {"overwrite_cancelled", 0x100, file(0, 0, 0, 0), "vorl", {false}, {kOverwrite + "vorl"}, false, false, {}},
    {"redboot_in_capitals_asks_boot_question", 0x100, file(0, 0, 0, 0), "REDBOOT", {true}, {kRedbootQuestion}, true, false,
     {}},
    {"redboot_cancelled", 0x100, file(0, 0, 0, 0), "redboot", {false}, {kRedbootQuestion}, false, false, {}},
    {"redboot_config_refused", 0x100, file(0, 0, 0, 0), "Redboot Config", {}, {}, false, false,
     "Overwriting of Redboot config area not allowed."},
    {"fis_directory_refused", 0x100, file(0, 0, 0, 0), "Fis Directory", {}, {}, false, false,
     "Overwriting of FIS directory not allowed."},
    {"empty_name", 0x100, file(0, 0, 0, 0), "", {}, {}, false, false, "Please select a sector or enter a sector name.\n\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, UtilitiesDecisionTest, ::testing::ValuesIn(utilitiesCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StepsCase {
    const char* name;
    bool sectorExists;
    // Only the lowest bit matters to these steps: when set, creating a sector also replaces one of
    // the same name.
    juce::uint32 caps;
    bool deleteFirst;
};

class ReplacementStepsTest : public ::testing::TestWithParam<StepsCase> {};

TEST_P(ReplacementStepsTest, DeleteOnlyWhereTheCreateCannotReplace) {
    const auto& c = GetParam();
    const auto steps = replacementSteps(c.sectorExists, c.caps);
    EXPECT_EQ(steps.deleteFirst, c.deleteFirst);
    // The create step is expected in each row; the input only decides whether a delete goes before
    // it.
    EXPECT_TRUE(steps.create);
}

// The last row sets every bit except the lowest and still expects the delete, so a test for "caps
// not zero" would fail. A new sector has nothing to delete, even with caps of 0.
const StepsCase stepsCases[] = {
    {"existing_sector", true, 0, true},
    {"existing_sector_create_replaces", true, 1, false},
    {"new_sector", false, 0, false},
    {"other_caps_bits", true, 0xFFFFFFFEu, true},
};

INSTANTIATE_TEST_SUITE_P(Table, ReplacementStepsTest, ::testing::ValuesIn(stepsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty text in the result means that the deletion may go ahead, as for "vorl"; a caller has to
// test the text, not the title. The boot sector's refusal carries further advice after its first
// sentence, while the FIS directory's is that sentence alone.
TEST(DeleteRefusal, ProtectedNamesInAnyCapitalsAndTheEmptyName) {
    EXPECT_EQ(refuseDelete("").text, "Please select a sector or enter a sector name.\n\n");
    EXPECT_EQ(refuseDelete("").title, "File Upload");
    EXPECT_TRUE(refuseDelete("ReDbOoT").text.startsWith("Deletion of this sector is prohibited.\n\nIf you want"));
    EXPECT_EQ(refuseDelete("ReDbOoT").title, "File Upload");
    EXPECT_EQ(refuseDelete("FIS directory").text, "Deletion of this sector is prohibited.");
    EXPECT_EQ(refuseDelete("redboot CONFIG").title, "Delete Sector");
    EXPECT_TRUE(refuseDelete("vorl").text.isEmpty());
}

TEST(FirmwareIdentity, DeviceAndFileFormsSplitTheirFields) {
    // The vendor is the top 24 bits of the 64-bit id. In the version 0x01300005 the leading 01 is
    // the major number, the digit 3 after it the minor, and the 5 at the low end the build.
    const auto device = FirmwareIdentity::ofDevice(0x0a0b0c0000401001ull, 0x01300005);
    EXPECT_EQ(device.vendorId, 0x0a0b0cu);
    EXPECT_EQ(device.productId, 1u);
    EXPECT_EQ(device.major, 1u);
    EXPECT_EQ(device.minor, 3u);
    EXPECT_EQ(device.sub, 0u);
    EXPECT_EQ(device.build, 5u);
    // The SDK version comes before the application version in the arguments, as in the text.
    // Vendor 0x0a0b0c appears here without its leading zero and in small letters, whereas
    // formatUniqueId pads to sixteen capital digits.
    EXPECT_EQ(describeFirmware(0x0a0b0c, 1, 0x03100000, 0x01300005, ", "),
              "Vendor:a0b0c, Product:1, SDK: 3.1.0.0, app: 1.3.0.5");
    EXPECT_EQ(formatUniqueId(0x0a0b0c0000401001ull), "0A0B0C0000401001");
}

} // namespace
} // namespace olbin::cpl::test
