// The simulated computer with the driver loaded, in virtual time: the driver claims the
// configured devices, re-claims them after a bus reset, leaves another host's device alone, and
// follows devices plugged and unplugged at run time.
#include "sim/computer/SimComputer.h"

#include "sim/computer/SimComputerError.h"
#include "sim/computer/SimDriverReport.h"
#include "sim/computer/SimDriverState.h"
#include "sim/computer/SimReport.h"
#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimRegisterLayout.h"

#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace olbin::sim {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr uint64_t kModelA = 0x0A0B0C0000401001ull;
constexpr uint64_t kModelD = 0x0A0B0C0001002002ull;
// These values are compared with the numeric "state" field of the driver's report, so they must
// follow its numbering.
constexpr uint32_t kStateActive = 1;
constexpr uint32_t kStateOwnedElsewhere = 3;

SimComputerConfig config_file(const std::string& name) {
    return SimComputerConfig::from_file(std::string(OLBIN_SIM_CONFIG_DIR) + "/" + name);
}

SimDeviceDescription default_device(uint64_t guid) {
    // Binding to the devices member keeps the whole temporary configuration alive for the loop.
    for (const SimDeviceDescription& device : config_file("default.json").devices) {
        if (device.guid == guid) {
            return device;
        }
    }
    // The failure is recorded without leaving the function, and the caller goes on with a default
    // description.
    ADD_FAILURE() << "default.json has no device " << guid_text(guid);
    return {};
}

json report_of(SimComputer& computer) {
    return SimReport::standard().build(computer);
}

// The report's devices by GUID text.
std::map<std::string, json> devices_of(const json& report) {
    std::map<std::string, json> out;
    // A repeated GUID would overwrite the earlier entry, so the size checks in the tests count
    // distinct devices. A GUID that is missing makes at() throw in the caller.
    for (const json& device : report.at("devices")) {
        out[device.at("guid").get<std::string>()] = device;
    }
    return out;
}

// The generation is passed in because a claim from before a bus reset is stale: the entry must
// carry the generation of the bus the device is on. The entry is printed on failure.
void expect_claimed_and_active(const json& device, uint32_t generation) {
    EXPECT_EQ(device.at("state"), kStateActive) << device;
    EXPECT_EQ(device.at("claimed"), true) << device;
    EXPECT_EQ(device.at("generation"), generation) << device;
}

TEST(SimComputer, DefaultDevicesAreClaimedAndTheInterfaceSettlesWithinThreeSeconds) {
    SimComputer computer(config_file("default.json"));
    computer.run_for(3s);
    const json report = report_of(computer);
    EXPECT_EQ(report.at("interface_ready"), 1);
    const auto devices = devices_of(report);
    ASSERT_EQ(devices.size(), 2u) << report;
    // Read after the run, since the generation may move while the bus settles.
    const uint32_t generation = computer.bus_generation(0);
    for (const auto& [guid, device] : devices) {
        expect_claimed_and_active(device, generation);
    }
    EXPECT_EQ(devices.at(guid_text(kModelA)).at("nickname"), "Desk Model A");
    EXPECT_EQ(devices.at(guid_text(kModelD)).at("nickname"), "Rack Model D");
    // Collecting the slots in a set shows that the two devices hold slots 0 and 1 without fixing
    // which device has which.
    std::set<uint32_t> slots;
    for (const json& device : report.at("devices")) {
        slots.insert(device.at("slot").get<uint32_t>());
    }
    EXPECT_EQ(slots, (std::set<uint32_t>{0, 1}));

    // The node each slot names is where the device really is.
    for (uint64_t guid : {kModelA, kModelD}) {
        const std::optional<SimDeviceId> id = computer.find_device(0, guid);
        ASSERT_TRUE(id.has_value());
        uint32_t node = 0;
        // The low six bits of a FireWire node ID are the node number and the upper ten name the
        // bus: 0xFFC2 & 0x3F is 2. The report gives only the node number.
        computer.with_device(*id, [&node](SimDevice& device) { node = device.node_id() & 0x3F; });
        EXPECT_EQ(devices.at(guid_text(guid)).at("node"), node);
    }
}

// The receive-stream table names, for each stream, the slot and device that send it, so a
// host can tell which device's lock an input stream depends on.
TEST(SimComputer, TheDriverStateNamesTheSenderOfEachReceiveStream) {
    SimComputer computer(config_file("default.json"));
    computer.run_for(3s);
    const SimDriverState state = computer.driver_state();
    // Slots and receive streams come from the same snapshot, so a slot cannot change hands between
    // the two lists.
    std::map<uint32_t, uint64_t> guid_of_slot;
    for (const SimDriverSlot& slot : state.slots) {
        guid_of_slot[slot.slot] = slot.guid;
    }
    ASSERT_FALSE(state.recv_streams.empty());
    std::set<uint64_t> senders;
    for (const SimDriverRecvStream& stream : state.recv_streams) {
        // The slot must be known before at() is used; an unknown one would throw instead of giving
        // a readable failure.
        ASSERT_EQ(guid_of_slot.count(stream.slot), 1u) << stream.slot;
        EXPECT_EQ(stream.guid, guid_of_slot.at(stream.slot)) << stream.slot;
        senders.insert(stream.guid);
    }
    // Equality of the sets means that both devices send at least one stream and that no other
    // sender is named.
    EXPECT_EQ(senders, (std::set<uint64_t>{kModelA, kModelD}));
}

TEST(SimComputer, ABusResetIsFollowedByANewClaimInTheNewGeneration) {
    SimComputer computer(config_file("default.json"));
    computer.run_for(2s);
    // Kept to prove that the reset really started a new generation; otherwise the claims checked
    // below could be the old ones.
    const uint32_t before = computer.bus_generation(0);
    computer.bus_reset_all();
    computer.run_for(2s);
    const uint32_t after = computer.bus_generation(0);
    EXPECT_NE(after, before);
    const json report = report_of(computer);
    EXPECT_EQ(report.at("interface_ready"), 1);
    const auto devices = devices_of(report);
    ASSERT_EQ(devices.size(), 2u) << report;
    for (const auto& [guid, device] : devices) {
        expect_claimed_and_active(device, after);
    }
}

TEST(SimComputer, AStoppedDriverLeavesItsDevicesAndAStartedOneClaimsThemAgain) {
    SimComputer computer(config_file("default.json"));
    computer.run_for(3s);
    ASSERT_EQ(devices_of(report_of(computer)).size(), 2u);
    // Stopping and starting return true only when they change something, so the repeated call
    // returns false and does no harm.
    EXPECT_TRUE(computer.stop_driver());
    EXPECT_FALSE(computer.stop_driver()) << "already stopped";
    computer.run_for(1s);
    EXPECT_FALSE(computer.driver_running());
    // The devices are still plugged in; what empties the list is that no driver holds them.
    EXPECT_TRUE(devices_of(report_of(computer)).empty()) << report_of(computer);
    EXPECT_TRUE(computer.start_driver());
    EXPECT_FALSE(computer.start_driver()) << "already running";
    computer.run_for(3s);
    const json report = report_of(computer);
    EXPECT_EQ(report.at("interface_ready"), 1);
    const auto devices = devices_of(report);
    ASSERT_EQ(devices.size(), 2u) << report;
    for (const auto& [guid, device] : devices) {
        expect_claimed_and_active(device, computer.bus_generation(0));
    }
}

TEST(SimComputer, ADeviceKeptByAnotherHostStaysOwnedElsewhereAndUnclaimed) {
    SimComputer computer(config_file("owned-elsewhere.json"));
    // The expected owner comes from the same file that configures the device, so the two cannot
    // drift apart.
    const uint64_t foreign = *config_file("owned-elsewhere.json").devices[1].keep_owner;
    // The first round checks the initial population. The reset at its end sets up the second,
    // which shows that the driver does not seize the device when claims are made anew.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first population" : "after a bus reset");
        computer.run_for(3s);
        const auto devices = devices_of(report_of(computer));
        ASSERT_EQ(devices.size(), 2u);
        expect_claimed_and_active(devices.at(guid_text(kModelA)), computer.bus_generation(0));
        EXPECT_EQ(devices.at(guid_text(kModelD)).at("state"), kStateOwnedElsewhere);
        EXPECT_EQ(devices.at(guid_text(kModelD)).at("claimed"), false);
        for (const SimDeviceOwner& owner : computer.device_owners()) {
            if (owner.guid == kModelD) {
                // The device must still hold the other host's address: reporting it as unclaimed
                // would not be enough if the driver had overwritten the owner.
                EXPECT_EQ(owner.owner_address, foreign);
            }
        }
        computer.bus_reset_all();
    }
}

TEST(SimComputer, ADevicePluggedAtRunTimeIsClaimedBesideTheFirst) {
    SimComputerConfig config;
    config.devices.push_back(default_device(kModelA));
    SimComputer computer(config);
    computer.run_for(3s);
    ASSERT_EQ(devices_of(report_of(computer)).size(), 1u);

    // The first device is already claimed here. It must also end up in the current generation, not
    // just the newcomer.
    computer.plug(default_device(kModelD));
    computer.run_for(3s);
    const json report = report_of(computer);
    EXPECT_EQ(report.at("interface_ready"), 1);
    const auto devices = devices_of(report);
    ASSERT_EQ(devices.size(), 2u) << report;
    for (const auto& [guid, device] : devices) {
        expect_claimed_and_active(device, computer.bus_generation(0));
    }
}

TEST(SimComputer, AnUnpluggedDeviceLeavesItsSlot) {
    SimComputer computer(config_file("default.json"));
    computer.run_for(3s);
    const std::optional<SimDeviceId> model_d = computer.find_device(0, kModelD);
    ASSERT_TRUE(model_d.has_value());
    computer.unplug(*model_d);
    EXPECT_FALSE(computer.find_device(0, kModelD).has_value());
    // The id is not valid a second time, so a repeated unplug is an error rather than a silent
    // success.
    EXPECT_THROW(computer.unplug(*model_d), SimComputerError);

    computer.run_for(3s);
    json report = report_of(computer);
    EXPECT_EQ(report.at("interface_ready"), 1);
    auto devices = devices_of(report);
    ASSERT_EQ(devices.size(), 1u) << report;
    expect_claimed_and_active(devices.at(guid_text(kModelA)), computer.bus_generation(0));

    // Taking the last device as well shows that the list can become empty while the driver keeps
    // running.
    computer.unplug(*computer.find_device(0, kModelA));
    computer.run_for(3s);
    report = report_of(computer);
    EXPECT_TRUE(report.at("devices").empty()) << report;
}

TEST(SimComputer, ADeviceOnASecondControllerIsClaimedThroughThatBus) {
    SimComputerConfig config;
    config.controllers = 2;
    config.devices.push_back(default_device(kModelD));
    config.devices.back().controller = 1;
    SimComputer computer(config);
    computer.run_for(3s);
    // nodes() leaves out the computer's own node: the bus without devices is empty, and the one
    // with a single device has size 1.
    EXPECT_TRUE(computer.bus(0).nodes().empty());
    EXPECT_EQ(computer.bus(1).nodes().size(), 1u);

    const SimDriverState state = computer.driver_state();
    ASSERT_EQ(state.slots.size(), 1u);
    // The slot identifies its bus by the GUID of the local controller, which tells the two buses
    // apart where node numbers could coincide.
    EXPECT_EQ(state.slots[0].bus_controller_id, computer.local_guid(1));
    const auto devices = devices_of(report_of(computer));
    ASSERT_EQ(devices.size(), 1u);
    expect_claimed_and_active(devices.at(guid_text(kModelD)), computer.bus_generation(1));
}

TEST(SimComputer, AControllerAddedAtRunTimeTakesADevicePluggedLaterByItsAdapter) {
    SimComputer computer(SimComputerConfig{});
    // An empty configuration still has controller 0, so the first one added gets index 1. Its
    // local GUID follows directly on that of controller 0.
    const uint32_t added = computer.add_controller();
    EXPECT_EQ(added, 1u);
    EXPECT_EQ(computer.local_guid(1), computer.local_guid(0) + 1);
    SimDeviceDescription device = default_device(kModelD);
    device.controller = added;
    // The device is now known and has an id, but it is not on the bus until its node is plugged.
    const SimDeviceId id = computer.add_unplugged(device);
    computer.run_for(1s);
    EXPECT_TRUE(computer.bus(1).nodes().empty());
    EXPECT_TRUE(devices_of(report_of(computer)).empty());

    {
        // The node is reached directly here, so the test enters the machine's scope itself. The
        // braces end that scope before the computer runs on.
        kernel::Machine::Scope scope(computer.machine());
        computer.node(id).plug();
    }
    computer.run_for(3s);
    EXPECT_EQ(computer.bus(1).nodes().size(), 1u);
    const auto devices = devices_of(report_of(computer));
    ASSERT_EQ(devices.size(), 1u);
    expect_claimed_and_active(devices.at(guid_text(kModelD)), computer.bus_generation(1));
    // One past the only id handed out, hence unknown.
    EXPECT_THROW(computer.node(id + 1), SimComputerError);
}

TEST(SimComputer, WithoutAnIsochronousSideTheStreamsAreRefusedAndTheDevicesStillClaimed) {
    SimComputerOptions options;
    // Only the streaming side is left out. Both devices still get slots, while each call that
    // needs streams or an isochronous bus throws.
    options.isochronous = false;
    SimComputer computer(config_file("default.json"), options);
    computer.run_for(3s);
    EXPECT_EQ(computer.driver_state().slots.size(), 2u);
    EXPECT_THROW(computer.isoch_bus(0), SimComputerError);
    EXPECT_THROW(computer.with_streaming(0, [](SimBusStreaming&) {}), SimComputerError);
    EXPECT_THROW(
        computer.with_device_streams(computer.devices().front(), [](const SimDeviceStreams&) {}),
        SimComputerError);
}

TEST(SimComputer, ALinkedDriverNeedsBothItsEntries) {
    SimComputerOptions options;
    // Only one of the two entries is set. The constructor must refuse the half-filled pair rather
    // than boot with it.
    options.linked_attach_isoch = [](firewire::FireWireBus*, firewire::FireWireIsochBus*) {
        return true;
    };
    EXPECT_THROW(SimComputer(SimComputerConfig{}, options), SimComputerError);
}

TEST(SimComputer, ComputersSideBySideEachHaveTheirOwnDriver) {
    SimComputer first(config_file("default.json"));
    // Both computers exist before either runs, so driver state shared between them would show up.
    // The same Model D GUID is claimed on one and left alone on the other.
    SimComputer second(config_file("owned-elsewhere.json"));
    first.run_for(3s);
    second.run_for(3s);
    const auto mine = devices_of(report_of(first));
    const auto theirs = devices_of(report_of(second));
    ASSERT_EQ(mine.size(), 2u);
    ASSERT_EQ(theirs.size(), 2u);
    EXPECT_EQ(mine.at(guid_text(kModelD)).at("claimed"), true);
    EXPECT_EQ(theirs.at(guid_text(kModelD)).at("claimed"), false);
}

TEST(SimComputer, ABusResetOnOneComputerLeavesTheOtherAlone) {
    SimComputer first(config_file("default.json"));
    SimComputer second(config_file("default.json"));
    first.run_for(3s);
    second.run_for(3s);
    // Taken before the first computer is reset, as the baseline for the restart counts of both.
    const json before = report_of(second);
    const uint32_t second_generation = second.bus_generation(0);
    first.bus_reset_all();
    first.run_for(3s);
    // The second computer also gets its three seconds, so that a reset leaking into it would have
    // time to show.
    second.run_for(3s);
    const json after = report_of(second);
    for (const auto& [guid, device] : devices_of(report_of(first))) {
        expect_claimed_and_active(device, first.bus_generation(0));
    }
    EXPECT_EQ(second.bus_generation(0), second_generation);
    for (const auto& [guid, device] : devices_of(after)) {
        expect_claimed_and_active(device, second_generation);
    }
    // An equal count means no restart at all in between; correct claims alone would also be seen
    // after a recovery.
    EXPECT_EQ(after.at("bus").at("restarts"), before.at("bus").at("restarts"));
    EXPECT_GT(report_of(first).at("bus").at("restarts").get<uint32_t>(),
              before.at("bus").at("restarts").get<uint32_t>());
}

TEST(SimComputer, RunTimeRequestsForWhatDoesNotExistAreRefused) {
    SimComputer computer(config_file("default.json"));
    SimDeviceDescription far = default_device(kModelA);
    // default.json configures one controller, so index 1 does not exist.
    far.controller = 1;
    EXPECT_THROW(computer.plug(far), SimComputerError);
    EXPECT_THROW(computer.bus_reset(1), SimComputerError);
    EXPECT_THROW(computer.with_device(999, [](SimDevice&) {}), SimComputerError);
    SimDeviceDescription broken = default_device(kModelA);
    // A bad description raises the description error and not the computer's own, so callers can
    // tell a faulty device from an impossible request.
    broken.global_size = 3;
    EXPECT_THROW(computer.plug(broken), SimDescriptionError);
    // Neither refused plug may leave a half-added device behind.
    EXPECT_EQ(computer.devices().size(), 2u);
}

TEST(SimComputer, TheDriverStateNeedsTheModulesDiagnosticsEntry) {
    SimComputer computer(config_file("default.json"));
    EXPECT_TRUE(computer.driver_state().manager_found);
    try {
        // Without a module handle the diagnostics function cannot be looked up, and the error must
        // name that symbol.
        SimDriverState::read(computer.machine(), nullptr);
        ADD_FAILURE() << "read without a module";
    } catch (const SimComputerError& error) {
        EXPECT_NE(std::string(error.what()).find("OlbinFirewireCopyDiagnostics"), std::string::npos)
            << error.what();
    }
}

TEST(SimComputer, AFullBusRefusesOneDeviceMore) {
    // Product id 0 matches no personality, so the driver stays out of the way.
    SimComputerConfig config;
    // Node numbers have six bits and 63 is reserved for broadcast, leaving 0 to 62. The local node
    // takes one of these 63, so 62 devices fit.
    for (uint32_t serial = 0; serial < 62; ++serial) {
        SimDeviceDescription device;
        device.guid = make_guid(0x0A0B0C, 0, serial);
        config.devices.push_back(device);
    }
    SimComputer computer(config);
    SimDeviceDescription one_more;
    // A serial not yet used, so the refusal comes from the full bus and not from a repeated GUID.
    one_more.guid = make_guid(0x0A0B0C, 0, 62);
    EXPECT_THROW(computer.plug(one_more), SimComputerError);
    EXPECT_EQ(computer.devices().size(), 62u);
    computer.run_for(100ms);
    EXPECT_EQ(computer.bus(0).nodes().size(), 62u);

    // The same limit holds when all 63 devices come from the configuration, where the constructor
    // has to throw.
    config.devices.push_back(one_more);
    // The braces matter: SimComputer(config); as a statement would declare a new variable named
    // config.
    EXPECT_THROW(SimComputer{config}, SimComputerError);
}

TEST(SimComputer, ADriverThatCannotBeLoadedIsAnError) {
    SimComputerOptions options;
    options.driver_module = testing::TempDir() + "no-such-driver.so";
    try {
        SimComputer computer(config_file("default.json"), options);
        // Reached only if construction succeeds; the error is expected from the constructor,
        // before any time has run.
        FAIL() << "booted without a driver";
    } catch (const SimComputerError& error) {
        EXPECT_NE(std::string(error.what()).find("the driver does not load"), std::string::npos)
            << error.what();
    }
}

// The expected owner value is the local node ID in the top 16 bits, then notify_high and
// notify_low: 0xFFC2, 0x0001 and 0x00000100 give 0xFFC2000100000100. All three parts must match,
// so a node ID from before a reset or another slot's offset does not count as a claim.
TEST(SimDriverReport, ClaimedOnlyWhenTheDeviceHoldsThisComputersAddressForTheSlot) {
    SimDriverSlot slot;
    slot.has_notify_address = true;
    slot.notify_high = 0x0001;
    slot.notify_low = 0x00000100;
    const uint16_t local = 0xFFC2;
    EXPECT_TRUE(is_claimed(slot, 0xFFC2'0001'0000'0100ull, local));
    EXPECT_FALSE(is_claimed(slot, 0xFFC1'0001'0000'0100ull, local)); // the old node id
    EXPECT_FALSE(is_claimed(slot, 0xFFC2'0001'0000'0108ull, local)); // another slot's address
    EXPECT_FALSE(is_claimed(slot, layout::kNoOwner, local));
    EXPECT_FALSE(is_claimed(slot, std::nullopt, local)); // the device is gone
    // Without a notify address the slot has nothing to compare, so even the value that matched
    // above is no claim.
    slot.has_notify_address = false;
    EXPECT_FALSE(is_claimed(slot, 0xFFC2'0001'0000'0100ull, local));
    // The text is always 16 lower-case digits with the leading zero kept, as the report's GUID
    // keys are looked up by it.
    EXPECT_EQ(guid_text(kModelA), "0a0b0c0000401001");
}

} // namespace
} // namespace olbin::sim
