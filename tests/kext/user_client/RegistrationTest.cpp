// A connection's registrations: bus callbacks (while settled the interface-ready notification
// comes before the call returns, while a change is pending only with the next settling), their
// withdrawal, 32- and 64-bit references, silencing by selector 23, the device notification bits
// of each connection, the MIDI event and the manager's MIDI flag across clients, and close.
#include "platform/kernel/OSSet.h"
#include "tests/kext/user_client/ControlConnection.h"

#include <gtest/gtest.h>

namespace olbin::user_client_test {
namespace {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;
using driver_test::Describe;
using driver_test::SimNode;

// Exercises what a connection registers for and what then reaches it, on a settled bus with one
// device. Most tests register, throw away the messages that registering caused, trigger a mode
// change, a device notification or a MIDI notification, and compare what arrives. A second
// connection often makes the change or acts as the observer, proving that a notification was
// really sent when the connection under test stays quiet. Mode changes leave the bus pending until
// settle, so the order of registering, changing and settling decides which notifications are
// expected.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        node = &world.add_device(Describe(1, 1));
        ASSERT_TRUE(world.run_until([&] { return world.device_count() == 1; }));
        ASSERT_TRUE(world.settle());
    }

    OlbinFirewire& bus() { return *world.manager(); }

    // Makes a change pending: another operation mode, which clears the ready word and asks for
    // a restart two watchdog ticks away.
    void MakeChangePending(ControlConnection& connection) {
        // Picks a mode that differs from the current one, so repeated calls, as in a loop over
        // cases, make a real change each time: from safe mode 1 it goes to normal, from any other
        // mode to safe mode 1.
        const uint32_t mode = bus().op_mode == OP_MODE_SAFE_1 ? OP_MODE_NORMAL : OP_MODE_SAFE_1;
        ASSERT_EQ(connection.call_with(kIoctlOpModeSet, mode).result, kIOReturnSuccess);
        ASSERT_EQ(bus().InterfaceReady(), 0u);
    }

    // Reading also clears the connection's bits, so tests call this once and ignore the result to
    // start from zero before they raise a notification.
    NOTIFICATION_QUADLETS Quadlets(ControlConnection& connection) {
        const CallResult call = connection.call(kIoctlNotificationQuadletsGet, 20);
        EXPECT_EQ(call.result, kIOReturnSuccess);
        return call.as<NOTIFICATION_QUADLETS>();
    }

    DriverWorld world;
    // Refers to the device added in SetUp and owned elsewhere; tests raise device notifications
    // through it.
    SimNode* node = nullptr;
};

TEST_F(RegistrationTest, RegisteringWhileSettledAnswersReadyBeforeTheCallReturns) {
    ControlConnection connection(world);
    ASSERT_EQ(connection.register_callbacks(), kIOReturnSuccess);
    // Nothing ran between the call's return and this look.
    const std::vector<kernel::AsyncMessage> messages = connection.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].callback, kBusCallback + BUS_NOTIFICATION_INTERFACE_READY);
    EXPECT_EQ(messages[0].refcon, kRefcon);
    EXPECT_EQ(messages[0].result, kIOReturnSuccess);
    EXPECT_TRUE(messages[0].args.empty());
    EXPECT_TRUE(messages[0].is64);
}

TEST_F(RegistrationTest, RegisteringWhilePendingWaitsForTheNextReady) {
    ControlConnection setter(world);
    ControlConnection connection(world);
    // The change comes before the registration, so its configuration notification is already past.
    // That is why only the ready notification is expected after settling.
    MakeChangePending(setter);
    ASSERT_EQ(connection.register_callbacks(), kIOReturnSuccess);
    EXPECT_TRUE(connection.events().empty());
    ASSERT_TRUE(world.settle());
    EXPECT_EQ(BusEvents(connection.events()), (Events{BUS_NOTIFICATION_INTERFACE_READY}));
}

TEST_F(RegistrationTest, OnlyTheNamedCallbacksAreDelivered) {
    struct Case {
        const char* what;
        // Bit n asks for callback n: configuration is 3, so its mask is 1 << 3 = 8, while 0x3F
        // covers callbacks 0 to 5.
        uint32_t wanted;
        Events expected;
    };
    // An operation-mode change sends 3, then 4 once the bus settled.
    const Case cases[] = {
        {"every callback", 0x3F, {BUS_NOTIFICATION_CONFIG, BUS_NOTIFICATION_INTERFACE_READY}},
        {"only configuration", 1u << BUS_NOTIFICATION_CONFIG, {BUS_NOTIFICATION_CONFIG}},
        {"64 zero bytes withdraw all", 0, {}},
    };
    ControlConnection setter(world);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlConnection connection(world);
        ASSERT_EQ(connection.register_callbacks(), kIOReturnSuccess);
        ASSERT_EQ(connection.register_callbacks(c.wanted), kIOReturnSuccess)
            << "a second registration replaces the first";
        // Drops what the two registrations themselves caused, the immediate ready notification
        // included, so that only the events of the next change are compared.
        connection.events();
        MakeChangePending(setter);
        ASSERT_TRUE(world.settle());
        EXPECT_EQ(BusEvents(connection.events()), c.expected);
    }
}

TEST_F(RegistrationTest, PointerWidthMarksTheReferences) {
    struct Case {
        // Only a width of 64 marks the references as 64-bit; 0 is treated like 32.
        uint64_t pointer_bits;
        bool is64;
    };
    for (const Case c : {Case{64, true}, Case{32, false}, Case{0, false}}) {
        SCOPED_TRACE(c.pointer_bits);
        ControlConnection connection(world);
        ASSERT_EQ(connection.register_callbacks(0x3F, c.pointer_bits), kIOReturnSuccess);
        const std::vector<kernel::AsyncMessage> messages = connection.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].is64, c.is64);
        EXPECT_EQ(messages[0].callback, kBusCallback + BUS_NOTIFICATION_INTERFACE_READY);
    }
}

TEST_F(RegistrationTest, CallbacksUseThePortRegisteredBeforeThem) {
    // The false opens the connection without a notification port, so the registration that follows
    // has none to use. Adding the port later does not repair that registration, and a whole change
    // passes without an event.
    ControlConnection connection(world, false);
    ASSERT_EQ(connection.register_callbacks(), kIOReturnSuccess);
    connection.register_port();
    ControlConnection setter(world);
    MakeChangePending(setter);
    ASSERT_TRUE(world.settle());
    EXPECT_TRUE(connection.events().empty()) << "registered while the connection had no port";
    // The bus has settled again, so this registration is answered at once, this time through the
    // port.
    ASSERT_EQ(connection.register_callbacks(), kIOReturnSuccess);
    EXPECT_EQ(connection.events(), (Events{BUS_NOTIFICATION_INTERFACE_READY}));
}

TEST_F(RegistrationTest, SelectorTwentyThreeSilencesBusNotificationsOnly) {
    // Receives both notifications of the change below, which shows that the empty list of the
    // silenced connection is not due to a change that sent nothing.
    ControlConnection observer(world);
    ControlConnection silenced(world);
    ASSERT_EQ(observer.register_callbacks(), kIOReturnSuccess);
    ASSERT_EQ(silenced.register_callbacks(), kIOReturnSuccess);
    // Registered before the silencing, so that the end of the test can show it survives.
    ASSERT_EQ(silenced.set_midi_event(true), kIOReturnSuccess);
    observer.events();
    silenced.events();

    CallResult flag = silenced.call(kIoctlDriverSettingsFlagGetAndClear, 4);
    ASSERT_EQ(flag.result, kIOReturnSuccess);
    EXPECT_EQ(flag.as<uint32_t>(), 1u) << "not fetched since the driver started";
    flag = silenced.call(kIoctlDriverSettingsFlagGetAndClear, 4);
    EXPECT_EQ(flag.as<uint32_t>(), 0u) << "fetching clears it";
    EXPECT_TRUE(silenced.client()->Silenced());

    MakeChangePending(observer);
    ASSERT_TRUE(world.settle());
    EXPECT_EQ(BusEvents(observer.events()),
              (Events{BUS_NOTIFICATION_CONFIG, BUS_NOTIFICATION_INTERFACE_READY}));
    EXPECT_TRUE(silenced.events().empty());

    // Its device notification bits and its MIDI event still work.
    Quadlets(silenced);
    world.machine().post([this] { node->device().notify(DEVICE_NOTIFICATION_CLOCK_STATUS); });
    // The silenced connection gets no event to wait for, so the observer's event tells when the
    // device notification has been handled and the bits can be read.
    ASSERT_TRUE(world.run_until([&] { return !observer.events().empty(); }));
    EXPECT_EQ(Quadlets(silenced).quadlets[0], DEVICE_NOTIFICATION_CLOCK_STATUS);
    world.machine().post([&] { silenced.client()->SendMIDIDataReceivedNotification(); });
    world.run_for(std::chrono::milliseconds(1));
    EXPECT_EQ(silenced.events(), (Events{kMidiEvent}));
}

TEST_F(RegistrationTest, SelectorTwentyThreeSilencesAClosedConnectionToo) {
    ControlConnection connection(world);
    connection.close();
    // Straight to the handler, as when the close came between the dispatch and the work loop.
    IOExternalMethodArguments arguments{};
    // A marker value: if it is still 7 afterwards, the refused call wrote no output.
    uint32_t flag = 7;
    arguments.structureOutput = &flag;
    arguments.structureOutputSize = sizeof(flag);
    // Starts as success so that the expected error can only come from the handler.
    IOReturn result = kIOReturnSuccess;
    world.on_thread([&] {
        // Calls the table entry directly, with the closed client as target, so the handler itself
        // has to notice the close. It must still silence the client although it reports an error.
        result = OlbinFirewireUserClient::sMethods[kIoctlDriverSettingsFlagGetAndClear].function(
            connection.client(), nullptr, &arguments);
    });
    EXPECT_EQ(result, kIOReturnNotOpen);
    EXPECT_TRUE(connection.client()->Silenced());
    EXPECT_EQ(flag, 7u);
    EXPECT_EQ(bus().settings_needed, 1u) << "the flag stays for the next client";
}

TEST_F(RegistrationTest, EachConnectionKeepsItsOwnNotificationBits) {
    ControlConnection first(world);
    ControlConnection second(world);
    ASSERT_EQ(first.register_callbacks(), kIOReturnSuccess);
    first.events();
    Quadlets(first);
    Quadlets(second);
    // Two bits raised in one notification, which must arrive together in the same quadlet.
    const uint32_t bits = 0x00020000 | DEVICE_NOTIFICATION_CLOCK_STATUS;
    world.machine().post([&] { node->device().notify(bits); });
    // Only the first connection registered callbacks, so its event is the signal to wait for. The
    // second one collects the bits without any registration.
    ASSERT_TRUE(world.run_until([&] { return !first.events().empty(); }));

    EXPECT_EQ(Quadlets(first).quadlets[0], bits);
    EXPECT_EQ(Quadlets(first).quadlets[0], 0u) << "reading clears this connection's bits";
    EXPECT_EQ(Quadlets(second).quadlets[0], bits) << "the other connection still has them";
    for (uint32_t slot = 1; slot < kDeviceSlots; ++slot) {
        EXPECT_EQ(Quadlets(second).quadlets[slot], 0u);
    }
}

// The manager's flag must be 1 as long as at least one open client wants MIDI events, so it can't
// simply copy the latest request. When a turns off while b is on it stays 1, and it drops to 0
// only with the last interested client, whether that one withdraws or closes.
TEST_F(RegistrationTest, ManagerMidiFlagFollowsEveryClient) {
    auto a = std::make_unique<ControlConnection>(world);
    auto b = std::make_unique<ControlConnection>(world);
    struct Step {
        const char* what;
        std::function<void()> act;
        uint8_t flag;
    };
    // The steps build on each other and must keep their order; each expected flag depends on what
    // the earlier steps left registered.
    const Step steps[] = {
        {"a on", [&] { a->set_midi_event(true); }, 1},
        {"b on", [&] { b->set_midi_event(true); }, 1},
        {"a off, b still on", [&] { a->set_midi_event(false); }, 1},
        {"a on again", [&] { a->set_midi_event(true); }, 1},
        {"b closes, a still on", [&] { b->close(); }, 1},
        {"a off", [&] { a->set_midi_event(false); }, 0},
        {"a on and closes",
         [&] {
             a->set_midi_event(true);
             a->close();
         },
         0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(bus().midi_client_registered, step.flag);
    }
}

TEST_F(RegistrationTest, MidiNotificationGoesOnlyToClientsThatWantIt) {
    ControlConnection on(world);
    ControlConnection off(world);
    ASSERT_EQ(on.set_midi_event(true), kIOReturnSuccess);
    ASSERT_EQ(off.set_midi_event(true), kIOReturnSuccess);
    // Registers first and then withdraws, so this client had a callback that must no longer be
    // used, which is a stricter case than never having registered.
    ASSERT_EQ(off.set_midi_event(false), kIOReturnSuccess);
    // Both sends run in one posted task, so once the message for the first client has arrived, the
    // send to the other one has had its turn too.
    world.machine().post([&] {
        on.client()->SendMIDIDataReceivedNotification();
        off.client()->SendMIDIDataReceivedNotification();
    });
    world.run_for(std::chrono::milliseconds(1));
    const std::vector<kernel::AsyncMessage> messages = on.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].callback, kMidiCallback);
    EXPECT_EQ(messages[0].refcon, kRefcon);
    EXPECT_TRUE(off.events().empty());
}

TEST_F(RegistrationTest, CloseLeavesTheClientSetAndEndsItsNotifications) {
    ControlConnection observer(world);
    ControlConnection leaving(world);
    ASSERT_EQ(observer.register_callbacks(), kIOReturnSuccess);
    ASSERT_EQ(leaving.register_callbacks(), kIOReturnSuccess);
    ASSERT_EQ(bus().user_clients->getCount(), 2u);
    // Discards the ready notification from registering; whatever shows up after the close would
    // therefore be new.
    leaving.events();
    leaving.close();
    EXPECT_EQ(bus().user_clients->getCount(), 1u);
    // The client object outlives the close and can still be asked, but it no longer leads to the
    // manager.
    EXPECT_EQ(leaving.client()->Manager(), nullptr);
    MakeChangePending(observer);
    ASSERT_TRUE(world.settle());
    EXPECT_TRUE(leaving.events().empty());
    // Confirms that the change did send notifications, which gives the empty list above its
    // meaning.
    EXPECT_FALSE(observer.events().empty());
}

} // namespace
} // namespace olbin::user_client_test
