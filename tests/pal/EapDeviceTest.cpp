// The EAP device against an in-process simulated device in virtual time: what open reads and
// caches, which writes go out and which are skipped, the command handshake and its time-out,
// and the caches' limits where a device declares more than they hold.
#include "PalSimDevice.h"
#include "shared/vorl_enums.h"
#include "tools/pal_notify/eap_device.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace pal_test {
namespace {

using namespace pelm::vorl;
using olbin::sim::SimEapArea;
using olbin::sim::SimEapDescription;
using olbin::sim::SimEapStreamEntry;
using olbin::sim::SimEapStreams;

// A command word holds the execute flag, the operation and the bits of the modes it is for. The
// tests add the mode bits to this value.
constexpr uint32_t kRouterOpcode = EAP_OP_EXECUTE | EAP_OP_APPLY_ROUTER;

// The flag has to be set along with the area's description, because the device object goes by the
// flag and asks nothing of the area without it.
SimDeviceDescription eap_description(SimEapDescription eap = {}) {
    SimDeviceDescription d = model_d_description();
    d.device_flags = DEVICE_FLAG_EAP;
    d.eap = std::move(eap);
    return d;
}

// One opened EAP device; each block transfer takes 50 us of bus time.
struct EapWorld {
    explicit EapWorld(SimDeviceDescription description) : firewire(std::move(description)) {
        firewire.transfer_us = 50;
        bus = new TestBus;
        device = new eap_device;
        DEVICE_INFO info = info_of(firewire.device.guid());
        // open() decides by the flags in the driver's record, so they are copied over from the
        // simulated device.
        info.device_flags = firewire.device.description().device_flags;
        device->open(bus.get(), &info);
        // Taken after the open, so transfers() and eap_transfers() count what a test causes itself
        // and leave out the reads of open().
        opened = firewire.log.size();
    }
    const SimEapArea& area() const { return *firewire.device.eap_area(); }
    size_t transfers() const { return firewire.log.size() - opened; }
    // Transfers to the EAP area since open.
    size_t eap_transfers() const {
        const auto log = firewire.transfers_since(opened);
        return size_t(std::count_if(log.begin(), log.end(),
                                    [](const Transfer& t) { return t.offset >= kEAP_BASE; }));
    }

    SimFireWire firewire;
    reference<TestBus> bus;
    reference<eap_device> device;
    size_t opened = 0;
};

// The routes beyond the list are zero. Callers pass the address of count, the start of the block,
// to writeRouter(), which finds the routes behind it. The list must fit the block's array, as the
// copy does not check it.
EAP_ROUTER_BLOCK router_of(std::initializer_list<uint32_t> routes) {
    EAP_ROUTER_BLOCK block = {};
    block.count = uint32_t(routes.size());
    std::copy(routes.begin(), routes.end(), block.routes);
    return block;
}

TEST(EapDeviceOpen, DeviceWithoutTheFlagIsNeverAsked) {
    EapWorld world(model_d_description());
    EXPECT_FALSE(world.device->m_supported);
    EXPECT_EQ(world.device->readMixerStatus(), 0u);
    const uint32_t values[2] = {1, 2};
    world.device->writeMixer(0, 0, values, 2);
    EAP_ROUTER_BLOCK router = router_of({0x40b0});
    world.device->writeRouter(&router.count, EAP_MODE_LOW);
    // Filled with 7 so that the last check can tell an untouched buffer from one that was set to
    // zero.
    int peaks[2] = {7, 7};
    world.device->readPeaks(0, peaks, 2);
    world.device->storeToFlash(true);
    EXPECT_EQ(world.firewire.device.eap_requests(), 0u);
    EXPECT_EQ(peaks[0], 7);
}

// The driver lists a device before it has read the device's own record, so the record of the
// first listing may lack the EAP flag; the area is read once a later record shows it.
TEST(EapDeviceOpen, TheFlagArrivingAfterOpenReadsTheAreaOnceAndAnnouncesIt) {
    struct Recording : eap_device {
        void eap_changed() override { ++announced; }
        int announced = 0;
    };
    SimFireWire firewire(eap_description());
    reference<TestBus> bus;
    bus = new TestBus;
    reference<Recording> device;
    device = new Recording;
    DEVICE_INFO info = info_of(firewire.device.guid());
    // The simulated device does have an EAP area; it is the driver's first record that does not
    // say so yet.
    info.device_flags = 0;
    device->open(bus.get(), &info);
    EXPECT_FALSE(device->m_supported);
    EXPECT_EQ(firewire.device.eap_requests(), 0u);
    // With no bits set and the flag still missing, fetch() leaves the area alone and the update
    // announces nothing.
    device->fetch(info, 0);
    device->update();
    EXPECT_EQ(device->announced, 0);

    info.device_flags = DEVICE_FLAG_EAP;
    // The bits are 0 again, so it is the new flag in the record that makes the device read its
    // area, and it does so within fetch().
    device->fetch(info, 0);
    EXPECT_TRUE(device->m_supported);
    EXPECT_EQ(device->mixer_outputs(), 16u);
    const size_t requests = firewire.device.eap_requests();
    EXPECT_GT(requests, 0u);
    // fetch() does the reading and update() passes the result on: the announcement is counted
    // after this call.
    EXPECT_TRUE(device->update());
    EXPECT_EQ(device->announced, 1);

    device->fetch(info, 0);
    device->update();
    EXPECT_EQ(device->announced, 1);
    EXPECT_EQ(firewire.device.eap_requests(), requests) << "the area is read once";
}

TEST(EapDeviceOpen, SectionTableOfSixteenOrEighteenQuadlets) {
    struct Case {
        const char* name;
        uint32_t app_space_words;
        bool has_application;
    };
    // Without application space the section table is two quadlets shorter. The size of that
    // section must then be 0 and no cache is made for it, while mixer and router are the same in
    // both cases.
    for (const Case& c : {Case{"no application space", 0, false}, Case{"eight words", 8, true}}) {
        SCOPED_TRACE(c.name);
        SimEapDescription eap;
        eap.app_space_words = c.app_space_words;
        EapWorld world(eap_description(eap));
        EXPECT_TRUE(world.device->m_supported);
        EXPECT_EQ(world.device->eap_sections[eap_device::kApplication].size, c.app_space_words);
        EXPECT_EQ(world.device->m_app_space != nullptr, c.has_application);
        EXPECT_EQ(world.device->mixer_outputs(), 16u);
        EXPECT_EQ(world.device->mixer_inputs(), 18u);
        EXPECT_EQ(world.device->most_routes(), 64u);
    }
}

TEST(EapDeviceOpen, CapabilitySectionOfThreeQuadletsLeavesEverythingZero) {
    SimEapDescription eap;
    // The section is too short to be taken, so all capabilities stay zero although the device
    // counts as supported. The mixer then has no size and the router no routes, so the two calls
    // below send nothing and the peak keeps its -1.
    eap.caps_quadlets = 3;
    EapWorld world(eap_description(eap));
    EXPECT_TRUE(world.device->m_supported);
    EXPECT_EQ(world.device->m_eap_caps.router, 0u);
    EXPECT_EQ(world.device->m_eap_caps.mixer, 0u);
    const uint32_t value = 0x4000;
    world.device->writeMixer(0, 0, &value, 1);
    int peak = -1;
    world.device->readPeaks(0, &peak, 1);
    EXPECT_EQ(world.transfers(), 0u);
    EXPECT_EQ(peak, -1);
}

TEST(EapDeviceOpen, ModeWithThreeTransmittersEndsTheConfigurationReads) {
    SimEapDescription eap;
    // The mode's router is read before its streams, so these two routes still reach the cache
    // although the stream block behind them does not.
    eap.modes[1].routes = std::vector<uint32_t>{0x40b0, 0xb040};
    eap.modes[1].streams = SimEapStreams{{{2, 0, {}, 0}, {2, 0, {}, 0}, {2, 0, {}, 0}}, {}};
    // Filled with 0x55 so that a zero in the cache means the words were not read, and not that the
    // device holds zeros.
    eap.standalone = std::vector<uint32_t>(16, 0x55);
    EapWorld world(eap_description(eap));
    const eap_device& device = *world.device;
    EXPECT_EQ(device.m_modes[0].router.count, 8u + 10 + 16);
    EXPECT_EQ(device.m_modes[0].streams.tx, 1u);
    EXPECT_EQ(device.m_modes[0].streams.entries[0].audio, 8u);
    EXPECT_EQ(device.m_modes[1].router.count, 2u);
    // The count of 3 is kept but the entries are not read, and everything after this point is left
    // out: mode 2, the standalone words and the application space.
    EXPECT_EQ(device.m_modes[1].streams.tx, 3u);
    EXPECT_EQ(device.m_modes[1].streams.entries[0].audio, 0u);
    EXPECT_EQ(device.m_modes[2].router.count, 0u);
    EXPECT_EQ(device.m_standalone[0], 0u);
    EXPECT_EQ(device.m_app_space, nullptr);
}

TEST(EapDeviceOpen, MixerOfSixteenByEighteenIsReadSeventeenIsNot) {
    for (const uint32_t outputs : {16u, 17u}) {
        SCOPED_TRACE(outputs);
        SimEapDescription eap;
        eap.mixer_outputs = outputs;
        eap.coefficients = {{1, 2, 3}};
        eap.coefficients.resize(16);
        // The coefficients lie row by row, one row of 18 inputs for each output. The last one is
        // at 15 * 18 + 17 = 287 of 288. With 17 outputs none is read, so both checked places stay
        // 0.
        eap.coefficients[15] = std::vector<uint32_t>(18, 9);
        EapWorld world(eap_description(eap));
        const bool read = outputs == 16;
        EXPECT_EQ(world.device->m_coefficients[2], read ? 3u : 0u);
        EXPECT_EQ(world.device->m_coefficients[15 * 18 + 17], read ? 9u : 0u);
    }
}

TEST(EapDeviceMixer, WritesOnlyValuesThatChangeInsideTheMixer) {
    EapWorld world(eap_description());
    const std::vector<uint32_t> nine(9, 0x4000);
    // Starts at input 9 of output 2 and sets nine values, so it ends at input 17, the last of 18.
    world.device->writeMixer(9, 2, nine.data(), 9);
    EXPECT_EQ(world.area().coefficient(2, 9), 0x4000u);
    EXPECT_EQ(world.area().coefficient(2, 17), 0x4000u);
    const uint32_t writes = world.area().accepted_writes();

    struct Case {
        const char* name;
        uint32_t input;
        uint32_t output;
        uint32_t count;
    };
    // None of these may reach the device: 10 + 9 = 19 runs past the 18 inputs, the second case
    // repeats the values already set, and output 16 follows the last one, 15.
    for (const Case& c : {Case{"past the inputs", 10, 2, 9}, Case{"equal values", 9, 2, 9},
                          Case{"output past the mixer", 0, 16, 1}}) {
        SCOPED_TRACE(c.name);
        world.device->writeMixer(c.input, c.output, nine.data(), c.count);
        EXPECT_EQ(world.area().accepted_writes(), writes);
    }
}

TEST(EapDeviceMixer, FailedWriteIsSentAgain) {
    SimDeviceDescription d = eap_description();
    olbin::sim::SimFaultRule rule;
    rule.target = {olbin::sim::SimFaultTarget::Kind::eap_section, "mixer"};
    rule.access = olbin::sim::kSimAccessWrite;
    rule.response = olbin::sim::SimResponse::data_error;
    // The rule is used up after one write, so the same call succeeds the second time.
    rule.count = 1;
    d.faults.rules.push_back(rule);
    EapWorld world(d);
    world.device->writeMixerCoefficient(0, 0, 16384);
    EXPECT_EQ(world.area().coefficient(0, 0), 0u);
    // The cache must not keep the value of a failed write. If it did, the second call would find
    // 16384 already there, take it for unchanged and send nothing.
    EXPECT_EQ(world.device->m_coefficients[0], 0u);
    world.device->writeMixerCoefficient(0, 0, 16384);
    EXPECT_EQ(world.area().coefficient(0, 0), 16384u);
}

TEST(EapDeviceRouter, SendsOneCommandForTheModesWhoseCacheDiffers) {
    EapWorld world(eap_description());
    // A copy of what is already cached for the low mode, so writing it back must send no command.
    const EAP_ROUTER_BLOCK cached = world.device->m_modes[0].router;
    world.device->writeRouter(&cached.count, EAP_MODE_LOW);
    EXPECT_TRUE(world.area().commands().empty());

    const EAP_ROUTER_BLOCK both = router_of({0x40b0, 0xb024, 0x2040});
    world.device->writeRouter(&both.count, EAP_MODE_LOW | EAP_MODE_MID);
    // Both modes differ from the new block, so one command carries both mode bits instead of two
    // commands with one bit each.
    EXPECT_EQ(world.area().commands(),
              (std::vector<uint32_t>{kRouterOpcode | EAP_MODE_LOW | EAP_MODE_MID}));
    EXPECT_EQ(world.device->m_modes[0].router.count, 3u);
    EXPECT_EQ(world.device->m_modes[1].router.count, 3u);
    EXPECT_EQ(world.area().routes(olbin::sim::SimRateMode::mid),
              (std::vector<uint32_t>{0x40b0, 0xb024, 0x2040}));

    // Make mode 1 differ, then only it is sent.
    const EAP_ROUTER_BLOCK mid = router_of({0x40b0});
    world.device->writeRouter(&mid.count, EAP_MODE_MID);
    world.device->writeRouter(&both.count, EAP_MODE_LOW | EAP_MODE_MID);
    // The low mode still holds the three routes and just the mid mode was changed, so the mid bit
    // alone is sent. That makes three commands in all.
    EXPECT_EQ(world.area().commands().back(), kRouterOpcode | EAP_MODE_MID);
    EXPECT_EQ(world.device->m_modes[1].router.count, 3u);
    EXPECT_EQ(world.area().commands().size(), 3u);
}

EAP_STREAM_BLOCK stream_block(std::initializer_list<uint32_t> tx,
                              std::initializer_list<uint32_t> rx) {
    EAP_STREAM_BLOCK block = {};
    block.tx = uint32_t(tx.size());
    block.rx = uint32_t(rx.size());
    uint32_t i = 0;
    // Transmitters come first and receivers follow directly, with one index running through both.
    // For {8} and {8, 4} entry 0 is the transmitter and entries 1 and 2 are the receivers.
    for (const auto* list : {&tx, &rx}) {
        for (const uint32_t audio : *list) {
            block.entries[i].audio = audio;
            std::strcpy(block.entries[i++].names, "A\\B\\");
        }
    }
    return block;
}

TEST(EapDeviceStreams, SendsChangedBlocksAndKeepsEachModesRouting) {
    EapWorld world(eap_description());
    const EAP_STREAM_BLOCK opened = world.device->m_modes[0].streams;
    world.device->writeStreamConfig(&opened.tx, EAP_MODE_LOW);
    EXPECT_TRUE(world.area().commands().empty());

    // The new-routing section holds mode 1's router after this.
    const EAP_ROUTER_BLOCK mid = router_of({0x40b0});
    world.device->writeRouter(&mid.count, EAP_MODE_MID);
    const std::vector<uint32_t> low_routes = world.area().routes(olbin::sim::SimRateMode::low);

    const EAP_STREAM_BLOCK other = stream_block({8}, {8, 4});
    world.device->writeStreamConfig(&other.tx, EAP_MODE_LOW);
    EXPECT_EQ(world.area().streams(olbin::sim::SimRateMode::low).rx.at(1).audio, 4u);
    // Applying streams applies a router too. The low mode must keep its own routes and not take
    // over the single route 0x40b0 that the write for the mid mode left in the new-routing
    // section.
    EXPECT_EQ(world.area().routes(olbin::sim::SimRateMode::low), low_routes);
    world.device->writeStreamConfig(&opened.tx, EAP_MODE_LOW);
    EXPECT_EQ(world.area().streams(olbin::sim::SimRateMode::low).rx.at(1).audio, 2u);
    EXPECT_EQ(world.area().routes(olbin::sim::SimRateMode::low), low_routes);
    // One command for the mid router and one for each of the two stream changes. The write of the
    // unchanged block at the start sent none.
    EXPECT_EQ(world.area().commands().size(), 3u);

    // Modes whose routers differ get a command each, each with its own routes.
    world.device->writeStreamConfig(&other.tx, EAP_MODE_LOW | EAP_MODE_MID);
    const std::vector<uint32_t>& commands = world.area().commands();
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[3], EAP_OP_EXECUTE | EAP_OP_APPLY_ROUTER_AND_STREAMS | EAP_MODE_LOW);
    EXPECT_EQ(commands[4], EAP_OP_EXECUTE | EAP_OP_APPLY_ROUTER_AND_STREAMS | EAP_MODE_MID);
    EXPECT_EQ(world.area().routes(olbin::sim::SimRateMode::low), low_routes);
    EXPECT_EQ(world.area().routes(olbin::sim::SimRateMode::mid), (std::vector<uint32_t>{0x40b0}));
}

TEST(EapDevicePeaks, LevelIsBitsSixteenToTwentySevenWhateverTheFillerHolds) {
    EapWorld world(eap_description());
    // The second level is 0xABC, a full twelve bits, which is the width of bits 16 to 27. A reader
    // that took in neighbouring bits would return a different number.
    world.firewire.device.eap_area()->meters().device_inputs(0, 2,
                                                             std::vector<int32_t>{0, 0xABC << 11});
    int peaks[3] = {-1, -1, -1};
    world.device->readPeaks(0, peaks, 3);
    EXPECT_EQ(peaks[0], 0);
    EXPECT_EQ(peaks[1], 0xABC);
    EXPECT_EQ(peaks[2], 0);
    // Past the most routes nothing is read.
    world.device->readPeaks(63, peaks, 2);
    EXPECT_EQ(peaks[0], 0);
}

TEST(EapDeviceCommand, StuckCommandTimesOutAfterFourHundredMilliseconds) {
    SimDeviceDescription d = eap_description();
    d.faults.eap_command = olbin::sim::SimEapCommandFault{std::nullopt, std::nullopt};
    EapWorld world(d);
    const EAP_ROUTER_BLOCK cached = world.device->m_modes[0].router;
    const EAP_ROUTER_BLOCK routes = router_of({0x40b0});
    // A time-out in writeRouter() does not reach the caller. What shows is that the cache keeps
    // the old routes, as the device has not confirmed the new ones.
    world.device->writeRouter(&routes.count, EAP_MODE_LOW);
    EXPECT_EQ(world.device->m_modes[0].router.count, cached.count);
    EXPECT_EQ(world.area().commands().size(), 1u);

    // Taken after the router command, so the wait of that command does not count towards the time
    // measured here.
    const uint64_t start = world.firewire.now_us();
    try {
        world.device->storeToFlash(true);
        ADD_FAILURE() << "no time-out";
    } catch (const xptn_eap_timeout& e) {
        EXPECT_EQ(e.m_description, "EAP command timeout");
        EXPECT_NE(e.m_function.find("executeOpcode"), std::string::npos);
    }
    const uint64_t waited_ms = (world.firewire.now_us() - start) / 1000;
    // The wait ends after 400 ms; the upper bound leaves 20 ms for the last poll and the
    // transfers.
    EXPECT_GT(waited_ms, 400u);
    EXPECT_LT(waited_ms, 420u);
    // The store's own command was not sent. The earlier one is still pending, and the time-out
    // comes from waiting for it to finish.
    EXPECT_EQ(world.area().commands().size(), 1u);
}

TEST(EapDeviceCommand, WaitWatchesTheCommandItSent) {
    SimEapDescription eap;
    // The command takes 30 ms of simulated time. When storeToFlash() returns, the store must be
    // done and the area idle, so the call has to wait until its own command has ended.
    eap.command = std::chrono::milliseconds(30);
    EapWorld world(eap_description(eap));
    world.device->storeToFlash(true);
    EXPECT_EQ(world.area().stores(), 1u);
    EXPECT_FALSE(world.area().busy());
}

TEST(EapDeviceLimits, DeclaredSizesBeyondTheCachesAreNotTaken) {
    SimEapDescription eap;
    // Each size is more than the caches hold, but they are treated differently: 20 standalone
    // words are cut to the first 16, while an application space of 5000 words is left out
    // altogether.
    eap.most_routes = 300;
    eap.most_tx = 3;
    eap.app_space_words = 5000;
    eap.standalone = std::vector<uint32_t>(20, 7);
    EapWorld world(eap_description(eap));
    EXPECT_TRUE(world.device->m_supported);
    EXPECT_EQ(world.device->standalone_words(), 16u);
    EXPECT_EQ(world.device->m_standalone[15], 7u);
    EXPECT_EQ(world.device->m_app_space, nullptr);

    EAP_ROUTER_BLOCK too_many = {};
    too_many.count = 257;
    // A block of 257 routes cannot come from a 256-route block; the count alone is refused.
    world.device->writeRouter(&too_many.count, EAP_MODE_LOW);
    const EAP_STREAM_BLOCK three = stream_block({1, 1, 1}, {});
    world.device->writeStreamConfig(&three.tx, EAP_MODE_LOW);
    // Both writes are turned down by their counts, before the cache is compared or a transfer is
    // made.
    EXPECT_EQ(world.eap_transfers(), 0u);
}

TEST(EapDeviceLimits, StandaloneAndApplicationWordsAreRestoredWhenTheirWriteFails) {
    SimDeviceDescription d = eap_description();
    // One rule for each section, each used up after a single write, so the first try of either
    // setter fails and the second goes through.
    for (const char* section : {"standalone", "application"}) {
        olbin::sim::SimFaultRule rule;
        rule.target = {olbin::sim::SimFaultTarget::Kind::eap_section, section};
        rule.access = olbin::sim::kSimAccessWrite;
        rule.count = 1;
        d.faults.rules.push_back(rule);
    }
    EapWorld world(d);
    world.device->setStandaloneWord2(5);
    world.device->setApplicationWord(3, 6);
    // As with the mixer, the old value has to return to the cache; otherwise the same value would
    // count as unchanged the next time.
    EXPECT_EQ(world.device->m_standalone[2], 0u);
    EXPECT_EQ(world.device->m_app_space[3], 0u);
    // A failed write is not followed by a store to flash. In the second round each setter stores
    // once, which gives 2.
    EXPECT_EQ(world.area().stores(), 0u);
    world.device->setStandaloneWord2(5);
    world.device->setApplicationWord(3, 6);
    EXPECT_EQ(world.device->m_standalone[2], 5u);
    EXPECT_EQ(world.device->m_app_space[3], 6u);
    EXPECT_EQ(world.area().stores(), 2u);
}

} // namespace
} // namespace pal_test
