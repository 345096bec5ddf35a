// The main window's content on the stand-in driver: start-up alerts, attaching to the first bus,
// the F5 colour refresh, the info page, and a driver that stops and starts.
#include "app/ContentComp.h"
#include "bus/BusWindow.h"
#include "dialogs/Dialogs.h"
#include "mixer/ColourIds.h"
#include "tests/cpl/CplFixture.h"

namespace olbin::cpl::test {
namespace {

// Answers every alert with its first button and keeps the texts.
class RecordingDialogs : public Dialogs::Handler {
public:
    // The object is the installed handler for its whole life. It must exist before any content is
    // built, because start-up alerts can come as early as the constructor of ContentComp.
    RecordingDialogs() { Dialogs::setHandler(this); }
    ~RecordingDialogs() override { Dialogs::setHandler(nullptr); }
    int ask(const Dialogs::Alert& alert) override {
        texts.add(alert.text);
        return 0;
    }
    // A file request is answered with an empty File and leaves no entry in texts.
    juce::File choose(const Dialogs::FileRequest&) override { return {}; }
    juce::StringArray texts;
};

class FrameTest : public CplTest {
protected:
    // Call this after publishing the drivers a test wants at start-up; whatever is published later
    // counts as a change while running.
    void makeContent() {
        content = std::make_unique<ContentComp>();
        content->setBounds(0, 0, 700, 640);
        // Waits for both the start-up announcement and any pending asynchronous update, so the
        // pages are filled before a test reads them. The short pump afterwards lets messages
        // posted by that last update arrive.
        ASSERT_TRUE(pumpUntil([&] { return content->startUpAnnounced() && !content->isUpdatePending(); }));
        pump(50);
    }
    void TearDown() override {
        // The content goes while the fixture's base is still set up and the dialogs handler is
        // still installed; the base is torn down only afterwards.
        content.reset();
        CplTest::TearDown();
    }
    // Declared before content, so the handler is installed before the content is made and outlives
    // it.
    RecordingDialogs dialogs;
    std::unique_ptr<ContentComp> content;
};

TEST_F(FrameTest, ABusWithDevicesAttachesOnceAndTheInfoPageShowsTheDriverVersion) {
    driver_.publish(twoDevices());
    makeContent();
    // An empty joined text means that no alert came at all.
    EXPECT_EQ(dialogs.texts.joinIntoString("|"), "");
    auto* window = content->getBusWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getTabs().getTabNames().joinIntoString(","), "Bus,Info");
    EXPECT_EQ(window->getInfoPage().getDriverLabel().getText(), "Driver version: \n4.2.1.40723 beta");
    EXPECT_EQ(window->getInfoPage().getPalLabel().getText(), "PAL version: \n4.2.1.40723 beta");
    EXPECT_EQ(window->getGeneralPage().getMasterBox().getText(), "Desk Model A");

    // "bus changed" again: each window stays registered once.
    content->actionListenerCallback("bus changed");
    content->actionListenerCallback("bus changed");
    // The guard on the root base is held to the end of the test, because the lines below read the
    // bus's listener list directly.
    pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
    auto* bus = window->m_subject.get();
    ASSERT_NE(bus, nullptr);
    // The window was registered at start-up and "bus changed" came twice more, so a count of 1
    // shows that repeated messages add no second entry.
    EXPECT_EQ(std::count(bus->m_listeners.begin(), bus->m_listeners.end(), window), 1);
}

// Nothing is published before the content is made. The bus window still exists in that case, and
// its labels carry the "unknown" text.
TEST_F(FrameTest, NoDriverServiceGivesOneNoDevicesAlertAndEmptyWindows) {
    makeContent();
    EXPECT_EQ(dialogs.texts.joinIntoString("|"), "No devices found.\n\nConnect device(s).");
    EXPECT_EQ(content->getBusWindow()->getInfoPage().getDriverLabel().getText(),
              "Driver version: \n- unknown -  no devices found.");
}

TEST_F(FrameTest, TwoBusesOfWhichOneIsEmptyGiveOneAlert) {
    driver_.publish(twoDevices());
    pal::test::StandInRecords empty;
    empty.config = pal::test::standin_config({});
    driver_.publish(empty);
    makeContent();
    // The texts are joined with "|", so a second alert would show up in the comparison. One empty
    // bus is enough for the alert even though the other lists two devices.
    EXPECT_EQ(dialogs.texts.joinIntoString("|"), "No devices found.\n\nConnect device(s).");
}

TEST_F(FrameTest, ADriverOfAnotherInterfaceVersionAlertsTwiceAndQuits) {
    auto records = twoDevices();
    // Any test that leaves api_version alone gets past the version check; 4100 makes this driver
    // fail it.
    records.api_version = 4100;
    driver_.publish(records);
    // Built directly instead of through makeContent, since start-up never completes here. Both
    // alerts are expected right after the constructor, with no messages pumped, and no bus window
    // is made.
    content = std::make_unique<ContentComp>();
    EXPECT_EQ(dialogs.texts.joinIntoString("|"),
              "Error: Driver version mismatch\n\nThis application requires driver version 4.2.1\n\n"
              "Please check the driver configuration.|Driver not found.\n\nPlease check the driver configuration.");
    EXPECT_EQ(content->getBusWindow(), nullptr);
    EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}

struct F5Case {
    const char* name;
    // The text stored under F5RefreshesColours: "0" forbids the dump and "1" allows it.
    const char* refreshes;
    int modifiers; // with F5; a plain number, so no JUCE object outlives the leak check
    int lines;
};

class F5Test : public FrameTest, public ::testing::WithParamInterface<F5Case> {};

TEST_P(F5Test, F5IsConsumedAndDumpsTheColoursOnlyWhenAllowed) {
    const auto& c = GetParam();
    // Written to the fallback defaults before the content is made, so it is in place whenever the
    // program looks it up.
    holder.getFallback()->setValue("F5RefreshesColours", c.refreshes);
    driver_.publish(twoDevices());
    makeContent();
    // Start-up may have logged lines of its own; clearing them leaves only what the key press
    // writes.
    log->texts.clear();
    // The key counts as handled even in the "off" case, where nothing is logged.
    EXPECT_TRUE(content->keyPressed(juce::KeyPress(juce::KeyPress::F5Key, c.modifiers, 0)));
    pump(100);
    // A dump has 32 lines: the heading at index 0, then 31 colours at indexes 1 to 31, which is
    // why the last colour is looked for at 31.
    ASSERT_EQ(log->texts.size(), c.lines);
    if (c.lines > 0) {
        EXPECT_EQ(log->texts[0], "Dumping current color settings:");
        // The built-in defaults choose the generated scheme; the dump gives its colours.
        EXPECT_EQ(log->texts[1], PELMLookAndFeel::dumpLine("TitleBar", lookAndFeel.findColour(::ColourIds::TitleBar)));
        EXPECT_EQ(log->texts[31], PELMLookAndFeel::dumpLine("ProgressBarForeground",
                                                            lookAndFeel.findColour(::ColourIds::ProgressBarForeground)));
        EXPECT_NE(log->texts[1], "<VALUE name=\"TitleBar\" val=\"0C0C0C\"/>"); // not the explicit value
    }
    // Another function key is left unhandled, so it can travel on to other components.
    EXPECT_FALSE(content->keyPressed(juce::KeyPress(juce::KeyPress::F4Key)));
}

const F5Case f5Cases[] = {
    {"off", "0", 0, 0},
    {"on", "1", 0, 32},
    {"on_with_shift", "1", juce::ModifierKeys::shiftModifier, 32},
};

// Uses each row's name as the test's suffix, so names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, F5Test, ::testing::ValuesIn(f5Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, DriverStopEmptiesThePagesAndAStartFillsThemAgain) {
    const int service = driver_.publish(twoDevices());
    makeContent();
    // These references are taken before the stop and used again after the restart, so the test
    // relies on the same window and pages surviving both.
    auto& info = content->getBusWindow()->getInfoPage();
    auto& general = content->getBusWindow()->getGeneralPage();
    driver_.terminate(service);
    // The stop reaches the pages through the message loop. Both pages are awaited together,
    // because one may be emptied before the other.
    ASSERT_TRUE(pumpUntil([&] {
        return info.getDriverLabel().getText().endsWith("- unknown -  no devices found.") && !general.isEnabled();
    }));
    EXPECT_EQ(general.getRateBox().getNumItems(), 0);
    EXPECT_FALSE(general.getLockStatus().isFollowing());
    // This publishes a new service, not the terminated one, and the existing window has to pick it
    // up.
    driver_.publish(twoDevices());
    ASSERT_TRUE(pumpUntil([&] {
        return info.getDriverLabel().getText().endsWith("4.2.1.40723 beta") && general.getRateBox().getText() == "48kHz";
    }));
    EXPECT_TRUE(general.isEnabled());
    EXPECT_TRUE(general.getLockStatus().isFollowing());
}

} // namespace
} // namespace olbin::cpl::test
