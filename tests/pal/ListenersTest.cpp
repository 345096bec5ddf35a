// Listener lists of devices and buses: mounting, double registration, removal, destruction of
// a listener the model unmounted, and progress calls while the list changes.
#include "tests/pal/ModelFixture.h"

#include <thread>

namespace olbin::pal::test {
namespace {

using namespace pelm::vorl;

// Each add makes an entry of its own and each removal takes out one. The calls therefore go from 2
// to 3 after the first removal and stay at 3 after the second.
TEST(Listeners, AListenerAddedTwiceIsCalledTwiceAndLeavesAfterTwoRemovals) {
    CallLog log;
    reference<event_device> device;
    device = new event_device();
    recording_device_listener listener(&log);
    device->add_listener(&listener);
    EXPECT_EQ(listener.m_subject.get(), device.get()) << "mounted before add_listener returns";
    device->add_listener(&listener);
    device->nickname_changed();
    EXPECT_EQ(log.count("listener nickname_changed"), 2u);
    device->remove_listener(&listener);
    device->nickname_changed();
    EXPECT_EQ(log.count("listener nickname_changed"), 3u);
    device->remove_listener(&listener);
    device->nickname_changed();
    EXPECT_EQ(log.count("listener nickname_changed"), 3u);
    EXPECT_TRUE(listener.m_subject.empty());
    recording_device_listener stranger(&log, "stranger");
    device->remove_listener(&stranger);
    EXPECT_TRUE(log.contains("stranger unmount")) << "an unlisted listener is only unmounted";
}

// Unmounting the device empties the listener's m_subject, so the listener can no longer find the
// device through it when destroyed. No entry may be left in the device's list by then, or the next
// event would call freed memory.
TEST(Listeners, ADestroyedListenerIsNeverCalledEvenAfterTheModelUnmountedIt) {
    CallLog log;
    reference<event_device> device;
    device = new event_device();
    auto listener = std::make_unique<recording_device_listener>(&log);
    device->add_listener(listener.get());
    device->unmount();
    EXPECT_TRUE(listener->m_subject.empty());
    listener.reset();
    device->nickname_changed();
    device->progress(50, 3);
    EXPECT_FALSE(log.contains("listener nickname_changed"));
    EXPECT_TRUE(device->m_listeners.empty());
}

TEST(Listeners, AListenerOutlivingItsDeviceTouchesNothingWhenDestroyed) {
    CallLog log;
    // Declared outside the block so that it is destroyed after the device.
    recording_device_listener listener(&log);
    {
        reference<event_device> device;
        device = new event_device();
        device->add_listener(&listener);
        device->unmount();
    }
    SUCCEED() << "the device went; the listener's destructor must not reach it (ASan)";
}

TEST(Listeners, ProgressWhileListenersComeAndGo) {
    CallLog log;
    reference<event_device> device;
    device = new event_device();
    // Stays listed for the whole run, so it must receive each progress call however the list
    // changes around it.
    recording_device_listener steady(&log, "steady");
    device->add_listener(&steady);
    std::atomic<bool> done{false};
    std::thread firmware([&] {
        // The values run from 0 to 100 and start again, so 0 comes up 20 times in 2000 calls (i =
        // 0, 101, ... 1919), which is the count checked below.
        for (uint32_t i = 0; i < 2000; ++i)
            device->progress(i % 101, 4);
        done = true;
    });
    while (!done) {
        auto passing = std::make_unique<recording_device_listener>(&log, "passing");
        device->add_listener(passing.get());
        // About half the listeners are removed first; the others are destroyed while still listed,
        // so their destructor has to take them off the list while the other thread may be walking
        // it.
        if (rand() % 2)
            device->remove_listener(passing.get());
    }
    // The count is final only once the progress thread has ended.
    firmware.join();
    EXPECT_EQ(log.count("steady progress 0 4"), 20u);
    device->remove_listener(&steady);
}

TEST(Listeners, UnmountingABusThatIsNotMountedUnmountsItsListenersOnly) {
    CallLog log;
    reference<test_bus> bus;
    bus = new test_bus(&log);
    recording_bus_listener listener(&log);
    bus->add_listener(&listener);
    bus->unmount();
    EXPECT_TRUE(log.contains("bus unmount"));
    EXPECT_TRUE(listener.m_subject.empty());
    EXPECT_FALSE(bus->mounted());
}

} // namespace
} // namespace olbin::pal::test
