// The firmware pages on olbin-simhost: uploads that replace an image and reset the device,
// refusals, replacement steps that fail by a loader fault, the utilities table and the flash
// download.
#include "device/DeviceWindow.h"
#include "firmware/DeviceFirmwareComponent.h"
#include "firmware/DeviceSimpleFirmwareComponent.h"
#include "tests/cpl/firmware/PanelOnSimHost.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace olbin::cpl::test {
namespace {

// The refusal tests compare this text whole, line breaks included, with the last alert recorded,
// so a change of wording in the panel must be repeated here.
const juce::String kNotAllowed = "This utility does not allow upload after the previous warnings.\n\nUpload cancelled.";

// Opened as binary so that the bytes arrive unaltered. A file that cannot be opened gives an empty
// string rather than an error, so a caller that compares two files should check a size as well.
std::string readBytes(const juce::File& file) {
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FirmwarePagesTest : public PanelOnSimHost {
protected:
    // Brings the simulator up and puts a device window on its first bus, ready for a test to use
    // the pages. A failed ASSERT leaves only this function, with loader and utilities still null;
    // ASSERT_NO_FATAL_FAILURE around the call makes the test stop there too.
    void open(const std::string& config = {}) {
        ASSERT_NO_FATAL_FAILURE(startSimHost(config));
        window = std::make_unique<DeviceWindow>();
        window->setBounds(0, 0, 680, 480);
        ASSERT_NE(firstBus(), nullptr);
        firstBus()->add_listener(window.get());
        // The window selects the desk device without a click from the test. Waiting for the
        // pending update to finish as well keeps a late refresh from changing the pages while a
        // test works on them.
        ASSERT_TRUE(pumpUntil([&] { return window->getDeviceList().getSelectedGuid() == kDeskGuid && !window->isUpdatePending(); }, 20000));
        // The driver sets the clock once the bus is in use; the device locks a little later.
        ASSERT_TRUE(pumpUntil([&] {
            // The device is fetched anew on each poll because it may be off the bus at that
            // moment, and then the reference is empty. Bit 0 of lock_status has to be set.
            const auto desk = device(kDeskGuid);
            return !desk.empty() && (desk->m_cache[0].clock.lock_status & 1u) != 0 && !window->isUpdatePending();
        }, 40000));
        pump(50);
        loader = window->getLoaderPage();
        utilities = window->getUtilitiesPage();
    }
    // Runs before the fixture's destructor, so the window goes while the bus it listens to still
    // exists. In tests that have already dropped the window this does nothing.
    void TearDown() override { window.reset(); }
    // A click is delivered asynchronously; its flash work runs modally within the delivery.
    void press(juce::Button& button) {
        button.triggerClick();
        pump(100);
    }
    // The file has to be set before browse(), since the scripted dialog answers with whatever
    // chosen holds at that time. It stays set and also answers later file dialogs until it is
    // replaced.
    void chooseOnLoader(const juce::File& file) {
        dialogs.chosen = file;
        loader->getFileChooser().browse();
    }
    void chooseOnUtilities(const juce::File& file) {
        dialogs.chosen = file;
        utilities->getFileChooser().browse();
    }
    // The images as olbin-simctl lists them: name -> length.
    std::map<std::string, uint32_t> images() {
        std::map<std::string, uint32_t> result;
        const auto text = simctl({"fw", kDesk, "images"});
        // Parsing runs without exceptions: output that is not JSON gives a discarded value, and
        // the caller then sees an empty map.
        const auto json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_discarded())
            return result;
        // Accepts both a bare array and an object that carries the array under "images".
        const auto& list = json.is_array() ? json : json["images"];
        for (const auto& image : list) {
            const auto& length = image["length"];
            // Base 0 lets a text length be decimal or prefixed hexadecimal: "0x20000" and "131072"
            // both give 131072. A length that is a JSON number is taken directly.
            result[image["name"].get<std::string>()] =
                length.is_string() ? static_cast<uint32_t>(std::stoul(length.get<std::string>(), nullptr, 0))
                                   : length.get<uint32_t>();
        }
        return result;
    }

    std::unique_ptr<DeviceWindow> window;
    // Raw pointers to the window's pages, set at the end of open(); they must not be used after
    // window.reset().
    DeviceSimpleFirmwareComponent* loader = nullptr;
    DeviceFirmwareComponent* utilities = nullptr;
};

TEST_F(FirmwarePagesTest, LoaderUploadReplacesTheApplicationAndResetsIntoIt) {
    ASSERT_NO_FATAL_FAILURE(open());
    const auto file = writeFirmware(root, "app13.bin", 300000, "a0b0c", "1", "1", "3");
    chooseOnLoader(file);
    EXPECT_EQ(loader->getFileInfoLabel().getText(), "File info: Vendor:a0b0c, Product:1, SDK: 3.1.0.0\n app: 1.3.0.0");
    press(loader->getUploadButton());
    pump(50);
    EXPECT_TRUE(dialogs.texts.isEmpty()) << dialogs.texts.joinIntoString("|");
    // The reset takes the device off the bus for a while, so an empty reference only means to keep
    // waiting. The new version number shows that the uploaded image is the one running.
    ASSERT_TRUE(pumpUntil([&] {
        const auto desk = device(kDeskGuid);
        return !desk.empty() && desk->m_app_info.app_version == 0x01300000u;
    }, 30000));
    EXPECT_EQ(images()["vorl"], 300000u);
    // The window has to go before stopWithReport() closes the system beneath it.
    window.reset();
    const auto report = stopWithReport();
    // The simulator's standard output can hold other text before the report, so parsing starts at
    // the first brace. With no brace at all, substr throws and the test fails.
    const auto json = nlohmann::json::parse(report.substr(report.find('{')));
    for (const auto& entry : json["bus"]["devices"])
        if (entry.value("guid", "").find("401001") != std::string::npos) {
            EXPECT_EQ(entry["resets"], 1);
        }
}

TEST_F(FirmwarePagesTest, LoaderRefusesAFileForAnotherProductAfterTheQuestion) {
    ASSERT_NO_FATAL_FAILURE(open());
    const auto before = images();
    chooseOnLoader(writeFirmware(root, "product4.bin", 300000, "a0b0c", "4", "1", "3"));
    // The vendor matches, so only the product question comes up. With no answer queued it gets 0,
    // the first button, and the upload goes on to the refusal: two texts in all.
    press(loader->getUploadButton());
    ASSERT_EQ(dialogs.texts.size(), 2);
    EXPECT_TRUE(dialogs.texts[0].startsWith("Product ID information from selected file does not match the device."));
    EXPECT_EQ(dialogs.texts[1], kNotAllowed);
    EXPECT_EQ(images(), before);
}

TEST_F(FirmwarePagesTest, LoaderFileWithoutRecordOrMissingFile) {
    ASSERT_NO_FATAL_FAILURE(open());
    chooseOnLoader(writeFirmware(root, "plain.bin", 5000, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(loader->getFileInfoLabel().getText(), "File info: unknown image version info");
    press(loader->getUploadButton());
    // Nothing known of the file: all three questions, then the refusal.
    ASSERT_EQ(dialogs.texts.size(), 4);
    EXPECT_TRUE(dialogs.texts[0].startsWith("Cannot determine manufacturer information from selected file."));
    EXPECT_EQ(dialogs.texts[3], kNotAllowed);

    // Texts pile up over the whole test, so they are cleared before the second part counts its
    // own.
    dialogs.texts.clear();
    chooseOnLoader(root.getChildFile("missing.bin"));
    EXPECT_EQ(loader->getFileInfoLabel().getText(), "File info: file not selected");
    press(loader->getUploadButton());
    ASSERT_EQ(dialogs.texts.size(), 1);
    EXPECT_EQ(dialogs.texts[0], "File not found.\n\nPlease choose a file to upload to flash.\n\n");
}

// One failing loader operation: the operation's name in the simulator's configuration, whether the
// vorl image is still there afterwards, and how the single alert begins. The name becomes the last
// part of the test's name.
struct FaultCase {
    const char* name;
    const char* op;
    bool vorlRemains;
    juce::String alertStart;
};

// Takes WithParamInterface instead of TestWithParam because the fixture already derives from
// ::testing::Test, and a second such base would be ambiguous.
class ReplacementFaultTest : public FirmwarePagesTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReplacementFaultTest, TheSequenceStopsAtTheFailedStepWithoutReset) {
    const auto& c = GetParam();
    // For the delete case the desk device gets {"faults": {"loader": [{"op": "image_delete",
    // "action": "error", "value": 1}]}}. The fault must be in the configuration before the
    // simulator starts.
    open(configWithDeskExtras(std::string(R"({"faults": {"loader": [{"op": ")") + c.op
                              + R"(", "action": "error", "value": 1}]}})"));
    chooseOnLoader(writeFirmware(root, "app13.bin", 200000, "a0b0c", "1", "1", "3"));
    press(loader->getUploadButton());
    pump(200);
    ASSERT_EQ(dialogs.texts.size(), 1) << dialogs.texts.joinIntoString("|");
    EXPECT_TRUE(dialogs.texts[0].startsWith(c.alertStart)) << dialogs.texts[0];
    // Only the create step fails after the old image has been deleted; in the other two cases vorl
    // must still be listed.
    EXPECT_EQ(images().count("vorl") == 1, c.vorlRemains);
    window.reset();
    const auto report = stopWithReport();
    const auto json = nlohmann::json::parse(report.substr(report.find('{')));
    for (const auto& entry : json["bus"]["devices"])
        if (entry.value("guid", "").find("401001") != std::string::npos) {
            // A reset after a failed step would restart the device in a half-replaced state, which
            // matters most when vorl is gone.
            EXPECT_EQ(entry["resets"], 0);
        }
}

const FaultCase faultCases[] = {
    {"upload", "upload", true, "\n\nFirmware upload checksum failed."},
    {"delete", "image_delete", true, "\n\nFirmware upload checksum failed."},
    {"create", "image_create", false,
     "The firmware sector vorl was deleted but could not be created again. Do not reset or switch off the device"},
};

INSTANTIATE_TEST_SUITE_P(Table, ReplacementFaultTest, ::testing::ValuesIn(faultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwarePagesTest, UtilitiesTableAndTheSectorNameField) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto& table = utilities->getSectorTable();
    ASSERT_EQ(utilities->getSectors().size(), 4u);
    // Four sectors still give six rows, so the last two have no sector behind them; with eight
    // sectors the row count follows the list.
    EXPECT_EQ(utilities->getNumRows(), 6);
    EXPECT_EQ(utilities->getSectors()[3].name, "fis directory");
    auto& field = utilities->getSectorNameField();
    table.selectRow(0);
    EXPECT_EQ(field.getText(), "redboot");
    // Selecting the directory sector empties the field instead of offering its name as an upload
    // target.
    table.selectRow(3);
    EXPECT_EQ(field.getText(), "");
    table.selectRow(1);
    EXPECT_EQ(field.getText(), "vorl");
    // What the user types survives repaints of the selected row.
    field.setText("app2", false);
    // repaint() only marks the table as dirty; the snapshot after it paints the rows at once,
    // whether or not the window is visible.
    table.repaint();
    (void) table.createComponentSnapshot(table.getLocalBounds());
    pump(50);
    EXPECT_EQ(field.getText(), "app2");
    // A 17th character and characters outside the set are not taken.
    field.setText({}, false);
    field.grabKeyboardFocus();
    field.insertTextAtCaret("abcdefghijklmnop");
    field.insertTextAtCaret("q");
    EXPECT_EQ(field.getText(), "abcdefghijklmnop");
    field.setText({}, false);
    // The slash, the backslash and the hyphen are dropped one by one while the letters around them
    // stay, so seven characters leave four.
    field.insertTextAtCaret("a/b\\c-d");
    EXPECT_EQ(field.getText(), "abcd");
}

TEST_F(FirmwarePagesTest, UtilitiesTableWithEightImagesMarksTheNameColumn) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(utilities->getSectorTable().getHeader().getSortColumnId(), 0);
    const auto file = writeFirmware(root, "small.bin", 4096, nullptr, nullptr, nullptr, nullptr);
    int status = -1;
    // One upload supplies the data for the four images created below. With the four already in
    // flash that makes eight.
    simctl({"fw", kDesk, "upload", file.getFullPathName().toStdString()}, &status);
    ASSERT_EQ(status, 0);
    for (const char* name : {"app1", "app2", "app3", "app4"}) {
        simctl({"fw", kDesk, "create", name, "4096", "0", "0"}, &status);
        ASSERT_EQ(status, 0) << name;
    }
    // The images were made by simctl behind the panel's back, so its list has to be read again
    // before it is checked.
    press(utilities->getReadDeviceButton());
    ASSERT_EQ(utilities->getSectors().size(), 8u);
    EXPECT_EQ(utilities->getNumRows(), 8);
    EXPECT_EQ(utilities->getSectorTable().getHeader().getSortColumnId(), 1);
    EXPECT_TRUE(utilities->getSectorTable().getHeader().isSortedForwards());
    // The rows stay in flash order.
    EXPECT_EQ(utilities->getSectors()[0].name, "redboot");
    EXPECT_EQ(utilities->getSectors()[7].name, "app4");
}

TEST_F(FirmwarePagesTest, UtilitiesNewSectorIsCreatedWithoutDeleteAndProtectedNamesAreRefused) {
    ASSERT_NO_FATAL_FAILURE(open());
    chooseOnUtilities(writeFirmware(root, "app2.bin", 0x20000, nullptr, nullptr, nullptr, nullptr));
    auto& field = utilities->getSectorNameField();
    // No image of this name exists yet, so the upload has nothing to delete or confirm, and the
    // sector count goes from four to five.
    field.setText("app2", false);
    press(utilities->getUploadButton());
    pump(100);
    EXPECT_TRUE(dialogs.texts.isEmpty()) << dialogs.texts.joinIntoString("|");
    EXPECT_EQ(images()["app2"], 0x20000u);
    EXPECT_EQ(utilities->getSectors().size(), 5u);

    for (const char* name : {"fis directory", "Redboot Config"}) {
        dialogs.texts.clear();
        field.setText(name, false);
        press(utilities->getUploadButton());
        ASSERT_EQ(dialogs.texts.size(), 1) << name;
        EXPECT_TRUE(dialogs.texts[0].startsWith("Overwriting of")) << dialogs.texts[0];
        dialogs.texts.clear();
        press(utilities->getDeleteSectorButton());
        ASSERT_EQ(dialogs.texts.size(), 1);
        EXPECT_EQ(dialogs.texts[0], "Deletion of this sector is prohibited.");
    }
    // Still the four original images and app2: the refused uploads and deletions changed nothing.
    EXPECT_EQ(images().size(), 5u);
}

TEST_F(FirmwarePagesTest, DownloadAllWritesTheWholeFlashKeepingTheWorkingDirectory) {
    ASSERT_NO_FATAL_FAILURE(open());
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto target = root.getChildFile("sub").getChildFile("flash.bin");
    // The target's folder differs from the working directory, so the checks below can tell the
    // remembered download folder from a changed working directory.
    target.getParentDirectory().createDirectory();
    dialogs.chosen = target;
    press(utilities->getDownloadButton());
    EXPECT_TRUE(dialogs.fileTitles.contains("Save Entire flash to local file..."));
    EXPECT_EQ(juce::File::getCurrentWorkingDirectory(), cwd);
    EXPECT_EQ(utilities->getDownloadFolder(), target.getParentDirectory());
    const auto mine = readBytes(target);
    // The size check (2 MiB) also rules out that the comparison below passes on two empty strings.
    EXPECT_EQ(mine.size(), 2097152u);
    const auto theirs = root.getChildFile("simctl.bin");
    simctl({"fw", kDesk, "download", theirs.getFullPathName().toStdString()});
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both flash images.
    EXPECT_TRUE(mine == readBytes(theirs));
}

} // namespace
} // namespace olbin::cpl::test
