// Discovery of the driver's services: the private notification thread and a caller's running
// loop, services terminated and published again, scans that change nothing, attach failures
// and a system destroyed after its first scan failed.
#include "platform/user/CFRunLoop.h"
#include "tests/pal/ModelFixture.h"

#include <future>
#include <thread>

namespace olbin::pal::test {
namespace {

using namespace pelm::vorl;

constexpr uint64_t kDeskGuid = 0x0a0b0c0000401001ull;
constexpr uint64_t kRackGuid = 0x0a0b0c0001002002ull;

// The nickname and slot are the same for each service, so the tests tell the buses apart by the
// GUID of their one device.
StandInRecords one_device(uint64_t guid) {
    StandInRecords records;
    records.config = standin_config({{guid, "device", 1, 0}});
    return records;
}

// Takes s_root_base's guard because scans change m_buses on another thread.
size_t bus_count(test_system& system) {
    base_guard guard(&s_root_base);
    return system.m_buses.size();
}

using DiscoveryTest = ModelTest;

TEST_F(DiscoveryTest, CreatedOutsideARunningLoopEveryServiceIsListedWhenCreateReturns) {
    driver_.publish(one_device(kDeskGuid));
    driver_.publish(one_device(kRackGuid));
    ASSERT_TRUE(start());
    EXPECT_TRUE(system_->has_private_thread());
    EXPECT_EQ(bus_count(*system_), 2u);
    // Both services are found by the first scan, and a scan announces once however many buses it
    // adds: 1, not 2.
    EXPECT_EQ(system_->updates, 1);
}

TEST_F(DiscoveryTest, AChangingScanAnnouncesBusChangedOnTheMessageThread) {
    // Collects the messages and checks on each delivery that it happens on the message thread,
    // although the scan behind it runs on the notification thread.
    struct Heard : juce::ActionListener {
        std::vector<std::string> messages;
        void actionListenerCallback(const juce::String& message) override {
            EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
            messages.push_back(message.toStdString());
        }
    } heard;
    ASSERT_TRUE(start());
    system_->addActionListener(&heard);
    const int service = driver_.publish(one_device(kDeskGuid));
    EXPECT_EQ(system_->updates, 0) << "a first scan that finds nothing announces nothing";
    ASSERT_TRUE(eventually([&] { return system_->updates == 1; }));
    // JUCE delivers action messages through the message queue, so the listener hears nothing until
    // this thread runs the dispatch loop for a while.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(heard.messages, std::vector<std::string>{"bus changed"});
    EXPECT_EQ(system_->m_first_bus_id, first_bus()->id()) << "the first bus with devices";
    driver_.terminate(service);
    ASSERT_TRUE(eventually([&] { return system_->updates == 2; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(heard.messages.size(), 2u) << "also when no bus is left";
    system_->removeActionListener(&heard);
}

TEST_F(DiscoveryTest, OneTerminatedBusLeavesAndTheOtherKeepsItsConnectionAndListeners) {
    const int first = driver_.publish(one_device(kDeskGuid));
    driver_.publish(one_device(kRackGuid));
    ASSERT_TRUE(start());
    recording_bus_listener leaving(&log_, "leaving");
    recording_bus_listener staying(&log_, "staying");
    event_bus* kept = nullptr;
    {
        base_guard guard(&s_root_base);
        ASSERT_EQ(system_->m_buses.size(), 2u);
        for (const auto& bus : system_->m_buses) {
            // The order in which the services were found is not relied on, so the device's GUID
            // decides which listener the bus gets.
            const bool is_first = bus->m_devices.front()->guid() == kDeskGuid;
            bus->add_listener(is_first ? &leaving : &staying);
            if (!is_first)
                kept = bus.get();
        }
    }
    driver_.terminate(first);
    ASSERT_TRUE(eventually([&] { return bus_count(*system_) == 1; }));
    EXPECT_TRUE(log_.contains("leaving unmount"));
    EXPECT_TRUE(log_.contains("device " + hex_guid(kDeskGuid) + " unmount"));
    EXPECT_FALSE(log_.contains("staying unmount"));
    {
        base_guard guard(&s_root_base);
        // The same object must still be there. A bus that was closed and opened again would have
        // lost its listener and its connection.
        EXPECT_EQ(system_->m_buses.front().get(), kept);
    }
    EXPECT_TRUE(kept->is_open());
    // The start made the first announcement, the termination the second.
    EXPECT_TRUE(eventually([&] { return system_->updates == 2; }))
        << "the changing scan announced \"bus changed\"";
    kept->remove_listener(&staying);
}

TEST_F(DiscoveryTest, APublishedServiceGetsANewBusAndAnUnchangedScanAnnouncesNothing) {
    const int first = driver_.publish(one_device(kDeskGuid));
    ASSERT_TRUE(start());
    event_bus* before = first_bus();
    uint64_t before_id = 0;
    // The registry ID is read while the first bus still exists. IDs are compared instead of bus
    // pointers, since a new object may be given the address of the old one.
    IORegistryEntryGetRegistryEntryID(before->id(), &before_id);
    driver_.terminate(first);
    ASSERT_TRUE(eventually([&] { return bus_count(*system_) == 0; }));
    driver_.publish(one_device(kDeskGuid));
    ASSERT_TRUE(eventually([&] { return bus_count(*system_) == 1; }));
    uint64_t after_id = 0;
    IORegistryEntryGetRegistryEntryID(first_bus()->id(), &after_id);
    EXPECT_NE(after_id, before_id);
    // Start, the termination and the publication each announced a change.
    ASSERT_TRUE(eventually([&] { return system_->updates == 3; }));
    // Nothing has changed since the last publication, so scan() returns false. The pause that
    // follows gives a wrong announcement time to arrive before the count is checked again.
    EXPECT_FALSE(system_->scan());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(system_->updates, 3);
}

TEST_F(DiscoveryTest, AnAttachFailureOnTheNotificationThreadIsReportedAndRetried) {
    ASSERT_TRUE(start());
    StandInRecords old_driver = one_device(kDeskGuid);
    old_driver.api_version = 4100;
    const int refusing = driver_.publish(old_driver);
    // The scan runs on the notification thread, where no caller could catch an exception, so the
    // failure arrives as a logged system error. The version exception appears wrapped in the
    // general driver one.
    ASSERT_TRUE(eventually([&] { return log_.contains("system error xptn_driver_version->xptn_driver"); }));
    EXPECT_EQ(bus_count(*system_), 0u);
    EXPECT_TRUE(system_->had_error());
    // The service now reports a version that is accepted. The rack's publication starts the next
    // scan, which takes in the refused service as well, hence two buses.
    driver_.set_records(refusing, one_device(kDeskGuid));
    driver_.publish(one_device(kRackGuid));
    EXPECT_TRUE(eventually([&] { return bus_count(*system_) == 2; }));
}

TEST_F(DiscoveryTest, ASystemWhoseFirstScanFailedIsDestroyedCleanly) {
    StandInRecords old_driver = one_device(kDeskGuid);
    old_driver.api_version = 4102;
    driver_.publish(old_driver);
    // The failed start leaves the system object in place, in the stopped state. Closing and
    // releasing it must work from there.
    ASSERT_FALSE(start());
    EXPECT_EQ(failure.m_description, "Driver version mismatch");
    EXPECT_EQ(system_->start_state(), uint32_t(system_impl::stopped));
    system_->close_all();
    system_.reset();
    // A later publication must reach no freed system.
    driver_.publish(one_device(kRackGuid));
    // Leaves time for a notification still registered for the destroyed system to arrive. The test
    // has no expectation after this; a call into freed memory would show as a crash or an ASan
    // report.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(DiscoveryTest, CreatedInsideARunningLoopNothingIsListedUntilANotification) {
    driver_.publish(one_device(kDeskGuid));
    // The system lives on the loop's thread: created and destroyed by the loop's own work, as
    // the callbacks run there.
    struct Work {
        reference<test_system>* system;
        CallLog* log;
        // Set last in the creating step, after the system pointer and the count are written, so a
        // test thread that sees true may read both.
        std::atomic<bool> created{false};
        std::atomic<bool> destroyed{false};
        // A start value that no scan here can give, so a count that was never written cannot pass
        // for the expected 0.
        size_t listed_at_create = 99;
    } work{&system_, &log_};
    std::promise<std::pair<CFRunLoopRef, CFRunLoopSourceRef>> started;
    std::thread loop_thread([&] {
        CFRunLoopRef loop = CFRunLoopGetCurrent();
        CFRunLoopSourceContext context{0, &work, [](void* info) {
                                           auto* w = static_cast<Work*>(info);
                                           // One source does both jobs: its first firing creates
                                           // the system and its second one, signalled near the end
                                           // of the test, closes and releases it.
                                           if (!w->created) {
                                               *w->system = new test_system(w->log);
                                               (*w->system)->create();
                                               w->listed_at_create = bus_count(**w->system);
                                               w->created = true;
                                               return;
                                           }
                                           (*w->system)->close_all();
                                           w->system->reset();
                                           w->destroyed = true;
                                       }};
        CFRunLoopSourceRef source = CFRunLoopSourceCreate(nullptr, 0, &context);
        CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
        // Signalled before the loop runs, so the first firing comes as soon as CFRunLoopRun()
        // starts and the system is created inside a running loop.
        CFRunLoopSourceSignal(source);
        started.set_value({loop, source});
        CFRunLoopRun();
        CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
        CFRelease(source);
    });
    const auto [loop, source] = started.get_future().get();
    ASSERT_TRUE(eventually([&] { return work.created.load(); }));
    // create() does not wait for a scan here, since notifications are served by this same loop,
    // which is still busy with the creating step. For that reason no private thread exists either.
    EXPECT_EQ(work.listed_at_create, 0u);
    EXPECT_FALSE(system_->has_private_thread());
    driver_.publish(one_device(kRackGuid));
    EXPECT_TRUE(eventually([&] {
        base_guard guard(&s_root_base);
        return system_->m_buses.size() == 2;
    })) << "the publication's scan finds both services";
    CFRunLoopSourceSignal(source);
    // Signalling a source does not wake a sleeping loop, so a signal from another thread needs
    // this call as well.
    CFRunLoopWakeUp(loop);
    EXPECT_TRUE(eventually([&] { return work.destroyed.load(); }));
    // The loop is stopped after the system is gone, as its destruction runs on the loop. The join
    // has to come before the end of the test because the thread uses work, a local.
    CFRunLoopStop(loop);
    loop_thread.join();
}

} // namespace
} // namespace olbin::pal::test
