// The isochronous side of one simulated device: its sample clock, a SimTransmitter per
// transmitter entry and a SimReceiver per receiver entry, put on the bus as the driver sets the
// device up.
//
// A transmitter talks, and a receiver listens, on the channel of its entry while stream_enable
// is 1 and the channel is 0..63; a new channel moves it, and a stream that starts again starts
// from DBC 0. The formats follow the registers: the rate of clock_setting, the audio channels
// the entry reports in that rate's mode, its MIDI ports, and dual-wire above 96 kHz for a
// device with DEVICE_FLAG_DUAL_WIRE. Transmitters send data only while the device's clock is
// locked.
//
// The clock master runs its sample clock free (SimStreamOptions::clock). A device on source 8
// follows the host's stream: the time stamps of its first listening receiver lock its clock's
// period and phase (SimSampleClock::follow). Any receiver that gets the host's packets makes
// host_stream_present true; it becomes false again when no receiver listens any more or no
// host packet arrived for kHostStreamTimeout. The device is told of a host stream it can lock
// to (SimDevice::host_stream_present) only once its clock has settled on the stream's stamps
// too, so a device on source 8 locks to the host's clock, never to its own.
//
// Lifetime: attaches itself to the device (its stream observer) and to the bus when built,
// detaches from both when destroyed; the device and the bus must outlive it.
//
// Threads: the machine's contexts (the device's and the bus's inline events), or the thread
// that drives the machine while it stands still. Per-cycle work is inline and allocates nothing.
#pragma once

#include "platform/firewire/FireWireIsochBus.h"
#include "sim/device/SimDevice.h"
#include "sim/device/SimEapTaps.h"
#include "sim/audio/SimLoopback.h"
#include "sim/device/SimMidiPorts.h"
#include "sim/device/SimReceiver.h"
#include "sim/device/SimSampleClock.h"
#include "sim/device/SimStreamOptions.h"
#include "sim/device/SimTransmitter.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace olbin::sim {

class SimDeviceStreams : private SimReceiverObserver {
public:
    static constexpr std::chrono::milliseconds kHostStreamTimeout{50};
    // An entry's channel when it is not on the bus.
    static constexpr uint32_t kNotOnBus = 0xFFFFFFFF;

    // SimDescriptionError when `options` is out of range.
    SimDeviceStreams(SimDevice& device, firewire::FireWireIsochBus& bus,
                     SimStreamOptions options = {});
    ~SimDeviceStreams() override;
    SimDeviceStreams(const SimDeviceStreams&) = delete;
    SimDeviceStreams& operator=(const SimDeviceStreams&) = delete;

    // Brings the streams in line with the device's registers; the device's stream observer
    // calls it after every change.
    void refresh();

    const SimDevice& device() const { return device_; }
    const SimStreamOptions& options() const { return options_; }
    const SimSampleClock& clock() const { return clock_; }
    size_t transmitter_count() const { return transmitters_.size(); }
    size_t receiver_count() const { return receivers_.size(); }
    const SimTransmitter& transmitter(size_t entry) const {
        return *transmitters_.at(entry).stream;
    }
    const SimReceiver& receiver(size_t entry) const { return *receivers_.at(entry).stream; }
    // The channel an entry's stream is on, or kNotOnBus.
    uint32_t transmitter_channel(size_t entry) const { return transmitters_.at(entry).channel; }
    uint32_t receiver_channel(size_t entry) const { return receivers_.at(entry).channel; }
    bool host_stream_present() const { return host_present_; }
    // The device's MIDI: bytes received on its input ports, and sent back in loopback mode
    // (SimStreamOptions::midi_loopback, or the audio loopback).
    const SimMidiPorts& midi() const { return midi_; }

    // The hooks for other audio than the test signal (a loopback, a test's recorder). Null
    // restores the test signal / drops the samples. An EAP device's meters hear the audio
    // either way (SimEapTaps).
    void set_source(size_t transmitter_entry, SimSampleSource* source);
    void set_sink(size_t receiver_entry, SimSampleSink* sink);

private:
    template <class Stream> struct OnBus {
        std::unique_ptr<Stream> stream;
        uint32_t channel = kNotOnBus;
    };

    void apply_registers();
    void start_clock(uint32_t rate_hz);
    // Tells the loopback the channels each entry carries now.
    void update_loopback_layout();
    uint32_t entry_quadlet(SimSection section, uint32_t entry, uint32_t quadlet) const;
    // Gives an entry's stream its MIDI ports from `first_port` on; returns the next free port.
    template <class Stream>
    uint32_t attach_midi(Stream& stream, uint32_t first_port, uint32_t entry_ports);
    uint64_t now_ticks() const;
    void set_host_present(bool present);
    // Tells the device whether there is a host stream it can lock to, when that changed.
    void tell_device();
    void schedule_host_check();
    void check_host_stream();
    // The lowest receiver on the bus, or kNotOnBus.
    uint32_t first_listening_receiver() const;

    // ^SimReceiverObserver
    void host_packet(uint32_t receiver, uint64_t cycle) override;
    void host_stamp(uint32_t receiver, uint64_t stamp_ticks, uint64_t stream_frame,
                    uint64_t cycle) override;

    SimDevice& device_;
    firewire::FireWireIsochBus& bus_;
    const SimStreamOptions options_;
    SimSampleClock clock_;
    SimMidiPorts midi_;
    // With SimStreamOptions::loopback: the receivers' sink and the transmitters' source.
    std::unique_ptr<SimLoopback> loopback_;
    // The loopback's layout, by entry (sized once: refreshes may run in the cycle event).
    std::vector<uint32_t> receiver_channels_;
    std::vector<uint32_t> transmitter_channels_;
    // An EAP device's taps, between the streams and their audio.
    std::unique_ptr<SimEapTaps> eap_taps_;
    std::vector<OnBus<SimTransmitter>> transmitters_;
    std::vector<OnBus<SimReceiver>> receivers_;
    bool following_ = false;
    bool host_present_ = false;
    bool told_present_ = false;
    uint64_t last_host_cycle_ = 0;
    kernel::EventHandle host_check_;
    bool refreshing_ = false;
    bool refresh_again_ = false;
};

} // namespace olbin::sim
