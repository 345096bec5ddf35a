// The device window on olbin-simhost: rows, the "General" page, tab sets, renaming, Shift+Click
// and the row's blink.
#include "bus/BusGeneralComponent.h"
#include "device/DeviceRowComponent.h"
#include "device/DeviceWindow.h"
#include "firmware/DeviceTestComponent.h"
#include "log/EventLogWindow.h"
#include "tests/cpl/firmware/PanelOnSimHost.h"

#include <nlohmann/json.hpp>

namespace olbin::cpl::test {
namespace {

// Runs a real device window against simulated devices and compares what its rows and pages show
// with what the devices report. A test starts the simulated host first and then calls open, which
// listens to the bus and returns once the first device is selected and locked. Changes travel
// asynchronously from the driver through the model to the window, so the tests pump the message
// loop until a text appears instead of reading it at once. The tab tests need no host, since they
// build a window of their own.
class DeviceWindowTest : public PanelOnSimHost {
protected:
    // The ASSERTs here only leave this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well. The bus has to exist already, and the window must be listening before
    // the first wait, or the selection would never arrive.
    void open() {
        window = std::make_unique<DeviceWindow>();
        window->setBounds(0, 0, 680, 480);
        ASSERT_NE(firstBus(), nullptr);
        firstBus()->add_listener(window.get());
        ASSERT_TRUE(pumpUntil([&] { return window->getDeviceList().getSelectedGuid() == kDeskGuid && !window->isUpdatePending(); }, 20000));
        // The driver sets the clock once the bus is in use; the device locks a little later.
        ASSERT_TRUE(pumpUntil([&] {
            const auto desk = device(kDeskGuid);
            return !desk.empty() && (desk->m_cache[0].clock.lock_status & 1u) != 0 && !window->isUpdatePending();
        }, 40000));
        pump(50);
    }
    // Destroys the window before the fixture's destructors run, while the simulated host's side of
    // the fixture is still there. Tests that need it gone sooner reset it themselves, and a second
    // reset does nothing.
    void TearDown() override { window.reset(); }
    DeviceRowComponent* row(int index) { return window->getDeviceList().getRowComponent(index); }

    std::unique_ptr<DeviceWindow> window;
};

// Makes a single left or modified click at a fixed point inside the row, with no drag. The target
// serves as both the event component and the original one, so the row handles it as its own.
juce::MouseEvent click(juce::Component& target, juce::ModifierKeys mods) {
    const juce::Point<float> at(60.0f, 20.0f);
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &target, &target, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
}

TEST_F(DeviceWindowTest, RowsShowTheDevicesAndTheGeneralPageTheFirst) {
    ASSERT_NO_FATAL_FAILURE(startSimHost());
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NE(row(0), nullptr);
    ASSERT_NE(row(1), nullptr);
    EXPECT_EQ(row(0)->getNickname(), "Desk Model A");
    EXPECT_EQ(row(1)->getNickname(), "Rack Model D");
    EXPECT_EQ(row(0)->getState(), 1);
    EXPECT_TRUE(row(0)->isLocked());
    // The clock icon belongs to the master's row only.
    EXPECT_EQ(window->getDeviceList().getMasterGuid(), kDeskGuid);
    // Row 0 is the selected row and carries the hint; the unselected row 1 has no tooltip.
    EXPECT_EQ(row(0)->getTooltip(), "Shift+Click to see event log.");
    EXPECT_EQ(row(1)->getTooltip(), "");

    auto& general = window->getGeneralPage();
    EXPECT_TRUE(general.isEnabled());
    EXPECT_EQ(general.getDescriptionBox().getText(), "Olbin Engineering Ltd. Model A");
    EXPECT_EQ(general.getNicknameField().getText(), "Desk Model A");
    EXPECT_EQ(general.getStatusValue().getText(), "normal");
    EXPECT_EQ(general.getClockCaption().getText(), "Measured Sampling Rate:");
    EXPECT_EQ(general.getClockValue().getText(), "48000 Hz");
    EXPECT_FALSE(general.getWarningLabel().isVisible());

    window->getDeviceList().selectRow(1);
    ASSERT_TRUE(pumpUntil([&] { return general.getNicknameField().getText() == "Rack Model D"; }));
    // The page prints the id as 16 upper-case hex digits, leading zero included.
    EXPECT_EQ(window->getTestPage()->getInfoLabel().getText(), "Nickname: Rack Model D\nUnique Id: 0A0B0C0001002002");
}

// The panel started a moment after the computer: the driver reports the nicknames, the rates
// and the locks only as it settles, after the model connected.
TEST_F(DeviceWindowTest, APanelStartedWhileTheComputerBootsShowsWhatTheDriverReportsLater) {
    ASSERT_NO_FATAL_FAILURE(startSimHost({}, Connect::whileBooting));
    BusGeneralComponent busPage;
    busPage.setBounds(0, 0, 692, 94);
    firstBus()->add_listener(&busPage);
    ASSERT_NO_FATAL_FAILURE(open());
    // The bus page listens in two places: to the bus for device changes and to the General page
    // for its actions. Both links are undone at the end of the test.
    window->getGeneralPage().addActionListener(&busPage);
    ASSERT_NE(row(0), nullptr);
    ASSERT_NE(row(1), nullptr);
    EXPECT_EQ(row(0)->getNickname(), "Desk Model A");
    EXPECT_EQ(row(1)->getNickname(), "Rack Model D");
    EXPECT_TRUE(row(0)->isLocked());
    auto& general = window->getGeneralPage();
    EXPECT_EQ(general.getNicknameField().getText(), "Desk Model A");
    EXPECT_EQ(general.getClockValue().getText(), "48000 Hz");
    ASSERT_TRUE(pumpUntil([&] { return busPage.getLockStatus().isLocked() && !busPage.isUpdatePending(); }))
        << "the badge follows the master's lock";
    EXPECT_EQ(busPage.getMasterBox().getText(), "Desk Model A");

    // Renaming reaches the driver and the bus page's master box.
    general.getNicknameField().setText("Studio", juce::sendNotificationSync);
    ASSERT_TRUE(pumpUntil([&] { return busPage.getMasterBox().getText() == "Studio"; }))
        << busPage.getMasterBox().getText();
    // Asks the simulated host itself, so the check does not rely on the panel's own copy of the
    // name.
    const auto status = nlohmann::json::parse(simctl({"status"}));
    EXPECT_EQ(status["devices"][0]["nickname"], "Studio");
    // The action link is removed while the General page still exists, then the window goes, and
    // the bus page leaves the bus before it is destroyed at the end of this scope.
    window->getGeneralPage().removeActionListener(&busPage);
    window.reset();
    firstBus()->remove_listener(&busPage);
}

// What the device reports, handed to the model as a notification would: the clock value and
// the state texts with the low-resources warning.
TEST_F(DeviceWindowTest, MeasuredRateAndStateFollowTheDevice) {
    ASSERT_NO_FATAL_FAILURE(startSimHost());
    ASSERT_NO_FATAL_FAILURE(open());
    // The rack settles its clock after the desk; its notifications would overwrite the desk's
    // cache below.
    ASSERT_TRUE(pumpUntil([&] { return (device(kRackGuid)->m_cache[0].clock.lock_status & 1u) != 0; }, 20000));
    // Gives notifications still on their way time to arrive before the cache is written by hand.
    pump(300);
    auto& general = window->getGeneralPage();
    const auto desk = device(kDeskGuid);
    struct Case {
        uint32_t state;
        uint32_t rate;
        const char* clock;
        const char* status;
        bool warning;
    };
    // A rate of 0 leaves the clock field empty. State 2 comes twice, with 48000 and then 44100:
    // the changed rate gives the wait something to see, while the unchanged state must still log
    // its warning again.
    const Case cases[] = {
        {1, 0, "", "normal", false},
        {2, 48000, "48000 Hz", "could not allocate bus resources", true},
        {2, 44100, "44100 Hz", "could not allocate bus resources", true},
        {5, 48000, "48000 Hz", "disabled", false},
        {1, 48000, "48000 Hz", "normal", false},
    };
    const juce::String lowResources = "Desk Model A  Device reported low resources.";
    // Counts whole-line matches, so other log lines that only contain the device name are not
    // included.
    const auto lowResourceLines = [&] {
        int count = 0;
        for (const auto& text : log->texts)
            count += text == lowResources ? 1 : 0;
        return count;
    };
    int linesBefore = 0;
    for (const auto& c : cases) {
        {
            // The cache is changed and announced under the lock. The inner scope ends before the
            // wait below, so the lock is not held while the message loop runs and the window
            // updates.
            pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
            desk->m_cache[0].info.state = c.state;
            desk->m_cache[0].clock.measured_rate = c.rate;
            desk->update();
        }
        // Waits for both texts together, since a status left over from the previous case could
        // already match on its own.
        ASSERT_TRUE(pumpUntil([&] {
            return general.getStatusValue().getText() == c.status && general.getClockValue().getText() == c.clock
                && !window->isUpdatePending();
        })) << c.status << " " << c.rate << ": " << general.getStatusValue().getText() << ", "
            << general.getClockValue().getText();
        EXPECT_EQ(general.getWarningLabel().isVisible(), c.warning) << c.status;
        const auto& font = general.getStatusValue().getFont();
        // Takes the label's border away from its bounds, which leaves the width the text can
        // really use.
        const auto inside = general.getStatusValue().getBorderSize().subtractedFrom(general.getStatusValue().getLocalBounds());
        EXPECT_LE(font.getStringWidthFloat(c.status), float(inside.getWidth())) << "shown whole, not squeezed";
        EXPECT_LE(general.getStatusValue().getRight(), general.getWidth());
        if (c.warning) {
            EXPECT_TRUE(general.getWarningLabel().getText().startsWith("Warning: The device is reporting low resources."));
            // Greater than, not exactly one more, because one case may cause several updates and
            // each adds a line.
            EXPECT_GT(lowResourceLines(), linesBefore) << "logged at every update in state 2";
        } else {
            EXPECT_EQ(general.getWarningLabel().getText(), "");
            EXPECT_EQ(lowResourceLines(), linesBefore);
        }
        // Sets the new baseline, so each case judges only the lines added during its own turn.
        linesBefore = lowResourceLines();
    }
}

TEST_F(DeviceWindowTest, WithoutTheMeasuredRateTheClockShowsItsLock) {
    // Set before open builds the window, so the General page is created with the setting already
    // in place.
    holder.getFallback()->setValue("showMeasuredSampleRate", "0");
    ASSERT_NO_FATAL_FAILURE(startSimHost());
    ASSERT_NO_FATAL_FAILURE(open());
    auto& general = window->getGeneralPage();
    EXPECT_EQ(general.getClockCaption().getText(), "Device clock:");
    // open has already waited for the device's lock, so this text is expected at once.
    EXPECT_EQ(general.getClockValue().getText(), "Locked");
}

// One row per setting of the optional pages; name becomes the suffix of the generated test name.
struct TabCase {
    const char* name;
    bool optional;
    int numFixedTabs;
    const char* tabs; // joined with ","
};

// Takes its parameters through WithParamInterface, as DeviceWindowTest already brings in the
// GoogleTest base class.
class DeviceWindowTabsTest : public DeviceWindowTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(DeviceWindowTabsTest, OptionalPagesFollowTheirKeys) {
    const auto& c = GetParam();
    for (const char* key : {"showSimpleTab", "showAdvancedTab", "showTestTab"})
        holder.getFallback()->setValue(key, c.optional ? "1" : "0");
    // A local window without a bus is enough here. The keys are written before it is built, and
    // the fixture's own window stays null.
    DeviceWindow tabsOnly;
    EXPECT_EQ(tabsOnly.getTabs().numFixedTabs, c.numFixedTabs);
    EXPECT_EQ(tabsOnly.getTabs().getTabNames().joinIntoString(","), c.tabs);
    // The test page pointer is null when its tab is switched off, so other code has to check it
    // before use.
    EXPECT_EQ(tabsOnly.getTestPage() != nullptr, c.optional);
}

const TabCase tabCases[] = {
    {"none", false, 1, "General"},
    {"all", true, 4, "General,Firmware Loader,Firmware Utils,Test"},
};

INSTANTIATE_TEST_SUITE_P(Table, DeviceWindowTabsTest, ::testing::ValuesIn(tabCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceWindowTest, NicknameEditsReachTheDeviceCutToItsRecord) {
    ASSERT_NO_FATAL_FAILURE(startSimHost());
    ASSERT_NO_FATAL_FAILURE(open());
    auto& field = window->getGeneralPage().getNicknameField();
    auto desk = device(kDeskGuid);
    // This letter takes two bytes in UTF-8, which makes the difference between a limit in bytes
    // and one in characters visible.
    const juce::String e_acute = juce::String::charToString(static_cast<juce::juce_wchar>(0xE9));
    struct Case {
        juce::String typed;
        juce::String stored;
    };
    // The record holds 63 bytes of text. Seventy n are cut to 63; 63 accented letters would need
    // 126 bytes and are cut to 31, which is 62 bytes, because half a letter is not stored. An
    // empty edit keeps the previous name, and the rows depend on their order for that.
    const Case cases[] = {
        {"  Studio  ", "Studio"},
        {juce::String::repeatedString("n", 70), juce::String::repeatedString("n", 63)},
        {juce::String::repeatedString(e_acute, 63), juce::String::repeatedString(e_acute, 31)},
        {"", juce::String::repeatedString(e_acute, 31)},
        {juce::String::repeatedString(e_acute, 31), juce::String::repeatedString(e_acute, 31)},
    };
    for (const auto& c : cases) {
        field.setText(c.typed, juce::sendNotificationSync);
        ASSERT_TRUE(pumpUntil([&] { return juce::String::fromUTF8(desk->nickname_text().c_str()) == c.stored; }))
            << c.typed << " -> " << desk->nickname_text();
        // The field must show the stored name, not the typed one, so a cut or refused edit is
        // visible to the user.
        EXPECT_EQ(field.getText(), c.stored);
    }
    // Leaves time for the last name to reach the simulated device before its status is read.
    pump(300);
    const auto status = nlohmann::json::parse(simctl({"status"}));
    EXPECT_EQ(juce::String::fromUTF8(status["devices"][0]["nickname"].get<std::string>().c_str()),
              juce::String::repeatedString(e_acute, 31));
}

TEST_F(DeviceWindowTest, ShiftClickOnTheUnselectedRowOpensTheLog) {
    ASSERT_NO_FATAL_FAILURE(startSimHost());
    ASSERT_NO_FATAL_FAILURE(open());
    auto* second = row(1);
    ASSERT_NE(second, nullptr);
    // Calls the row's handler directly with the shift modifier; no real mouse or window focus is
    // involved.
    second->mouseDown(click(*second, juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier));
    pump(50);
    auto* log = EventLogWindow::getInstanceWithoutCreating();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(log->getWidth(), 540);
    EXPECT_EQ(log->getHeight(), 590);
    // The same click also selects the row, so the log and the selection have to work together.
    EXPECT_EQ(window->getDeviceList().getSelectedRow(), 1);
}

TEST_F(DeviceWindowTest, APlainClickOnlySelects) {
    ASSERT_NO_FATAL_FAILURE(startSimHost());
    ASSERT_NO_FATAL_FAILURE(open());
    auto* second = row(1);
    second->mouseDown(click(*second, juce::ModifierKeys::leftButtonModifier));
    pump(50);
    // Looks without creating, since asking for the instance in the usual way would make the very
    // window that must not appear. Both a missing and a hidden window pass.
    auto* log = EventLogWindow::getInstanceWithoutCreating();
    EXPECT_TRUE(log == nullptr || !log->isVisible());
    EXPECT_EQ(window->getDeviceList().getSelectedRow(), 1);
}

TEST_F(DeviceWindowTest, AnEventLogsAddsToTheTooltipAndBlinksFortyOneTicks) {
    ASSERT_NO_FATAL_FAILURE(startSimHost());
    ASSERT_NO_FATAL_FAILURE(open());
    auto* first = row(0);
    first->logEvent("Device unlocked.", true);
    pump(20);
    EXPECT_TRUE(log->texts.contains("Desk Model A : Device unlocked."));
    const auto tooltip = first->getTooltip();
    EXPECT_TRUE(tooltip.startsWith("Shift+Click to see event log.\n"));
    EXPECT_TRUE(tooltip.endsWith(" : Device unlocked.")) << tooltip;
    EXPECT_EQ(first->getBlink(), 40);
    // Stops the real timer so that only the calls in the loop below count as ticks.
    first->stopTimer();
    int ticks = 0;
    // The limit of 100 ends the loop if the tooltip never returns to the plain hint; the count
    // check then fails instead of the test hanging.
    while (first->getTooltip() != "Shift+Click to see event log." && ticks < 100) {
        first->timerCallback();
        ++ticks;
    }
    // The counter reads 40 after the event, and the tooltip is plain again at the 41st call, one
    // tick more than the counter's value.
    EXPECT_EQ(ticks, 41);
}

TEST_F(DeviceWindowTest, TestModeFifteenReachesTheDevice) {
    ASSERT_NO_FATAL_FAILURE(startSimHost());
    ASSERT_NO_FATAL_FAILURE(open());
    auto* page = window->getTestPage();
    // Item ids are one higher than the mode numbers, because JUCE uses id 0 for no selection; id
    // 16 is therefore test15.
    page->getTestModeBox().setSelectedId(16, juce::sendNotificationSync);
    EXPECT_EQ(page->getTestModeBox().getText(), "test15");
    page->getSetTestModeButton().triggerClick(); // delivered by the pump below
    pump(300);
    // The window is destroyed before the simulated host is stopped, so it is not listening while
    // the host goes away.
    window.reset();
    const auto report = stopWithReport();
    // The output may have other text in front, so parsing starts at the first brace.
    const auto start = report.find('{');
    ASSERT_NE(start, std::string::npos) << report;
    const auto json = nlohmann::json::parse(report.substr(start));
    bool found = false;
    // Finds the device by a part of its guid; an entry without a guid reads as an empty string and
    // is passed over.
    for (const auto& entry : json["bus"]["devices"])
        if (entry.value("guid", "").find("401001") != std::string::npos) {
            EXPECT_EQ(entry["test_mode"], 15);
            found = true;
        }
    // Without this check the test would pass when no entry matched and the mode was never
    // compared.
    EXPECT_TRUE(found) << report;
}

TEST_F(DeviceWindowTest, LockedByAnotherHost) {
    ASSERT_NO_FATAL_FAILURE(startSimHost(std::string(OLBIN_SIM_CONFIG_DIR) + "/owned-elsewhere.json"));
    ASSERT_NO_FATAL_FAILURE(open());
    // The device in question is in the second row, so it has to be selected before the General
    // page can show its state.
    window->getDeviceList().selectRow(1);
    ASSERT_TRUE(pumpUntil([&] { return window->getGeneralPage().getStatusValue().getText() == "locked by another host computer"; }))
        << window->getGeneralPage().getStatusValue().getText();
}

} // namespace
} // namespace olbin::cpl::test
