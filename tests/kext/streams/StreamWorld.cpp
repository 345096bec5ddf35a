#include "tests/kext/streams/StreamWorld.h"

#include "kext/VorlIsochFamily.h"
#include "platform/firewire/IOFireWireController.h"
#include "tests/kext/driver/DriverTestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace olbin::driver_streams_test {

namespace {

constexpr const char kPlistPath[] = OLBIN_DRIVER_PLIST;
constexpr uint32_t kChannels = 64;

} // namespace

sim::SimStreamEntry Entry(uint32_t audio, uint32_t midi) {
    sim::SimStreamEntry entry;
    entry.audio = {audio, audio, audio};
    entry.midi = midi;
    for (uint32_t i = 1; i <= audio; ++i) {
        entry.names.push_back("ch " + std::to_string(i));
    }
    return entry;
}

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
    driver_test::ResetDriverGlobals();

    kernel::MachineOptions options;
    options.name = "streams-test";
    options.echo_log = std::getenv("OLBIN_ECHO_LOG") != nullptr;
    machine_ = std::make_unique<kernel::Machine>(options);
    bus_ = std::make_unique<firewire::FireWireBus>(machine_->scheduler());
    isoch_ = std::make_unique<firewire::FireWireIsochBus>(machine_->scheduler());
    EXPECT_TRUE(VorlAttachIsochBus(*bus_, isoch_.get()));
    machine_->sockets().listen(kLaunchDaemonSocketPath);
    machine_->run_thread("test", [this] {
        controller_ = IOFireWireController::create(*bus_, IOService::getServiceRoot());
    });
    driver_test::LoadLinkedDriver(*machine_, loader_, kPlistPath);
    run_for(10ms);
}

StreamWorld::~StreamWorld() {
    disconnect_devices();
    if (gpOlbinFirewire != nullptr) {
        stop_streaming(false);
    }
    machine_->shutdown();
    loader_.unload();
    VorlAttachIsochBus(*bus_, nullptr);
    gpOlbinFirewire = nullptr;
    gSAOlbinFirewire = 0;
}

driver_test::SimNode& StreamWorld::add_device(sim::SimDeviceDescription description) {
    nodes_.push_back(std::make_unique<driver_test::SimNode>(*bus_, std::move(description)));
    device_streams_.emplace_back();
    kernel::Machine::Scope scope(*machine_);
    nodes_.back()->plug();
    return *nodes_.back();
}

bool StreamWorld::on_work_loop(std::function<void(OlbinFirewire&)> body) {
    return driver_test::RunOnWorkLoop(*machine_, std::move(body));
}

bool StreamWorld::settle(kernel::Nanos limit) {
    return run_until(driver_test::DriverSettled, limit);
}

void StreamWorld::start_streaming() {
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
    disconnect_devices();
    const OlbinFirewire& m = manager();
    for (size_t d = 0; d < nodes_.size(); ++d) {
        const sim::SimDevice& device = nodes_[d]->device();
        DeviceStreams& streams = device_streams_[d];
        for (uint32_t e = 0; e < device.description().transmitters.size(); ++e) {
            const uint32_t channel = device.tx_channel(e);
            const _VORL_STREAM_STRUCT* record = nullptr;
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
            config.sid = static_cast<uint8_t>(device.node_id() & 0x3F);
            const uint64_t cycle =
                isoch_->cycle_timer().cycle_at(static_cast<uint64_t>(machine_->now().count()));
            streams.transmitters.push_back(std::make_unique<FakeTransmitter>(config, cycle + 1));
            streams.tx_channels.push_back(channel);
            isoch_->add_talker(channel, *streams.transmitters.back());
        }
        for (uint32_t e = 0; e < device.description().receivers.size(); ++e) {
            const uint32_t channel = device.rx_channel(e);
            if (channel >= kChannels) {
                continue;
            }
            streams.receivers.push_back(std::make_unique<WireRecorder>());
            streams.rx_channels.push_back(channel);
            isoch_->add_listener(channel, *streams.receivers.back());
        }
    }
}

void StreamWorld::disconnect_devices() {
    for (DeviceStreams& streams : device_streams_) {
        for (size_t i = 0; i < streams.transmitters.size(); ++i) {
            isoch_->remove_talker(streams.tx_channels[i], *streams.transmitters[i]);
        }
        for (size_t i = 0; i < streams.receivers.size(); ++i) {
            isoch_->remove_listener(streams.rx_channels[i], *streams.receivers[i]);
        }
        streams = DeviceStreams{};
    }
}

std::vector<firewire::FireWireTransferRecord> StreamWorld::writes_to(size_t device) const {
    std::vector<firewire::FireWireTransferRecord> writes;
    const uint16_t node = nodes_[device]->device().node_id();
    for (const firewire::FireWireTransferRecord& r : bus_->transfer_log().records()) {
        if (r.destination == node && (r.kind == firewire::FireWireTransactionKind::write_quadlet ||
                                      r.kind == firewire::FireWireTransactionKind::write_block)) {
            writes.push_back(r);
        }
    }
    return writes;
}

size_t StreamWorld::log_count(const std::string& text) const {
    return driver_test::LogCount(*machine_, text);
}

} // namespace olbin::driver_streams_test
