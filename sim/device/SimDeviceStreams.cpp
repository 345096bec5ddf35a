/*
 * Connects a simulated device's stream registers to the isochronous bus: it puts transmitters and
 * receivers on the channels the registers name, and runs the sample clock they share. Each
 * register or lock change reaches refresh through the device's stream observer, and
 * apply_registers then brings formats, MIDI ports, channels and clock into line. In the other
 * direction, the receivers report host packets and time stamps, which steer the clock and decide
 * whether the device is told that a host stream is present. That report can change the device's
 * lock and so call refresh again, which is why refresh guards against re-entry.
 */
#include "sim/device/SimDeviceStreams.h"

#include "shared/vorl_enums.h"
#include "sim/device/SimAssert.h"
#include "sim/device/SimCipHeader.h"
#include "sim/device/SimRegisterLayout.h"

#include <algorithm>

namespace olbin::sim {

namespace {

using namespace layout;

// Lets the constructor check the options inside its initializer list, before they are stored.
SimStreamOptions validated(SimStreamOptions options) {
    options.validate();
    return options;
}

// The device's sample clock, its jitter drawn from the device's share of the computer's
// generator; the clock's own seed picks a sequence within that share.
SimSampleClockOptions seeded_clock(const SimStreamOptions& options, uint64_t guid) {
    SimSampleClockOptions clock = options.clock;
    // The same guid and seeds give the same jitter in every run, and the purpose in the chain
    // keeps this sequence apart from the packet drops of the same device.
    clock.seed = options.random.split(guid)
                     .split(SimRandomPurpose::ClockJitter)
                     .split(options.clock.seed)
                     .seed();
    return clock;
}

// Refreshing re-enters when a change it makes (host_stream_present) changes the device again;
// each round settles one such change, so a few rounds always suffice.
constexpr int kMaxRefreshRounds = 8;

// Also tells a usable register value from an unusable one: 0xFFFFFFFF in a channel register counts
// as off the bus. kNotOnBus has to lie outside the channel range for this to work.
bool on_bus(uint32_t channel) {
    return channel < firewire::kIsochChannelCount;
}

} // namespace

SimDeviceStreams::SimDeviceStreams(SimDevice& device, firewire::FireWireIsochBus& bus,
                                   SimStreamOptions options)
    : device_(device), bus_(bus), options_(validated(std::move(options))),
      clock_(seeded_clock(options_, device.description().guid)),
      // The audio loopback loops MIDI too; midi_loopback loops MIDI alone.
      midi_(options_.midi_loopback || options_.loopback.enabled) {
    const SimDeviceDescription& description = device_.description();
    for (size_t e = 0; e < description.transmitters.size(); ++e) {
        // The fault list may be shorter than the transmitter list; entries beyond its end get no
        // faults of their own but the defaults.
        const SimTransmitFaults faults =
            e < options_.transmit_faults.size() ? options_.transmit_faults[e] : SimTransmitFaults{};
        // Each transmitter draws its own sequence.
        const SimRandom drops = options_.random.split(description.guid)
                                    .split(SimRandomPurpose::PacketDrops)
                                    .split(options_.seed)
                                    .split(e);
        // Streams start off the bus; the refresh at the end of the constructor attaches those the
        // registers ask for.
        transmitters_.push_back(
            {std::make_unique<SimTransmitter>(clock_, options_.transfer_delay_ticks, faults, drops),
             kNotOnBus});
    }
    for (size_t e = 0; e < description.receivers.size(); ++e) {
        auto receiver =
            std::make_unique<SimReceiver>(options_.receive, &clock_, options_.transfer_delay_ticks);
        // The index e comes back as the receiver argument of host_packet and host_stamp. As the
        // receivers keep this pointer, the object must stay at its address.
        receiver->set_observer(this, static_cast<uint32_t>(e));
        if (e < options_.lost_host_packets.size()) {
            receiver->set_losses(options_.lost_host_packets[e]);
        }
        receivers_.push_back({std::move(receiver), kNotOnBus});
    }
    if (options_.loopback.enabled) {
        // Sized for the largest rate mode, so a later rate change only needs set_layout: an entry
        // with 16, 8 and 4 channels is given 16.
        std::vector<uint32_t> widest;
        for (const SimStreamEntry& entry : description.receivers) {
            widest.push_back(entry.audio.largest());
        }
        loopback_ = std::make_unique<SimLoopback>(widest, transmitters_.size(),
                                                  options_.loopback.delay_frames);
        // Sized once here, because update_loopback_layout writes by index and does not grow them.
        receiver_channels_.assign(receivers_.size(), 0);
        transmitter_channels_.assign(transmitters_.size(), 0);
        for (size_t e = 0; e < receivers_.size(); ++e) {
            receivers_[e].stream->set_sink(&loopback_->sink(e));
        }
        for (size_t e = 0; e < transmitters_.size(); ++e) {
            transmitters_[e].stream->set_source(&loopback_->source(e));
        }
    }
    // The taps go between each stream and its loopback end, replacing the direct connections made
    // above. This has to follow the loopback block, whose sources and sinks become the inner ones.
    if (SimEapArea* eap = device_.eap_area()) {
        eap_taps_ =
            std::make_unique<SimEapTaps>(eap->meters(), transmitters_.size(), receivers_.size());
        for (size_t e = 0; e < transmitters_.size(); ++e) {
            eap_taps_->set_inner_source(e, loopback_ ? &loopback_->source(e) : nullptr);
            transmitters_[e].stream->set_source(&eap_taps_->source(e));
        }
        for (size_t e = 0; e < receivers_.size(); ++e) {
            eap_taps_->set_inner_sink(e, loopback_ ? &loopback_->sink(e) : nullptr);
            receivers_[e].stream->set_sink(&eap_taps_->sink(e));
        }
    }
    // Registered last, when every part that refresh touches exists. The first refresh is needed
    // because the registers may already describe running streams.
    device_.set_stream_observer([this] { refresh(); });
    refresh();
}

// The observer goes first, so no device change can call refresh during the teardown. The pending
// check holds this pointer and must be cancelled, and the bus must drop its streams before they
// are destroyed.
SimDeviceStreams::~SimDeviceStreams() {
    device_.set_stream_observer({});
    if (host_check_.valid()) {
        bus_.scheduler().cancel(host_check_);
    }
    for (auto& tx : transmitters_) {
        if (on_bus(tx.channel)) {
            bus_.remove_talker(tx.channel, *tx.stream);
        }
    }
    for (auto& rx : receivers_) {
        if (on_bus(rx.channel)) {
            bus_.remove_listener(rx.channel, *rx.stream);
        }
    }
}

// With EAP taps the new source goes behind the tap, so metering continues. Either way it takes the
// place of the loopback source for this transmitter.
void SimDeviceStreams::set_source(size_t transmitter_entry, SimSampleSource* source) {
    if (eap_taps_ != nullptr) {
        eap_taps_->set_inner_source(transmitter_entry, source);
        return;
    }
    transmitters_.at(transmitter_entry).stream->set_source(source);
}

void SimDeviceStreams::set_sink(size_t receiver_entry, SimSampleSink* sink) {
    if (eap_taps_ != nullptr) {
        eap_taps_->set_inner_sink(receiver_entry, sink);
        return;
    }
    receivers_.at(receiver_entry).stream->set_sink(sink);
}

// Whole cycles and the rest are converted separately, and the rest is multiplied before dividing
// so that integer division does not lose it. With FireWire's 125 µs cycle, 62,500 ns into cycle 10
// gives ten and a half cycles of ticks.
uint64_t SimDeviceStreams::now_ticks() const {
    const uint64_t ns = static_cast<uint64_t>(bus_.scheduler().now().count());
    const firewire::CycleTimer& timer = bus_.cycle_timer();
    const uint64_t cycle = timer.cycle_at(ns);
    const uint64_t into_cycle_ns = ns - timer.cycle_start_ns(cycle);
    return cycle * cip::kTicksPerCycle +
           into_cycle_ns * cip::kTicksPerCycle / firewire::kCycleNanoseconds;
}

// Reads the live register, so a refresh sees what the host last wrote and not the values of the
// description.
uint32_t SimDeviceStreams::entry_quadlet(SimSection section, uint32_t entry,
                                         uint32_t quadlet) const {
    const SimRegisterMap& map = device_.registers();
    return map.quadlet(map.entry_quadlet(section, entry, quadlet));
}

void SimDeviceStreams::refresh() {
    // A nested call only leaves a note; the outer loop then applies the registers again from the
    // start, instead of changing streams halfway through a pass.
    if (refreshing_) {
        refresh_again_ = true;
        return;
    }
    refreshing_ = true;
    int rounds = 0;
    do {
        OLBIN_SIM_ASSERT(++rounds <= kMaxRefreshRounds);
        // Cleared before the pass, not after it, so that a change arriving during the pass is not
        // lost.
        refresh_again_ = false;
        apply_registers();
    } while (refresh_again_);
    refreshing_ = false;
}

// Safe to repeat: formats and MIDI ports are set on every pass, but a stream leaves or joins the
// bus only when its wanted channel differs from the current one.
void SimDeviceStreams::apply_registers() {
    const bool enabled = device_.stream_enabled();
    const uint32_t setting = device_.clock_setting();
    // The shift binds tighter than the mask, so the setting is shifted first and then masked.
    const uint32_t rate_index = setting >> kClockSettingRateShift & kClockSettingFieldMask;
    const uint32_t source = setting & kClockSettingFieldMask;
    const bool locked = device_.locked();
    const bool dual_wire =
        (device_.description().device_flags & pelm::vorl::DEVICE_FLAG_DUAL_WIRE) != 0;
    const uint16_t node_id = device_.node_id();
    // Guards the table lookup on the next line against an index past its end.
    OLBIN_SIM_ASSERT(rate_index < pelm::vorl::kClockRateCount);
    const uint32_t rate_hz = pelm::vorl::kClockRatesHz[rate_index];

    // A new rate is a new clock; the streams restart with it (their formats change).
    if (clock_.running() && clock_.rate_hz() != rate_hz) {
        start_clock(rate_hz);
        tell_device();
    }
    following_ = source == pelm::vorl::SYNC_ARX_1;
    clock_.set_following(following_);
    // Told again because the change of source may alter whether the clock counts as settled.
    tell_device();

    uint32_t midi_out_ports = 0;
    for (uint32_t e = 0; e < transmitters_.size(); ++e) {
        OnBus<SimTransmitter>& tx = transmitters_[e];
        const uint32_t channel = entry_quadlet(SimSection::tx, e, kTxChannelNumber);
        midi_out_ports =
            attach_midi(*tx.stream, midi_out_ports, entry_quadlet(SimSection::tx, e, kTxMidi));
        // Done even when the channel stays the same, so that a new lock state or node id reaches a
        // transmitter already on the bus.
        tx.stream->configure(
            SimStreamFormat::of(rate_index, entry_quadlet(SimSection::tx, e, kTxAudio),
                                entry_quadlet(SimSection::tx, e, kTxMidi), dual_wire),
            node_id, locked);
        // Disabled streams and unusable channels both become kNotOnBus, so a stream that is off
        // and stays off compares equal and is skipped. Moving from channel 3 to 5 removes the
        // talker from 3 and then adds it to 5.
        const uint32_t wanted = enabled && on_bus(channel) ? channel : kNotOnBus;
        if (wanted == tx.channel) {
            continue;
        }
        if (on_bus(tx.channel)) {
            bus_.remove_talker(tx.channel, *tx.stream);
        }
        tx.channel = wanted;
        if (on_bus(wanted)) {
            // The clock starts with the first stream that needs it and must run before the stream
            // does; later streams join the same clock.
            if (!clock_.running()) {
                start_clock(rate_hz);
            }
            tx.stream->start();
            bus_.add_talker(wanted, *tx.stream);
        }
    }

    // Input ports are numbered from 0 again, independently of the output ports.
    uint32_t midi_in_ports = 0;
    for (uint32_t e = 0; e < receivers_.size(); ++e) {
        OnBus<SimReceiver>& rx = receivers_[e];
        const uint32_t channel = entry_quadlet(SimSection::rx, e, kRxChannelNumber);
        midi_in_ports =
            attach_midi(*rx.stream, midi_in_ports, entry_quadlet(SimSection::rx, e, kRxMidi));
        rx.stream->configure(
            SimStreamFormat::of(rate_index, entry_quadlet(SimSection::rx, e, kRxAudio),
                                entry_quadlet(SimSection::rx, e, kRxMidi), dual_wire));
        const uint32_t wanted = enabled && on_bus(channel) ? channel : kNotOnBus;
        if (wanted == rx.channel) {
            continue;
        }
        if (on_bus(rx.channel)) {
            bus_.remove_listener(rx.channel, *rx.stream);
        }
        rx.channel = wanted;
        if (on_bus(wanted)) {
            // The device plays what it receives on its clock, and a device on source 8 locks
            // its clock to these stamps: it runs whether or not the device also transmits.
            if (!clock_.running()) {
                start_clock(rate_hz);
            }
            rx.stream->start();
            bus_.add_listener(wanted, *rx.stream);
        }
    }
    // Comes after both loops, since the layout is taken from the formats configured there.
    if (loopback_ != nullptr) {
        update_loopback_layout();
    }
    if (eap_taps_ != nullptr) {
        for (size_t e = 0; e < transmitters_.size(); ++e) {
            eap_taps_->set_transmitter_channels(e,
                                                transmitters_[e].stream->format().audio_channels);
        }
        for (size_t e = 0; e < receivers_.size(); ++e) {
            eap_taps_->set_receiver_channels(e, receivers_[e].stream->format().audio_channels);
        }
    }
    // With no receiver on the bus no host packet can arrive, so presence ends now instead of
    // waiting for the timeout.
    if (first_listening_receiver() == kNotOnBus) {
        set_host_present(false);
    }
}

void SimDeviceStreams::start_clock(uint32_t rate_hz) {
    clock_.start(rate_hz, now_ticks());
    // The new clock numbers its frames from 0: what the loopback holds belongs to the old one.
    if (loopback_ != nullptr) {
        loopback_->clear();
    }
}

void SimDeviceStreams::update_loopback_layout() {
    for (size_t e = 0; e < receivers_.size(); ++e) {
        receiver_channels_[e] = receivers_[e].stream->format().audio_channels;
    }
    for (size_t e = 0; e < transmitters_.size(); ++e) {
        transmitter_channels_[e] = transmitters_[e].stream->format().audio_channels;
    }
    loopback_->set_layout(receiver_channels_, transmitter_channels_);
}

// Gives the entry the next free ports and returns the first one after them. Entries asking for 1
// and 4 ports get port 0 and ports 1 to 4, as far as kPorts allows. Once the ports are used up,
// further entries get none; the inner min keeps the unsigned subtraction from wrapping.
template <class Stream>
uint32_t SimDeviceStreams::attach_midi(Stream& stream, uint32_t first_port, uint32_t entry_ports) {
    // As the driver numbers the rings: at most 8 ports an entry, kPorts a device.
    const uint32_t ports =
        std::min({entry_ports, SimMidiPorts::kPortsPerEntry,
                  SimMidiPorts::kPorts - std::min(first_port, SimMidiPorts::kPorts)});
    stream.set_midi(&midi_, first_port, ports);
    return first_port + ports;
}

// Picks the lowest entry on the bus. Only its stamps steer the clock, so two host streams cannot
// pull it in different directions.
uint32_t SimDeviceStreams::first_listening_receiver() const {
    for (uint32_t e = 0; e < receivers_.size(); ++e) {
        if (on_bus(receivers_[e].channel)) {
            return e;
        }
    }
    return kNotOnBus;
}

// Starts the timeout check when the host appears, and drops it with the followed clock when the
// host goes. tell_device runs even without a change, because the clock may have settled since the
// last packet.
void SimDeviceStreams::set_host_present(bool present) {
    if (present != host_present_) {
        host_present_ = present;
        if (present) {
            schedule_host_check();
        } else {
            if (host_check_.valid()) {
                bus_.scheduler().cancel(host_check_);
                host_check_ = {};
            }
            clock_.forget_followed();
        }
    }
    tell_device();
}

void SimDeviceStreams::tell_device() {
    // A device on source 8 locks to the host's clock, which only time stamps carry: a stream of
    // empty packets (the host before its clock master locked) is nothing to lock to, and its
    // clock must have pulled its frames onto the stamps before anything it samples goes out.
    const bool followable = host_present_ && clock_.settled();
    if (followable == told_present_) {
        return;
    }
    // Stored before the call: the device may come back through refresh into tell_device, which
    // then finds nothing new and returns instead of recursing.
    told_present_ = followable;
    // The device may lock or unlock now and tell its stream observer, which is this.
    device_.host_stream_present(followable);
}

void SimDeviceStreams::schedule_host_check() {
    host_check_ = bus_.scheduler().schedule_after(
        kHostStreamTimeout,
        [this] {
            // The event has fired, so its handle is cleared before anything can try to cancel it.
            host_check_ = {};
            check_host_stream();
        },
        "isoch");
}

void SimDeviceStreams::check_host_stream() {
    // The timeout in bus cycles: at FireWire's 8000 cycles per second, 10 ms would be 10,000 *
    // 8000 / 1,000,000 = 80 cycles.
    constexpr uint64_t kTimeoutCycles =
        std::chrono::duration_cast<std::chrono::microseconds>(kHostStreamTimeout).count() *
        firewire::kCyclesPerSecond / 1000000;
    const uint64_t now_cycle =
        bus_.cycle_timer().cycle_at(static_cast<uint64_t>(bus_.scheduler().now().count()));
    // Packets do not move the check, they only update last_host_cycle_. Silence is therefore
    // noticed between one and about two timeouts after the last packet.
    if (now_cycle - last_host_cycle_ > kTimeoutCycles) {
        set_host_present(false);
        return;
    }
    schedule_host_check();
}

// A packet on any receiver keeps the host present, which is why the index is ignored. The cycle is
// stored first, so a check scheduled from here starts from a fresh value.
void SimDeviceStreams::host_packet(uint32_t, uint64_t cycle) {
    last_host_cycle_ = cycle;
    set_host_present(true);
}

void SimDeviceStreams::host_stamp(uint32_t receiver, uint64_t stamp_ticks, uint64_t stream_frame,
                                  uint64_t cycle) {
    // Stamps are dropped unless the device follows the host stream. A clock that settles through
    // them is reported by the next host_packet or refresh, not from here.
    if (following_ && clock_.running() && receiver == first_listening_receiver()) {
        // The device reads a stamp as it makes its own: sampled a transfer delay earlier.
        const uint64_t delay = options_.transfer_delay_ticks;
        // Stops at 0 instead of wrapping: with a delay of 100 ticks, stamp 1000 gives 900 and
        // stamp 50 gives 0.
        const uint64_t sampled = stamp_ticks > delay ? stamp_ticks - delay : 0;
        clock_.follow(sampled, stream_frame, cycle * cip::kTicksPerCycle);
    }
}

} // namespace olbin::sim
