/*
 * Drives bus cycles as a chain of single scheduler events: starting a port or adding a talker arms
 * the first, and run_cycle() arms the next while anything is active. Within a cycle, packets pass
 * one at a time through a shared buffer from talker to taps to listeners. Callbacks may add or
 * remove endpoints and ports in mid-cycle, so removal then only nulls the entry and compact()
 * erases it afterwards. Separate lists of live channels and ports serve the destructor alone.
 */
#include "platform/firewire/FireWireIsochBus.h"

#include "platform/firewire/IOFWDCLPool.h"
#include "platform/firewire/IOFWLocalIsochPort.h"
#include "platform/firewire/IOFireWireIsochChannel.h"
#include "platform/kernel/IOLib.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace olbin::firewire {

namespace {

template <typename T> bool contains(const std::vector<T*>& list, const T* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

template <typename T> void erase_one(std::vector<T*>& list, const T* item) {
    // The item must be in the list, since erase() may not be given end().
    list.erase(std::find(list.begin(), list.end(), item));
}

} // namespace

FireWireIsochBus::FireWireIsochBus(kernel::Scheduler& scheduler, FireWireIsochBusOptions options)
    : scheduler_(scheduler), options_(options), cycle_timer_(options.initial_cycle),
      packet_buffer_(kMaxIsochPayloadBytes) {
    // Completions run at the start of a cycle, before its packets, so a delay of 0 would fall due
    // in a step that has already passed.
    if (options_.callback_delay_cycles == 0) {
        throw std::invalid_argument("FireWireIsochBus: callback_delay_cycles must be at least 1");
    }
    if (options_.link_speed > kFWSpeed800MBit) {
        throw std::invalid_argument("FireWireIsochBus: link_speed must be S100 to S800");
    }
    next_cycle_ = options_.initial_cycle;
}

FireWireIsochBus::~FireWireIsochBus() {
    // The pending event's lambda holds this, so it must not outlive the bus.
    if (cycle_event_.valid()) {
        scheduler_.cancel(cycle_event_);
    }
    for (IOFWLocalIsochPort* port : live_ports_) {
        port->detachFromBus();
    }
    for (IOFireWireIsochChannel* channel : live_channels_) {
        channel->detachFromBus();
    }
}

uint32_t FireWireIsochBus::cycle_time() const {
    return cycle_timer_.value_at(static_cast<uint64_t>(scheduler_.now().count()));
}

IOFireWireIsochChannel*
FireWireIsochBus::createIsochChannel(bool doIRM, UInt32 bandwidth, IOFWSpeed prefSpeed,
                                     FWIsochChannelForceStopNotificationProc, void*) {
    auto* channel = OSTypeAlloc(IOFireWireIsochChannel);
    if (!channel->initWithBus(this, doIRM, bandwidth, prefSpeed)) {
        channel->release();
        return nullptr;
    }
    // Listed only once initialised. The list takes no reference here; object_freed() removes the
    // entry.
    live_channels_.push_back(channel);
    return channel;
}

IOFWLocalIsochPort* FireWireIsochBus::createLocalIsochPort(bool talking, DCLCommand* opcodes,
                                                           DCLTaskInfo* info, UInt32 startEvent,
                                                           UInt32 startState, UInt32 startMask) {
    const char* why = nullptr;
    auto* port = OSTypeAlloc(IOFWLocalIsochPort);
    if (startEvent != 0 || startState != 0 || startMask != 0) {
        why = "start events are not supported";
    } else if (port->initWithProgram(this, talking, opcodes, info, &why)) {
        live_ports_.push_back(port);
        return port;
    }
    IOLog("FireWire: cannot create a %s isochronous port: %s\n", talking ? "talking" : "listening",
          why);
    // Not yet among the live ports: the port must not tell the bus it is gone.
    port->detachFromBus();
    port->release();
    return nullptr;
}

IOFWDCLPool* FireWireIsochBus::createDCLPool(UInt32 capacity) {
    return IOFWDCLPool::withCapacity(capacity);
}

void FireWireIsochBus::check_channel(uint32_t channel) {
    if (channel >= kIsochChannelCount) {
        throw std::invalid_argument("FireWireIsochBus: channel above 63");
    }
}

void FireWireIsochBus::add_talker(uint32_t channel, IsochTalker& talker) {
    check_channel(channel);
    auto& talkers = channels_[channel].talkers;
    // Null placeholders do not match, so a talker removed earlier in the same cycle can be added
    // again; it then goes to the end of the order.
    if (contains(talkers, &talker)) {
        throw std::logic_error("FireWireIsochBus: talker already on this channel");
    }
    talkers.push_back(&talker);
    talker_channels_ |= uint64_t{1} << channel;
    // Counts registrations over all channels: one talker on two channels counts twice and keeps
    // the bus cycling until both are removed.
    ++talkers_;
    start_cycling();
}

void FireWireIsochBus::remove_talker(uint32_t channel, IsochTalker& talker) {
    check_channel(channel);
    auto& talkers = channels_[channel].talkers;
    auto it = std::find(talkers.begin(), talkers.end(), &talker);
    if (it == talkers.end()) {
        throw std::invalid_argument("FireWireIsochBus: talker not on this channel");
    }
    // carry() walks this list by index. Erasing entry 0 of 3 while it stands at index 0 would move
    // entry 1 into the gap, skip it, and leave index 2 past the end.
    if (dispatching_) {
        *it = nullptr;
        needs_compact_ = true;
    } else {
        talkers.erase(it);
    }
    --talkers_;
    // Holds for an empty list as well as for one with only null placeholders, so both kinds of
    // removal clear the channel's bit.
    if (std::all_of(talkers.begin(), talkers.end(), [](IsochTalker* t) { return t == nullptr; })) {
        talker_channels_ &= ~(uint64_t{1} << channel);
    }
    stop_cycling_if_idle();
}

void FireWireIsochBus::add_listener(uint32_t channel, IsochListener& listener) {
    check_channel(channel);
    auto& listeners = channels_[channel].listeners;
    if (contains(listeners, &listener)) {
        throw std::logic_error("FireWireIsochBus: listener already on this channel");
    }
    // Listeners do not make the bus active: without a talker or a started port, no cycle is
    // scheduled for them.
    listeners.push_back(&listener);
}

void FireWireIsochBus::remove_listener(uint32_t channel, IsochListener& listener) {
    check_channel(channel);
    auto& listeners = channels_[channel].listeners;
    auto it = std::find(listeners.begin(), listeners.end(), &listener);
    if (it == listeners.end()) {
        throw std::invalid_argument("FireWireIsochBus: listener not on this channel");
    }
    if (dispatching_) {
        *it = nullptr;
        needs_compact_ = true;
    } else {
        listeners.erase(it);
    }
}

void FireWireIsochBus::add_tap(IsochTap& tap) {
    if (contains(taps_, &tap)) {
        throw std::logic_error("FireWireIsochBus: tap already added");
    }
    taps_.push_back(&tap);
}

void FireWireIsochBus::remove_tap(IsochTap& tap) {
    auto it = std::find(taps_.begin(), taps_.end(), &tap);
    if (it == taps_.end()) {
        throw std::invalid_argument("FireWireIsochBus: tap not added");
    }
    if (dispatching_) {
        *it = nullptr;
        needs_compact_ = true;
    } else {
        taps_.erase(it);
    }
}

// Pair each call with one port_stopped(): every call adds an entry and a count, with no check for
// duplicates.
void FireWireIsochBus::port_started(IOFWLocalIsochPort& port) {
    started_ports_.push_back(&port);
    ++running_ports_;
    start_cycling();
}

void FireWireIsochBus::port_stopped(IOFWLocalIsochPort& port) {
    auto it = std::find(started_ports_.begin(), started_ports_.end(), &port);
    if (it == started_ports_.end()) {
        // Stopping a port that is not started changes nothing, so running_ports_ cannot drop below
        // the number of listed ports.
        return;
    }
    if (dispatching_) {
        *it = nullptr;
        needs_compact_ = true;
    } else {
        started_ports_.erase(it);
    }
    --running_ports_;
    stop_cycling_if_idle();
}

void FireWireIsochBus::object_freed(IOFireWireIsochChannel& channel) {
    erase_one(live_channels_, &channel);
}
void FireWireIsochBus::object_freed(IOFWLocalIsochPort& port) {
    erase_one(live_ports_, &port);
}

void FireWireIsochBus::start_cycling() {
    // cycling() is also true inside a cycle, when the event handle is already empty. An endpoint
    // added by a callback therefore schedules nothing here, and run_cycle() arms the single next
    // event.
    if (cycling() || !active()) {
        return;
    }
    // The first cycle that starts after now; a cycle that already ran never runs again.
    const uint64_t now_ns = static_cast<uint64_t>(scheduler_.now().count());
    // After an idle spell next_cycle_ may still be 10 while the timer is in cycle 50; the bus then
    // resumes at 51 and does not replay the gap.
    next_cycle_ = std::max(next_cycle_, cycle_timer_.cycle_at(now_ns) + 1);
    schedule_cycle();
}

void FireWireIsochBus::stop_cycling_if_idle() {
    // During a cycle the end of run_cycle decides.
    if (active() || dispatching_ || !cycle_event_.valid()) {
        return;
    }
    scheduler_.cancel(cycle_event_);
    // cycling() tests this handle, so emptying it lets a later start_cycling() schedule again.
    cycle_event_ = {};
}

void FireWireIsochBus::schedule_cycle() {
    // The start time is computed from the cycle number, not from the current time, so a delay in
    // one event does not shift later ones.
    const auto start =
        kernel::Nanos(static_cast<int64_t>(cycle_timer_.cycle_start_ns(next_cycle_)));
    cycle_event_ = scheduler_.schedule_at(
        start, [this] { run_cycle(); }, "isoch");
}

void FireWireIsochBus::run_cycle() {
    // The event has fired, so its handle must no longer count as pending; dispatching_ takes over
    // for cycling().
    cycle_event_ = {};
    const uint64_t n = next_cycle_;
    const IsochCycle cycle{n, CycleTimer::register_value(n), cycle_timer_.cycle_start_ns(n)};
    dispatching_ = true;

    // The size is fixed before the loop, so a port started by a callback waits for the next cycle.
    // Indexing stays valid if push_back() reallocates.
    const size_t ports = started_ports_.size();
    for (size_t i = 0; i < ports; ++i) {
        if (IOFWLocalIsochPort* port = started_ports_[i]) {
            port->runCompletions(n);
        }
    }
    // Works on a copy of the mask, clearing the lowest set bit each turn: channels 1 and 4 give
    // 0b10010, then 0b10000, then 0. A channel that gains its first talker during this loop waits
    // for the next cycle.
    for (uint64_t pending = talker_channels_; pending != 0; pending &= pending - 1) {
        carry(cycle, static_cast<uint32_t>(std::countr_zero(pending)));
    }

    dispatching_ = false;
    if (needs_compact_) {
        compact();
    }
    ++cycles_run_;
    // Must advance before schedule_cycle(), which reads it. active() is tested only now because
    // callbacks may have stopped the last port or talker.
    next_cycle_ = n + 1;
    if (active()) {
        schedule_cycle();
    }
}

void FireWireIsochBus::carry(const IsochCycle& cycle, uint32_t channel) {
    ChannelEndpoints& endpoints = channels_[channel];
    const size_t talkers = endpoints.talkers.size();
    for (size_t t = 0; t < talkers; ++t) {
        IsochTalker* talker = endpoints.talkers[t];
        if (talker == nullptr) {
            continue;
        }
        // Length, tag and sy start at 0 for each talker, but the bytes still hold the previous
        // packet, so a talker must write every byte it counts in length.
        IsochPacketBuffer buffer{packet_buffer_, 0, 0, 0};
        if (!talker->isoch_transmit(cycle, channel, buffer)) {
            continue;
        }
        // Checked before the span is built, which would otherwise reach past packet_buffer_. A
        // dropped packet reaches neither taps nor listeners.
        if (buffer.length > kMaxIsochPayloadBytes) {
            ++packets_dropped_;
            continue;
        }
        // The view points into the shared buffer, which the next talker overwrites; a receiver
        // that needs the data later must copy it.
        const IsochPacketView packet{
            isoch_header(buffer.length, buffer.tag, channel, buffer.sy),
            std::span<const uint8_t>(packet_buffer_.data(), buffer.length)};
        ++packets_carried_;
        const size_t taps = taps_.size();
        for (size_t i = 0; i < taps; ++i) {
            if (IsochTap* tap = taps_[i]) {
                tap->isoch_packet(cycle, packet);
            }
        }
        // Read after the taps have run: a listener added by a tap gets this packet, while one
        // added by another listener waits for the next.
        const size_t listeners = endpoints.listeners.size();
        for (size_t l = 0; l < listeners; ++l) {
            if (IsochListener* listener = endpoints.listeners[l]) {
                listener->isoch_receive(cycle, packet);
            }
        }
    }
}

void FireWireIsochBus::compact() {
    needs_compact_ = false;
    // Erasing nulls keeps the remaining entries in order, so registration and start order survive.
    // All channels are scanned because the flag does not record where a removal happened.
    auto drop_nulls = [](auto& list) { std::erase(list, nullptr); };
    for (ChannelEndpoints& endpoints : channels_) {
        drop_nulls(endpoints.talkers);
        drop_nulls(endpoints.listeners);
    }
    drop_nulls(taps_);
    drop_nulls(started_ports_);
}

} // namespace olbin::firewire
