/*
 * Runs the driver on a simulated computer and plays the far ends of its isochronous streams. Calls
 * that change the streams are carried to the manager's work loop, while the test thread reads the
 * driver's records directly. Starting the streams puts channel numbers into the simulated devices;
 * connecting reads them back and attaches a talker or recorder to each usable one. The device list
 * and the list of attached streams grow together, so one index serves both. Talkers and recorders
 * must leave the bus before they are destroyed, and the bus must outlive them, which fixes the
 * order of teardown.
 */
#include "tests/kext/streams/StreamWorld.h"

#include "tests/kext/driver/DriverTestSupport.h"

#include <gtest/gtest.h>

namespace olbin::driver_streams_test {

namespace {

// The macro comes from the build and must expand to a string literal, since it initialises a
// character array.
constexpr const char kPlistPath[] = OLBIN_DRIVER_PLIST;
// Isochronous channels are numbered 0 to 63. Anything from 64 up, such as the all ones of an
// unassigned entry, counts as no channel.
constexpr uint32_t kChannels = 64;

} // namespace

// Names are made for the audio channels and not for MIDI: Entry(2, 1) yields "ch 1" and "ch 2".
sim::SimStreamEntry Entry(uint32_t audio, uint32_t midi) {
    sim::SimStreamEntry entry;
    entry.audio = {audio, audio, audio};
    entry.midi = midi;
    for (uint32_t i = 1; i <= audio; ++i) {
        entry.names.push_back("ch " + std::to_string(i));
    }
    return entry;
}

// The serial goes into the GUID, by which streams are later matched to devices, so devices of one
// world need different serials.
sim::SimDeviceDescription Device(uint32_t serial, std::vector<sim::SimStreamEntry> transmitters,
                                 std::vector<sim::SimStreamEntry> receivers) {
    sim::SimDeviceDescription d;
    d.guid = sim::make_guid(pelm::vorl::kDeviceVendorId, 3, serial);
    d.transmitters = std::move(transmitters);
    d.receivers = std::move(receivers);
    d.nickname = "device " + std::to_string(serial);
    d.sort_order = serial;
    return d;
}

StreamWorld::StreamWorld() {
    // Clears what an earlier world left in the driver's globals, before the new computer loads the
    // driver.
    driver_test::ResetDriverGlobals();
    sim::SimComputerOptions options =
        driver_test::LinkedComputerOptions("streams-test", kPlistPath);
    // connect_devices attaches the test's own talkers and recorders, so the computer's device
    // streams are switched off.
    options.device_streams = false;
    computer_ = std::make_unique<sim::SimComputer>(sim::SimComputerConfig{}, std::move(options));
    // manager() dereferences the active manager unchecked, so the constructor waits until there is
    // one.
    driver_test::WaitForManager(machine());
    run_for(10ms);
}

// The order is fixed: detaching needs the bus, stopping needs the manager, and the globals are
// reset after the computer is gone. The explicit reset is needed because members would otherwise
// be destroyed after this body.
StreamWorld::~StreamWorld() {
    disconnect_devices();
    if (driver::testing::ActiveManager() != nullptr) {
        stop_streaming(false);
    }
    computer_.reset();
    driver_test::ResetDriverGlobals();
}

driver_test::SimNode& StreamWorld::add_device(sim::SimDeviceDescription description) {
    devices_.push_back(computer_->plug(std::move(description)));
    // Keeps an empty set of streams at the new device's index, even if it is never connected.
    device_streams_.emplace_back();
    return computer_->node(devices_.back());
}

bool StreamWorld::on_work_loop(std::function<void(OlbinFirewire&)> body) {
    return driver_test::RunOnWorkLoop(machine(), std::move(body));
}

bool StreamWorld::settle(kernel::Nanos limit) {
    return run_until(driver_test::DriverSettled, limit);
}

void StreamWorld::start_streaming() {
    // Stop, allocation and start run in one work-loop call, so no other gated work gets between
    // them. A failed assertion leaves this function but not the calling test.
    ASSERT_TRUE(on_work_loop([](OlbinFirewire& m) {
        if (gSAOlbinFirewire != 0) {
            m.StopStreaming(false);
        }
        m.AllocateStreams();
        m.StartStreams();
    }));
}

void StreamWorld::stop_streaming(bool disableDevices) {
    ASSERT_TRUE(
        on_work_loop([disableDevices](OlbinFirewire& m) { m.StopStreaming(disableDevices); }));
}

void StreamWorld::connect_devices() {
    // Makes a repeated call safe to use as a refresh: old ends are detached first, so none is
    // attached twice.
    disconnect_devices();
    const OlbinFirewire& m = manager();
    for (size_t d = 0; d < devices_.size(); ++d) {
        const sim::SimDevice& device = node(d).device();
        DeviceStreams& streams = device_streams_[d];
        for (uint32_t e = 0; e < device.description().transmitters.size(); ++e) {
            const uint32_t channel = device.tx_channel(e);
            const _VORL_STREAM_STRUCT* record = nullptr;
            // Finds the driver's receive stream for this entry through the slot's GUID and the
            // entry number; its record supplies the format to send.
            for (uint32_t i = 0; i < m.recv_stream_count; ++i) {
                const _VORL_STREAM_STRUCT& r = m.recv_streams[i];
                if (m.slots[r.device_slot].guid64 == device.guid() && r.entry == e) {
                    record = &r;
                }
            }
            if (channel >= kChannels || record == nullptr) {
                continue;
            }
            FakeTransmitterConfig config;
            config.rate = m.current_rate;
            config.audio = record->audio_channels;
            config.midi = record->has_midi != 0;
            config.dual_wire = record->dual_wire != 0;
            // The low six bits of a node ID are the node's number on its bus: 0xFFC1 gives 1.
            config.sid = static_cast<uint8_t>(device.node_id() & 0x3F);
            const uint64_t cycle =
                isoch().cycle_timer().cycle_at(static_cast<uint64_t>(computer_->now().count()));
            // Starts with the next cycle, as the current one has already begun.
            streams.transmitters.push_back(std::make_unique<FakeTransmitter>(config, cycle + 1));
            // Remembered for the removal, because a stop that disables the devices may have
            // cleared the register by then.
            streams.tx_channels.push_back(channel);
            isoch().add_talker(channel, *streams.transmitters.back());
        }
        // A recorder takes packets as they come, so a channel is enough and no driver record is
        // looked up.
        for (uint32_t e = 0; e < device.description().receivers.size(); ++e) {
            const uint32_t channel = device.rx_channel(e);
            if (channel >= kChannels) {
                continue;
            }
            streams.receivers.push_back(std::make_unique<WireRecorder>());
            streams.rx_channels.push_back(channel);
            isoch().add_listener(channel, *streams.receivers.back());
        }
    }
}

void StreamWorld::disconnect_devices() {
    for (DeviceStreams& streams : device_streams_) {
        for (size_t i = 0; i < streams.transmitters.size(); ++i) {
            isoch().remove_talker(streams.tx_channels[i], *streams.transmitters[i]);
        }
        for (size_t i = 0; i < streams.receivers.size(); ++i) {
            isoch().remove_listener(streams.rx_channels[i], *streams.receivers[i]);
        }
        // Destroys the ends after the bus has let go of them, and leaves empty lists, so a second
        // call does nothing.
        streams = DeviceStreams{};
    }
}

std::vector<firewire::FireWireTransferRecord> StreamWorld::writes_to(size_t device) {
    std::vector<firewire::FireWireTransferRecord> writes;
    // Records are matched by the ID the node has now, so writes sent to an earlier ID would not be
    // found.
    const uint16_t node_id = node(device).device().node_id();
    for (const firewire::FireWireTransferRecord& r : bus().transfer_log().records()) {
        if (r.destination == node_id &&
            (r.kind == firewire::FireWireTransactionKind::write_quadlet ||
             r.kind == firewire::FireWireTransactionKind::write_block)) {
            writes.push_back(r);
        }
    }
    return writes;
}

size_t StreamWorld::log_count(const std::string& text) {
    return driver_test::LogCount(machine(), text);
}

} // namespace olbin::driver_streams_test
