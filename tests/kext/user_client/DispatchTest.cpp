// The control user client's dispatch: every selector with the sizes the selector table gives
// reaches its handler; a size off by one, a selector past the table, a connection without a
// manager and a detached connection are refused before anything changes. Selector 0 is
// answered on the caller's thread, also while the work loop is busy.
#include "kext/VorlDeviceRegisters.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/IOWorkLoop.h"
#include "shared/version_word.h"
#include "tests/kext/user_client/ControlConnection.h"

#include <cstring>
#include <gtest/gtest.h>

namespace olbin::user_client_test {
namespace {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;
using namespace std::chrono_literals;
using driver_test::Describe;

// A request that fits its selector, and what the driver answers to it on a settled bus of two
// devices.
struct Request {
    std::vector<uint8_t> in;
    uint32_t out = 0;
    IOReturn expected = kIOReturnSuccess;
};

// Copies the object representation, padding included, so the vector has exactly the size the
// selector expects for that structure.
template <class T> std::vector<uint8_t> Bytes(const T& value) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Harmless requests: equal values for the setters, reads of the register space, an empty
// write, a nickname for no slot.
Request GoodRequest(uint32_t selector, const OlbinFirewire& bus) {
    // Indexes the table without a check: the selector must be below kIoctlMethodCount.
    const SelectorInfo& info = kSelectors[selector];
    Request request;
    // Zeros of the size in the table are enough for the selectors without a case below. The others
    // replace the input but keep the output size.
    request.in.assign(info.struct_in_size, 0);
    request.out = info.struct_out_size;
    switch (selector) {
    case kIoctlClockSet:
        // Asking for the value that is already requested succeeds without notifications or a
        // restart, so the request can be sent at any time. The other setters below rely on the
        // same rule.
        request.in = Bytes(bus.requested_clock);
        break;
    case kIoctlSyncSet:
        request.in = Bytes(bus.requested_sync);
        break;
    case kIoctlMasterSet:
        request.in = Bytes(bus.requested_master);
        break;
    case kIoctlOpModeSet:
        request.in = Bytes(bus.op_mode);
        break;
    case kIoctlDeviceNicknameSet: {
        DEVICE_NICKNAME nickname{};
        // An index without a slot is still answered with success, but names no device.
        nickname.idx = 7;
        request.in = Bytes(nickname);
        break;
    }
    case kIoctlDeviceStateSet:
        // Slot 0 is occupied and enabled on the settled bus, so this asks for the state it already
        // has.
        request.in = Bytes(DEVICE_SET_STATE{DEVICE_STATE_NORMAL, 0});
        break;
    case kIoctlAsyncRead:
    case kIoctlAsyncWrite: {
        ASYNC_TRANSFER header{vorl_regs::kDeviceSpaceHi, 0, vorl_regs::kDeviceSpaceLo, 0, 0};
        // A read has to name a whole quadlet, while a write of 0 bytes passes the checks without
        // touching a register.
        header.size = selector == kIoctlAsyncRead ? 4 : 0;
        request.in = Bytes(header);
        // The header alone is shorter than the selector's minimum input. The padding fills the
        // place of the data behind it.
        request.in.resize(kAsyncTransferMinSize, 0);
        break;
    }
    case kIoctlDriverSettingsRestore: {
        DRIVER_RESTORE_SETTINGS settings{};
        // Any other version would be refused before the settings are looked at.
        settings.version = kIoctlAPIVersion;
        settings.op_mode = bus.op_mode;
        settings.master_guid64 = bus.requested_master;
        settings.sync = bus.requested_sync;
        settings.clock = bus.requested_clock;
        // The table is passed back as it is, because a restore applies the names anew and an empty
        // table would not match the present state.
        settings.nicknames = bus.nickname_table;
        request.in = Bytes(settings);
        break;
    }
    default:
        break;
    }
    return request;
}

// What a refused request must leave alone.
struct Snapshot {
    uint64_t requested_master;
    uint32_t requested_clock, requested_sync, op_mode, ready, settings_needed;
    // The member spare is only ever zeroed. It rounds the 32-bit words up to ten, so the tables
    // begin at byte 8 + 40 = 48, a multiple of eight, and no gap is needed before them.
    uint32_t latency_in, latency_out, restart_requests, midi_flag, spare;
    NICKNAME_TABLE nicknames;
    DISABLED_DEVICES_TABLE disabled;
    char slot_names[kDeviceSlots][kNicknameBytes];

    static Snapshot of(const OlbinFirewire& bus) {
        Snapshot s;
        // Clears padding and the unassigned member too. Left indeterminate, they could make two
        // equal snapshots differ.
        std::memset(&s, 0, sizeof(s)); // compared bytewise
        s.requested_master = bus.requested_master;
        s.requested_clock = bus.requested_clock;
        s.requested_sync = bus.requested_sync;
        s.op_mode = bus.op_mode;
        s.ready = bus.InterfaceReady();
        s.settings_needed = bus.settings_needed;
        s.latency_in = bus.reported_latency_input;
        s.latency_out = bus.reported_latency_output;
        s.restart_requests = bus.restart_requests;
        s.midi_flag = bus.midi_client_registered;
        s.nicknames = bus.nickname_table;
        s.disabled = bus.disabled_devices;
        for (uint32_t i = 0; i < kDeviceSlots; ++i) {
            // The slots' names are kept apart from the nickname table, since a rename changes both
            // and a refused one must change neither.
            std::memcpy(s.slot_names[i], bus.slots[i].global.nickname, kNicknameBytes);
        }
        return s;
    }
    // Valid only because the members are plain data and of() zeroes the object first.
    bool operator==(const Snapshot& other) const {
        return std::memcmp(this, &other, sizeof(Snapshot)) == 0;
    }
};

// Sets up a settled bus of two plain devices. The observer is a second connection next to the one
// under test: with its callbacks registered, it shows whether a request sent notifications to the
// clients at all.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.add_device(Describe(1, 1));
        world.add_device(Describe(4, 2));
        ASSERT_TRUE(world.run_until([&] { return world.device_count() == 2; }));
        ASSERT_TRUE(world.settle());
        observer = std::make_unique<ControlConnection>(world);
        ASSERT_EQ(observer->register_callbacks(), kIOReturnSuccess);
        // Drains the notifications from setup, so that a later empty result really means that
        // nothing was sent.
        observer->events();
    }

    OlbinFirewire& bus() { return *world.manager(); }

    DriverWorld world;
    std::unique_ptr<ControlConnection> observer;
};

TEST_F(DispatchTest, EverySelectorWithItsSizesReachesItsHandler) {
    // Starts at 1 because selector 0 answers through scalar outputs and has tests of its own
    // below.
    for (uint32_t selector = 1; selector < kIoctlMethodCount; ++selector) {
        SCOPED_TRACE(kSelectors[selector].name);
        const Request request = GoodRequest(selector, bus());
        // A new connection for each selector keeps one request's registrations from affecting the
        // next. It is closed at the end of the round.
        ControlConnection connection(world);
        const CallResult call = connection.call(
            selector, request.in.data(), static_cast<uint32_t>(request.in.size()), request.out);
        EXPECT_EQ(call.result, request.expected) << IOReturnName(call.result);
        // The asynchronous read is left out because its answered size follows the transfer: 16
        // bytes of header plus the data.
        if (call.result == kIOReturnSuccess && selector != kIoctlAsyncRead) {
            EXPECT_EQ(call.out_size, kSelectors[selector].struct_out_size);
        }
        // Restoring the settings asks for a restart even when they are unchanged. The bus has to
        // be at rest again before the next request is built from its state.
        ASSERT_TRUE(world.settle());
    }
}

// Changes one size at a time by one byte, so each refusal can be put down to that size alone.
// Selectors with variable structures are still tested at their lower limit.
TEST_F(DispatchTest, SizesOffByOneAreRefusedWithoutSideEffects) {
    struct Change {
        const char* what;
        int in_delta;
        int out_delta;
    };
    const Change changes[] = {
        {"input one byte longer", 1, 0},
        {"input one byte shorter", -1, 0},
        {"output one byte longer", 0, 1},
        {"output one byte shorter", 0, -1},
    };
    // One connection serves all the refusals: a request that is turned down must not silence the
    // connection or spoil it for the next.
    ControlConnection connection(world);
    for (uint32_t selector = 1; selector < kIoctlMethodCount; ++selector) {
        const SelectorInfo& info = kSelectors[selector];
        for (const Change& change : changes) {
            const Request good = GoodRequest(selector, bus());
            // Computed as signed numbers so that an absent structure shrunk by one gives -1 and is
            // skipped. In unsigned arithmetic it would wrap to a huge size.
            const int in = static_cast<int>(good.in.size()) + change.in_delta;
            const int out = static_cast<int>(good.out) + change.out_delta;
            // A variable structure takes any larger size; an absent one cannot shrink.
            if (in < 0 || out < 0 || (info.struct_in_variable && change.in_delta > 0) ||
                (info.struct_out_variable && change.out_delta > 0)) {
                continue;
            }
            SCOPED_TRACE(std::string(info.name) + ": " + change.what);
            std::vector<uint8_t> input = good.in;
            // Resizing the buffer along with the size keeps the two in step, so the driver is
            // never told of more input than there is.
            input.resize(static_cast<size_t>(in), 0);
            const Snapshot before = Snapshot::of(bus());
            const CallResult call =
                connection.call(selector, input.data(), static_cast<uint32_t>(in), out);
            EXPECT_EQ(call.result, kIOReturnBadArgument) << IOReturnName(call.result);
            // The snapshot covers the bus manager's state and the observer covers notifications; a
            // handler that ran by mistake would have to escape both.
            EXPECT_TRUE(Snapshot::of(bus()) == before);
            EXPECT_TRUE(observer->events().empty());
            EXPECT_FALSE(connection.client()->Silenced());
        }
    }
}

// These requests cannot be matched to a table entry or carry no arguments. kIoctlMethodCount is
// the first number past the table, so it catches a comparison that is off by one.
TEST_F(DispatchTest, RefusalsBeforeTheTable) {
    ControlConnection connection(world);
    struct Case {
        const char* what;
        uint32_t selector;
        bool null_arguments;
        IOReturn expected;
    };
    const Case cases[] = {
        {"selector past the table", kIoctlMethodCount, false, kIOReturnBadArgument},
        {"a large selector", 0xFFFFFFFF, false, kIOReturnBadArgument},
        {"no arguments", kIoctlBusConfigGet, true, kIOReturnBadArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Snapshot before = Snapshot::of(bus());
        // Starts as success so that a call that did not run fails the comparison below.
        IOReturn result = kIOReturnSuccess;
        if (c.null_arguments) {
            // Goes to the client directly because ControlConnection::call always supplies an
            // argument block.
            world.on_thread([&] {
                result = connection.client()->externalMethod(c.selector, nullptr, nullptr, nullptr,
                                                             nullptr);
            });
        } else {
            // The output buffer is far from empty, so the refusal cannot be put down to a missing
            // buffer.
            result = connection.call(c.selector, 4096).result;
        }
        EXPECT_EQ(result, c.expected) << IOReturnName(result);
        EXPECT_TRUE(Snapshot::of(bus()) == before);
    }
}

// Every selector of a connection that has no manager, or that was detached, answers
// kIOReturnNotAttached and changes nothing.
TEST_F(DispatchTest, ConnectionsWithoutTheirManagerAreNotAttached) {
    task owner{"orphan", 2};
    auto* orphan = new OlbinFirewireUserClient;
    bool started = false;
    world.on_thread([&] {
        // The service root is a valid provider but not the bus manager. start() still succeeds,
        // and the client is left without a manager.
        IOService* root = IOService::getServiceRoot();
        started =
            orphan->initWithTask(&owner, nullptr, 0) && orphan->attach(root) && orphan->start(root);
    });
    ASSERT_TRUE(started);
    ASSERT_EQ(orphan->Manager(), nullptr);

    ControlConnection closed(world);
    // The closed client stays allocated until the end of the test, because ControlConnection holds
    // its reference until it is destroyed.
    closed.close();
    ControlConnection detached(world);
    // Terminating detaches the client while its manager pointer remains. A check for a null
    // manager alone would let this connection through, which is why it is a case of its own.
    world.on_thread([&] { detached.client()->terminate(); });
    ASSERT_NE(detached.client()->Manager(), nullptr) << "terminated, but not closed";

    struct Case {
        const char* what;
        OlbinFirewireUserClient* client;
    };
    const Case cases[] = {
        {"provider is not the manager", orphan},
        {"closed", closed.client()},
        {"detached", detached.client()},
    };
    for (const Case& c : cases) {
        // Includes selector 0: although it does not need the work loop, it is refused on these
        // connections as well.
        for (uint32_t selector = 0; selector < kIoctlMethodCount; ++selector) {
            SCOPED_TRACE(std::string(c.what) + ": " + kSelectors[selector].name);
            const Request request = GoodRequest(selector, bus());
            std::vector<uint8_t> in = request.in;
            std::vector<uint8_t> out(request.out);
            uint64_t scalars[2] = {};
            // The arguments are built by hand because the orphan was not made by a
            // ControlConnection and has no call() to go through.
            IOExternalMethodArguments arguments{};
            arguments.structureInput = in.empty() ? nullptr : in.data();
            arguments.structureInputSize = static_cast<uint32_t>(in.size());
            arguments.structureOutput = out.empty() ? nullptr : out.data();
            arguments.structureOutputSize = request.out;
            arguments.scalarOutput = scalars;
            // The version query needs one or two scalar outputs. With the count right, the answer
            // can only come from the missing attachment and not from a bad size.
            arguments.scalarOutputCount = selector == kIoctlVersionGet ? 2 : 0;
            const Snapshot before = Snapshot::of(bus());
            IOReturn result = kIOReturnSuccess;
            world.on_thread([&] {
                result = c.client->externalMethod(selector, &arguments, nullptr, nullptr, nullptr);
            });
            EXPECT_EQ(result, kIOReturnNotAttached) << IOReturnName(result);
            EXPECT_TRUE(Snapshot::of(bus()) == before);
            // Being refused is not the same as being silenced, so the flag must stay clear on all
            // three clients.
            EXPECT_FALSE(c.client->Silenced());
        }
    }
    // The orphan has no wrapper to clean up after it, so it is closed on a simulated thread and
    // the reference from new is dropped here.
    world.on_thread([&] { orphan->clientClose(); });
    orphan->release();
}

// Covers the limits on both sides: 0 and 3 outputs are refused, 1 and 2 are accepted.
TEST_F(DispatchTest, VersionQueryTakesOneOrTwoScalarOutputs) {
    struct Case {
        uint32_t outputs;
        IOReturn expected;
    };
    const Case cases[] = {
        {0, kIOReturnBadArgument},
        {1, kIOReturnSuccess},
        {2, kIOReturnSuccess},
        {3, kIOReturnBadArgument},
    };
    ControlConnection connection(world);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs);
        const CallResult call = connection.call(kIoctlVersionGet, nullptr, 0, 0, c.outputs);
        EXPECT_EQ(call.result, c.expected);
        if (c.expected == kIOReturnSuccess) {
            EXPECT_EQ(call.scalars[0], kDriverVersionWord);
            // CallResult starts with zeroed scalars, so a second value written despite a count of
            // 1 would show here.
            EXPECT_EQ(call.scalars[1], c.outputs == 2 ? kIoctlAPIVersion : 0u)
                << "one output yields only the version word";
        }
    }
}

// A client can ask for the version while another thread occupies the work loop. Three simulated
// threads run side by side, and their times are taken from the world's clock, not from real time.
TEST_F(DispatchTest, VersionQueryIsAnsweredWhileTheWorkLoopIsBusy) {
    ControlConnection connection(world);
    OlbinFirewire* manager = world.manager();
    kernel::Nanos version_answered{0};
    kernel::Nanos config_answered{0};
    const kernel::Nanos start = world.now();
    // These buffers and the argument blocks are used by the spawned threads through references, so
    // they have to outlive the run below.
    uint64_t scalars[2] = {};
    std::vector<uint8_t> config(sizeof(BUS_CONFIG));
    IOExternalMethodArguments version{};
    version.scalarOutput = scalars;
    version.scalarOutputCount = 2;
    IOExternalMethodArguments bus_config{};
    bus_config.structureOutput = config.data();
    bus_config.structureOutputSize = sizeof(BUS_CONFIG);
    // One thread holds the work loop for a second; two calls arrive meanwhile.
    world.machine().spawn("busy", [manager] {
        // The action runs with the work loop held and sleeps inside it, so whatever needs the work
        // loop has to wait for the full 1000 ms.
        manager->getWorkLoop()->runAction(
            [](OSObject*, void*, void*, void*, void*) -> IOReturn {
                IOSleep(1000);
                return kIOReturnSuccess;
            },
            manager);
    });
    world.machine().spawn("config", [&] {
        // Lets the busy thread take the work loop first. Without the delay, this call could get in
        // ahead of it and finish at once.
        IOSleep(10);
        connection.client()->externalMethod(kIoctlBusConfigGet, &bus_config, nullptr, nullptr,
                                            nullptr);
        config_answered = world.now() - start;
    });
    world.machine().spawn("version", [&] {
        // The same delay as for the other call, so both arrive while the work loop is held and
        // differ only in the selector.
        IOSleep(10);
        EXPECT_EQ(connection.client()->externalMethod(kIoctlVersionGet, &version, nullptr, nullptr,
                                                      nullptr),
                  kIOReturnSuccess);
        version_answered = world.now() - start;
    });
    // Two seconds leave room for the one-second hold and for the call that waits behind it.
    world.run_for(2s);
    // Counted from the start, the version answer comes after the 10 ms sleep, which leaves less
    // than 10 ms for the call itself. The configuration cannot be answered before the hold ends at
    // 1000 ms.
    EXPECT_LT(version_answered, 20ms) << "selector 0 does not wait for the work loop";
    EXPECT_GE(config_answered, 1000ms) << "other selectors run on the work loop";
    EXPECT_EQ(scalars[1], kIoctlAPIVersion);
}

} // namespace
} // namespace olbin::user_client_test
