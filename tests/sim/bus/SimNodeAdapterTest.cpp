// The adapter between a simulated device and a simulated bus, without a driver: the host's
// requests reach the device and its answers come back as they are; the device's notification
// writes reach the host from the device's node in the current generation.
#include "sim/bus/SimNodeAdapter.h"

#include "platform/firewire/FireWireBus.h"
#include "platform/firewire/FireWireHostPort.h"
#include "platform/kernel/Machine.h"
#include "sim/device/SimRegisterLayout.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace olbin::sim {
namespace {

using namespace std::chrono_literals;
using firewire::FireWireOutcome;
using firewire::FireWireRequest;
using firewire::FireWireResponse;
using firewire::FireWireTransactionKind;
using firewire::FireWireTransferResult;

// A host link that records the writes nodes send it and answers them complete.
class RecordingHost : public firewire::FireWireHostPort {
public:
    struct Write {
        uint16_t source;
        uint64_t address;
        std::vector<uint8_t> data;
        uint32_t generation;
    };
    std::vector<Write> writes;

    void bus_reset(uint32_t) override {}
    FireWireResponse receive_write(uint16_t source, uint64_t address, std::span<const uint8_t> data,
                                   uint32_t generation, uint32_t) override {
        // The span only views the sender's bytes, so they are copied to be compared after the call
        // has returned.
        writes.push_back({source, address, {data.begin(), data.end()}, generation});
        return FireWireResponse::complete;
    }
    // Reads and locks are refused because these tests only expect devices to write to the host; a
    // device that tried either would get an address error.
    firewire::FireWireReadResult receive_read(uint16_t, uint64_t, uint32_t, uint32_t,
                                              uint32_t) override {
        return {FireWireResponse::address_error, {}};
    }
    firewire::FireWireLockResult receive_compare_swap64(uint16_t, uint64_t, uint64_t, uint64_t,
                                                        uint32_t) override {
        return {FireWireResponse::address_error, 0};
    }
};

// One transmitter and one receiver of two channels each. The first two arguments of make_guid come
// back as vendor and model in the config ROM; a second device on the same bus needs another guid.
SimDeviceDescription small_device() {
    SimDeviceDescription d;
    d.guid = make_guid(0x0A0B0C, 4, 0x77);
    d.nickname = "Bench";
    d.transmitters = {{{2, 2, 2}, 0, {"L", "R"}}};
    d.receivers = {{{2, 2, 2}, 0, {"L", "R"}}};
    return d;
}

// Global section right after the ten-quadlet section table (the description's default).
constexpr uint64_t kOwnerRegister = layout::kDeviceSpaceBase + 10 * 4 + layout::kOwnerAddressOffset;
// The address must fit in 48 bits, because the owner register holds the node id in the 16 bits
// above it.
constexpr uint64_t kHostAddress = 0x0001'0000'0100ull;

// Members are built from those declared above them: the scope from the machine, the bus from its
// scheduler. Destruction runs the other way, so the bus goes first, then the adapters, the host
// and the machine.
class SimNodeAdapterTest : public testing::Test {
protected:
    SimNodeAdapterTest() : scope_(machine_), bus_(machine_.scheduler()) {
        bus_.attach_host(&host_);
    }
    // The host is detached and the machine shut down while every member still exists.
    ~SimNodeAdapterTest() override {
        bus_.attach_host(nullptr);
        machine_.shutdown();
    }

    // Sends a host request to the adapter's node and runs until it is answered (or not).
    std::optional<FireWireOutcome> request(SimNodeAdapter& adapter, FireWireRequest request) {
        // Destination and generation are filled in here, at the time of sending, so a test sets
        // only the kind, address and operands. The adapter must be plugged and the bus settled,
        // since its handle and node are dereferenced unchecked.
        request.destination = bus_.node(*adapter.handle())->node_id;
        request.generation = bus_.generation();
        std::optional<FireWireOutcome> outcome;
        bus_.send_from_host(std::move(request),
                            [&outcome](const FireWireOutcome& answer) { outcome = answer; });
        // The answer comes through the callback while the machine runs. If none arrives within
        // these 10 ms the outcome stays empty, which is how a test tells silence from a refusal.
        machine_.run_for(10ms);
        return outcome;
    }

    // Adapters live until the bus is gone (declared before it), as SimComputer keeps them.
    SimNodeAdapter& make(SimDeviceDescription description) {
        // Each adapter is allocated on its own, so a reference returned earlier stays valid when a
        // second adapter makes the vector grow.
        adapters_.push_back(std::make_unique<SimNodeAdapter>(bus_, std::move(description)));
        return *adapters_.back();
    }

    kernel::Machine machine_;
    kernel::Machine::Scope scope_;
    RecordingHost host_;
    std::vector<std::unique_ptr<SimNodeAdapter>> adapters_;
    firewire::FireWireBus bus_;
};

TEST_F(SimNodeAdapterTest, ConfigRomCarriesWhatTheDriverMatchesOn) {
    SimNodeAdapter& adapter = make(small_device());
    // The ROM is available without plugging the adapter in.
    const firewire::FireWireConfigRom rom = adapter.config_rom();
    EXPECT_EQ(rom.guid, make_guid(0x0A0B0C, 4, 0x77));
    EXPECT_EQ(rom.vendor_id, 0x0A0B0Cu);
    EXPECT_EQ(rom.model_id, 4u);
    ASSERT_EQ(rom.units.size(), 1u);
    EXPECT_EQ(rom.units[0].model_id, 4u);
}

TEST_F(SimNodeAdapterTest, HostRequestsReachTheDeviceAndItsAnswersComeBack) {
    SimNodeAdapter& adapter = make(small_device());
    adapter.plug();
    // The bus needs to run after a plug before the device knows its node id and the generation,
    // and before requests can reach it.
    machine_.run_for(1ms);
    ASSERT_TRUE(adapter.plugged());
    EXPECT_EQ(adapter.device().generation(), bus_.generation());
    EXPECT_EQ(adapter.device().node_id(), bus_.node(*adapter.handle())->node_id);

    FireWireRequest table;
    table.kind = FireWireTransactionKind::read_block;
    table.address = layout::kDeviceSpaceBase;
    // Ten quadlets of 4 bytes, the whole section table.
    table.length = 40;
    const std::optional<FireWireOutcome> read = request(adapter, table);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->result, FireWireTransferResult::complete);
    // The expected bytes come from asking the device directly, so the test checks that the adapter
    // passes them on unchanged, not what the table contains.
    EXPECT_EQ(read->data, adapter.device().read(layout::kDeviceSpaceBase, 40).data);

    FireWireRequest unmapped = table;
    unmapped.address = layout::kDeviceSpaceBase + 0x100000 + 4188; // past the flash loader
    unmapped.length = 4;
    unmapped.kind = FireWireTransactionKind::read_quadlet;
    const std::optional<FireWireOutcome> refused = request(adapter, unmapped);
    // A refusal is still an answer: the outcome is present and carries the address error.
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->result, FireWireTransferResult::address_error);

    FireWireRequest claim;
    claim.kind = FireWireTransactionKind::lock_compare_swap64;
    claim.address = kOwnerRegister;
    claim.expected = layout::kNoOwner;
    // The owner value is the node id in the top 16 bits and the address below. A node id of 0xFFC0
    // would give 0xFFC0000100000100. The id is widened first because a shift by 48 needs a 64-bit
    // operand.
    claim.desired = uint64_t{bus_.local_node_id()} << 48 | kHostAddress;
    const std::optional<FireWireOutcome> swapped = request(adapter, claim);
    ASSERT_TRUE(swapped.has_value());
    EXPECT_EQ(swapped->result, FireWireTransferResult::complete);
    // A compare-and-swap returns what the register held before; getting the expected value back
    // means the swap took place.
    EXPECT_EQ(swapped->old_value, layout::kNoOwner);
    EXPECT_EQ(adapter.device().owner_address(), claim.desired);
}

TEST_F(SimNodeAdapterTest, ADeviceThatSendsNoResponseLeavesTheRequesterWaiting) {
    SimDeviceDescription description = small_device();
    SimFaultRule silent;
    silent.action = SimFaultAction::no_answer;
    silent.target.kind = SimFaultTarget::Kind::section;
    silent.target.name = "section_table";
    // The rule has to be in the description before make(), because the adapter is constructed from
    // it.
    description.faults.rules.push_back(silent);
    SimNodeAdapter& adapter = make(description);
    adapter.plug();
    machine_.run_for(1ms);

    FireWireRequest table;
    table.kind = FireWireTransactionKind::read_block;
    table.address = layout::kDeviceSpaceBase;
    table.length = 40;
    // No outcome at all reaches the requester, yet the bus still logs the transfer, and the log is
    // where the missing answer shows.
    EXPECT_FALSE(request(adapter, table).has_value());
    const auto records = bus_.transfer_log().records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().result, FireWireTransferResult::no_answer);
}

TEST_F(SimNodeAdapterTest, NotificationsLeaveFromTheDevicesNodeInTheCurrentGeneration) {
    SimNodeAdapter& adapter = make(small_device());
    adapter.plug();
    machine_.run_for(1ms);
    FireWireRequest claim;
    claim.kind = FireWireTransactionKind::lock_compare_swap64;
    claim.address = kOwnerRegister;
    claim.expected = layout::kNoOwner;
    claim.desired = uint64_t{bus_.local_node_id()} << 48 | kHostAddress;
    // The device needs an owner before notify() has an address to write to; this claim registers
    // the recording host.
    ASSERT_TRUE(request(adapter, claim).has_value());

    adapter.device().notify(0x00010020);
    machine_.run_for(1ms);
    ASSERT_EQ(host_.writes.size(), 1u);
    EXPECT_EQ(host_.writes[0].source, adapter.device().node_id());
    EXPECT_EQ(host_.writes[0].generation, bus_.generation());
    EXPECT_EQ(host_.writes[0].address, kHostAddress);
    // The 32-bit value travels big-endian, so 0x00010020 arrives as 00 01 00 20.
    EXPECT_EQ(host_.writes[0].data, (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x20}));

    // Unplugged, the device reaches nobody, even with an owner it still remembers.
    adapter.unplug();
    machine_.run_for(1ms);
    adapter.device().notify(0x20);
    machine_.run_for(1ms);
    // The count is still the one write from before the unplug.
    EXPECT_EQ(host_.writes.size(), 1u);
}

TEST_F(SimNodeAdapterTest, ABusResetReachesTheDeviceWithItsNewNumber) {
    SimNodeAdapter& first = make(small_device());
    SimDeviceDescription other = small_device();
    // Both devices share this bus, so the second gets its own guid.
    other.guid = make_guid(0x0A0B0C, 1, 0x78);
    SimNodeAdapter& second = make(other);
    first.plug();
    second.plug();
    machine_.run_for(1ms);
    const uint32_t generation = bus_.generation();
    // The low six bits of a node id are the node's number on its bus. The second device must start
    // at 1 here, or its move to 0 below would prove nothing.
    ASSERT_EQ(second.device().node_id() & 0x3F, 1u);

    first.unplug();
    machine_.run_for(1ms);
    // Pulling the first device resets the bus, so the remaining one must learn both a higher
    // generation and its new number without being plugged again.
    EXPECT_GT(second.device().generation(), generation);
    EXPECT_EQ(second.device().generation(), bus_.generation());
    EXPECT_EQ(second.device().node_id() & 0x3F, 0u);
}

} // namespace
} // namespace olbin::sim
