// The "Bus" page on a bus of the stand-in driver: what the boxes show, which choices reach the
// driver, and the lock badge.
#include "bus/BusGeneralComponent.h"
#include "mixer/ColourIds.h"
#include "shared/selectors.h"
#include "tests/cpl/CplFixture.h"

#include <atomic>
#include <thread>

namespace olbin::cpl::test {
namespace {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

// Each test hands attach() its driver records. That publishes them, starts the model, registers a
// new page as listener of the first bus and waits until the page has caught up. The test then
// changes records or picks in the boxes, and checks the page, the log or the driver's request
// list. The service, bus and page are unusable before attach().
class BusPageTest : public CplTest {
protected:
    // Starts the model on records and attaches a page (made after the defaults are set).
    void attach(const pal::test::StandInRecords& records) {
        // Published before start(), so that the service is already there when the model looks for
        // buses.
        service = driver_.publish(records);
        ASSERT_TRUE(start());
        bus = first_bus();
        ASSERT_NE(bus, nullptr);
        page = std::make_unique<BusGeneralComponent>();
        page->setBounds(0, 0, 692, 94);
        bus->add_listener(page.get());
        settle();
    }
    // Waits out the page's pending asynchronous update, then runs the loop 30 ms longer so that
    // messages which that update posts are handled too.
    void settle() { ASSERT_TRUE(pumpUntil([&] { return !page->isUpdatePending(); })); pump(30); }
    // The synchronous notification means the page's handler has run when this returns. Rate and
    // source ids are the enum value plus one, because JUCE keeps id 0 for "nothing selected".
    void choose(juce::ComboBox& box, int id) { box.setSelectedId(id, juce::sendNotificationSync); }
    void TearDown() override {
        // The page goes first, so it is no longer a listener of the bus when the base fixture
        // tears down.
        page.reset();
        CplTest::TearDown();
    }

    int service = 0;
    event_bus* bus = nullptr;
    std::unique_ptr<BusGeneralComponent> page;
};

TEST_F(BusPageTest, ShowsTheBusSettingsAndTheMasterByName) {
    attach(twoDevices());
    EXPECT_EQ(page->getRateBox().getText(), "48kHz");
    // The records' clock_caps of 0x07 has three bits set, hence three rates.
    EXPECT_EQ(page->getRateBox().getNumItems(), 3);
    EXPECT_EQ(page->getSyncBox().getText(), "Internal");
    EXPECT_EQ(page->getMasterBox().getText(), "Desk Model A");
    EXPECT_EQ(page->getMasterBox().getTooltip(), "Unique Id: 0A0B0C0000401001");
    EXPECT_EQ(page->getOpModeBox().getText(), "Normal Mode");
    EXPECT_TRUE(page->isEnabled());
    // Only presence is checked, so neither the order of these lines nor other lines among them
    // matter.
    for (const char* line : {"sample rate changes are allowed.", "sync source changes are allowed.",
                             "master device changes are allowed.", "operation mode changes are allowed.",
                             "nickname changes are allowed."})
        EXPECT_TRUE(log->texts.contains(line)) << line;
}

// One row: the capability masks, the two defaults keys as strings, and the visibility expected. A
// box hides only when its mask has a single entry and its key is on. The built-in
// hideSyncsIfSingle is "1", so a null there still hides a lone source.
struct HideCase {
    const char* name;
    uint32_t clock_caps;
    uint32_t sync_caps;
    const char* hideRatesIfSingle; // null: the key is absent
    const char* hideSyncsIfSingle;
    bool rateShown;
    bool syncShown;
};

class BusPageHideTest : public BusPageTest, public ::testing::WithParamInterface<HideCase> {};

TEST_P(BusPageHideTest, SingleEntryBoxesHideAsTheDefaultsSay) {
    const auto& c = GetParam();
    // A null must skip the call rather than write an empty value, so that whatever the built-in
    // defaults say stays in force.
    if (c.hideRatesIfSingle != nullptr)
        holder.getFallback()->setValue("hideRatesIfSingle", c.hideRatesIfSingle);
    if (c.hideSyncsIfSingle != nullptr)
        holder.getFallback()->setValue("hideSyncsIfSingle", c.hideSyncsIfSingle);
    auto records = twoDevices();
    records.config.clock_caps = c.clock_caps;
    records.config.sync_caps = c.sync_caps;
    attach(records);
    EXPECT_EQ(page->getRateBox().isVisible(), c.rateShown);
    EXPECT_EQ(page->getRateLabel().isVisible(), c.rateShown);
    EXPECT_EQ(page->getSyncBox().isVisible(), c.syncShown);
    EXPECT_EQ(page->getSyncLabel().isVisible(), c.syncShown);
}

// In the third row bits 1 and 2 make two rates, so the rate box shows although its key is "1",
// while the lone source bit 12 hides the source box through the built-in default.
const HideCase hideCases[] = {
    {"one_rate_hidden_when_asked", 1u << 2, 1u << 12, "1", nullptr, false, false},
    {"one_rate_shown_without_the_key", 1u << 2, 1u << 12, nullptr, nullptr, true, false},
    {"two_rates_shown_though_asked", (1u << 1) | (1u << 2), 1u << 12, "1", nullptr, true, false},
    {"one_source_shown_when_not_hidden", 1u << 2, 1u << 12, nullptr, "0", true, true},
    {"two_sources_shown", 1u << 2, (1u << 0) | (1u << 12), nullptr, nullptr, true, true},
};

INSTANTIATE_TEST_SUITE_P(Table, BusPageHideTest, ::testing::ValuesIn(hideCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The mask 0xFF sets eight bits but the box lists seven rates, so bit 7 adds no item and index 7
// has nothing to select.
TEST_F(BusPageTest, RateIndexSevenShowsAnEmptyBoxOverTheSupportedRates) {
    auto records = twoDevices();
    records.config.clock = 7;
    records.config.clock_caps = 0xFF;
    attach(records);
    EXPECT_EQ(page->getRateBox().getText(), "");
    EXPECT_EQ(page->getRateBox().getNumItems(), 7);
}

TEST_F(BusPageTest, OnlyAChoiceOtherThanTheOneInForceCallsASetter) {
    attach(twoDevices());
    // Drops the requests made while starting, so that the counts below come from the choices
    // alone.
    driver_.clear_requests(service);
    // These four repeat the settings in force and must not cause a request.
    choose(page->getRateBox(), CLOCK_48000 + 1);
    choose(page->getOpModeBox(), 2);
    choose(page->getMasterBox(), 1);
    choose(page->getSyncBox(), SYNC_INTERNAL + 1);
    EXPECT_EQ(driver_.requests(service).size(), 0u);

    // Now each pick differs from what is in force: 44.1 kHz against 48 kHz, mode id 4 against 2,
    // the second device against the first. Each must reach its own setter exactly once.
    choose(page->getRateBox(), CLOCK_44100 + 1);
    choose(page->getOpModeBox(), 4);
    choose(page->getMasterBox(), 2);
    EXPECT_EQ(requestCount(service, kIoctlClockSet), 1u);
    EXPECT_EQ(requestCount(service, kIoctlOpModeSet), 1u);
    EXPECT_EQ(requestCount(service, kIoctlMasterSet), 1u);
}

TEST_F(BusPageTest, ARefusedRateLogsTwoLinesAndTheBoxReturns) {
    auto records = twoDevices();
    attach(records);
    // Only the clock setter gets an error result, and only after the page has attached on working
    // records.
    records.results[kIoctlClockSet] = kIOReturnError;
    driver_.set_records(service, records);
    // Attaching logs lines of its own; emptying the list makes indexes 0 and 1 belong to the
    // refusal.
    log->texts.clear();
    choose(page->getRateBox(), CLOCK_44100 + 1);
    // Waits for both the restored text and the two lines, so that neither is read too early; the
    // exact count is checked next.
    ASSERT_TRUE(pumpUntil([&] { return page->getRateBox().getText() == "48kHz" && log->texts.size() >= 2; }));
    ASSERT_EQ(log->texts.size(), 2);
    EXPECT_EQ(log->texts[0], "Could not change sample rate.");
    EXPECT_EQ(log->texts[1], "Driver not installed");
}

TEST_F(BusPageTest, AMasterWithoutNicknameIsMissingAndNamedByItsIdInTheTooltip) {
    auto records = twoDevices();
    records.config = pal::test::standin_config({{kDeskGuid, "", 1, 0}, {kRackGuid, "Rack Model D", 1, 1}});
    attach(records);
    // Only devices with a nickname become items. The desk is master but unnamed, so the rack is
    // the sole item and nothing is selected, which JUCE reports as id 0.
    EXPECT_EQ(page->getMasterBox().getNumItems(), 1);
    EXPECT_EQ(page->getMasterBox().getItemText(0), "Rack Model D");
    EXPECT_EQ(page->getMasterBox().getSelectedId(), 0);
    EXPECT_EQ(page->getMasterBox().getText(), "");
    EXPECT_EQ(page->getMasterBox().getTooltip(), "Unique Id: 0A0B0C0000401001");
}

TEST_F(BusPageTest, ANicknameTheDriverReportsLaterShowsInTheMasterBox) {
    auto records = twoDevices();
    records.config = pal::test::standin_config({{kDeskGuid, "", 1, 0}, {kRackGuid, "", 1, 1}});
    attach(records);
    // Without nicknames neither device is listed, so the two items found at the end can only come
    // from the later configuration.
    ASSERT_EQ(page->getMasterBox().getNumItems(), 0);
    records.config = pal::test::standin_config({{kDeskGuid, "Desk Model A", 1, 0}, {kRackGuid, "Rack Model D", 1, 1}});
    // The new configuration, then device information changed: the devices take their entries.
    announce(service, records, false);
    driver_.notify(service, BUS_NOTIFICATION_DEVICE);
    ASSERT_TRUE(pumpUntil([&] { return page->getMasterBox().getText() == "Desk Model A"; }));
    EXPECT_EQ(page->getMasterBox().getNumItems(), 2);
}

TEST_F(BusPageTest, NoDevicesBlanksTheBoxes) {
    pal::test::StandInRecords records;
    records.config = pal::test::standin_config({});
    attach(records);
    EXPECT_EQ(page->getRateBox().getText(), "");
    EXPECT_EQ(page->getSyncBox().getText(), "");
    EXPECT_EQ(page->getOpModeBox().getText(), "");
    EXPECT_EQ(page->getMasterBox().getNumItems(), 0);
}

TEST_F(BusPageTest, ABusChangeArrivingWhileThePagesOwnSelectionIsPendingWritesNothing) {
    auto records = twoDevices();
    attach(records);
    driver_.clear_requests(service);
    // The page is told of 44.1 kHz, and before its update runs the bus moves on to 32 kHz.
    records.config.clock = CLOCK_44100;
    announce(service, records, false);
    records.config.clock = CLOCK_32000;
    announce(service, records, false);
    // The model hears of the change on its own thread: wait for the page to show it.
    EXPECT_TRUE(pumpUntil([&] { return page->getRateBox().getText() == "32kHz"; }));
    // An update still pending once 32kHz shows could change the box or send a request; it has to
    // run before the final checks.
    settle();
    EXPECT_EQ(page->getRateBox().getText(), "32kHz");
    // Setting the box from a bus change must not count as a user's choice. If the page passed its
    // own selection on, a clock request would be counted here.
    EXPECT_EQ(requestCount(service, kIoctlClockSet), 0u);
}

TEST_F(BusPageTest, DetachClearsAndDisablesThePage) {
    attach(twoDevices());
    bus->remove_listener(page.get());
    // The page clears itself through an asynchronous update after removal, so the checks have to
    // wait for it.
    settle();
    EXPECT_FALSE(page->isEnabled());
    EXPECT_EQ(page->getRateBox().getNumItems(), 0);
    EXPECT_EQ(page->getMasterBox().getTooltip(), "When a Master is selected, hover here to see its bus id.");
}

TEST_F(BusPageTest, APageDestroyedWhileTheBusKeepsNotifyingIsNeverCalledAfterwards) {
    auto records = twoDevices();
    attach(records);
    std::atomic<bool> stop{false};
    // Notifies without pause from a second thread, so that pages join and leave the bus while
    // notifications are being delivered.
    std::thread notifier([&] {
        while (!stop.load()) {
            driver_.notify(service, BUS_NOTIFICATION_CONFIG);
            driver_.notify(service, BUS_NOTIFICATION_INTERFACE_READY);
            driver_.notify(service, BUS_NOTIFICATION_DEVICE);
        }
    });
    // Each of the twenty pages lives for about 5 ms and is destroyed without remove_listener(), so
    // leaving the bus is up to its destructor.
    for (int round = 0; round < 20; ++round) {
        auto another = std::make_unique<BusGeneralComponent>();
        bus->add_listener(another.get());
        pump(5);
        another.reset();
    }
    page.reset();
    // The thread reads the local flag by reference and must be joined before the test returns;
    // destroying a std::thread that is still joinable terminates the process.
    stop = true;
    notifier.join();
    // The listener list is read under the model's base lock; finding it empty shows that all the
    // destroyed pages, including the fixture's, took themselves off.
    pelm::vorl::base_guard guard(&pelm::vorl::s_root_base);
    EXPECT_TRUE(bus->m_listeners.empty());
}

// The badge's picture: a locked master shows only text; an unlocked one the boxed warning, whose
// box is filled with DeviceBackground.
bool showsWarningBox(LockStatusComponent& badge) {
    // The image starts out transparent, so the sample at (40, 30) has the fill colour only if the
    // badge painted there.
    juce::Image image(juce::Image::ARGB, 150, 40, true);
    juce::Graphics g(image);
    badge.paintEntireComponent(g, false);
    return image.getPixelAt(40, 30) == badge.findColour(::ColourIds::DeviceBackground);
}

TEST_F(BusPageTest, TheBadgeShowsLockedAndUnlocked) {
    auto records = twoDevices();
    attach(records);
    auto& badge = page->getLockStatus();
    ASSERT_TRUE(badge.isFollowing());
    EXPECT_TRUE(badge.isLocked());
    EXPECT_TRUE(badge.getTooltip().isEmpty());
    EXPECT_FALSE(showsWarningBox(badge));

    // The clock record and the lock quadlet are both in place before the notification goes out, so
    // what the model reads in response already says unlocked.
    records.clocks[0].lock_status = 0;
    driver_.set_records(service, records);
    records.quadlets.quadlets[0] = DEVICE_NOTIFICATION_LOCK;
    driver_.set_records(service, records);
    driver_.notify(service, BUS_NOTIFICATION_DEVICE);
    ASSERT_TRUE(pumpUntil([&] { return !badge.isLocked() && badge.getTooltip().isNotEmpty(); }));
    EXPECT_EQ(badge.getTooltip(), "The system is not locked because the master device is not locked. "
                                  "Verify that the Sync Source is valid.");
    EXPECT_TRUE(showsWarningBox(badge));
}

} // namespace
} // namespace olbin::cpl::test
