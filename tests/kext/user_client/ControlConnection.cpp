/*
 * Opens a user client on the simulated bus manager and drives it from a test, running each driver
 * call on a simulated thread through DriverWorld::on_thread. The constructor makes the client and
 * can register a notification port; requests then go through call(), which packs buffers into
 * IOExternalMethodArguments. Notifications collect in the port until messages() drains it, and
 * events() turns each callback word back into a number. close() runs at most once, and the
 * destructor closes before it releases the client.
 */
#include "tests/kext/user_client/ControlConnection.h"

#include "platform/kernel/IOExternalMethodArguments.h"

#include <gtest/gtest.h>

namespace olbin::user_client_test {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

// Order and repeats of the remaining events are kept, so callers can still compare sequences or
// look at the last one.
Events BusEvents(const Events& events) {
    Events out;
    for (uint32_t event : events) {
        if (event != BUS_NOTIFICATION_DEVICE) {
            out.push_back(event);
        }
    }
    return out;
}

ControlConnection::ControlConnection(DriverWorld& world, bool with_port) : world_(world) {
    OlbinFirewire* bus = world_.manager();
    if (bus == nullptr) {
        ADD_FAILURE() << "no bus manager to connect to";
        return;
    }
    port_ = world_.machine().ports().create();
    IOUserClient* made = nullptr;
    IOReturn opened = kIOReturnError;
    world_.on_thread([&] { opened = bus->newUserClient(&task_, nullptr, 0, &made); });
    client_ = OSDynamicCast(OlbinFirewireUserClient, made);
    if (opened != kIOReturnSuccess || client_ == nullptr) {
        ADD_FAILURE() << "no control connection: " << IOReturnName(opened);
        return;
    }
    if (with_port) {
        register_port();
    }
}

void ControlConnection::register_port() {
    world_.on_thread([&] { client_->registerNotificationPort(port_->name(), 0, uint32_t{0}); });
}

ControlConnection::~ControlConnection() {
    if (client_ != nullptr) {
        close();
        client_->release();
    }
}

CallResult ControlConnection::call(uint32_t selector, const void* in, uint32_t in_size,
                                   uint32_t out_capacity, uint32_t scalar_outputs) {
    CallResult call;
    // The 0xCC fill lets a test tell bytes the driver wrote from bytes it left alone.
    call.out.assign(out_capacity, 0xCC);
    std::vector<uint8_t> input(static_cast<const uint8_t*>(in),
                               static_cast<const uint8_t*>(in) + (in == nullptr ? 0 : in_size));
    IOExternalMethodArguments arguments{};
    arguments.version = kIOExternalMethodArgumentsCurrentVersion;
    arguments.selector = selector;
    arguments.structureInput = input.empty() ? nullptr : input.data();
    arguments.structureInputSize = in_size;
    arguments.structureOutput = call.out.empty() ? nullptr : call.out.data();
    arguments.structureOutputSize = out_capacity;
    arguments.scalarOutput = call.scalars;
    arguments.scalarOutputCount = scalar_outputs;
    // This error stands if the thread does not finish, so an unanswered call is not taken for a
    // success.
    call.result = kIOReturnError;
    const bool done = world_.on_thread([&] {
        call.result = client_->externalMethod(selector, &arguments, nullptr, nullptr, nullptr);
    });
    EXPECT_TRUE(done) << "selector " << selector << " never returned";
    call.out_size = arguments.structureOutputSize;
    return call;
}

IOReturn ControlConnection::register_callbacks(uint32_t wanted, uint64_t pointer_bits) {
    BUS_NOTIFICATION_CALLBACKS callbacks{};
    for (uint32_t n = 0; n < kBusNotificationCount; ++n) {
        // A clear bit registers callback 0. With wanted = 0x05, callback[0] is 0x1000, callback[1]
        // is 0 and callback[2] is 0x1002.
        callbacks.callback[n] = (wanted & (1u << n)) != 0 ? kBusCallback + n : 0;
    }
    callbacks.refcon = kRefcon;
    callbacks.pointer_bits = pointer_bits;
    return call_with(kIoctlBusNotificationsSet, callbacks).result;
}

IOReturn ControlConnection::set_midi_event(bool on) {
    MIDI_DATA_RECEIVED_EVENT event{};
    event.callback = on ? kMidiCallback : 0;
    event.refcon = kRefcon;
    event.pointer_bits = 64;
    return call_with(kIoctlMIDIDataReceivedEventSet, event).result;
}

std::vector<kernel::AsyncMessage> ControlConnection::messages() {
    return port_->drain();
}

std::vector<uint32_t> ControlConnection::events() {
    std::vector<uint32_t> numbers;
    for (const kernel::AsyncMessage& message : messages()) {
        if (message.callback == kMidiCallback) {
            numbers.push_back(kMidiEvent);
        } else {
            // Undoes the offset set in register_callbacks: 0x1003 - 0x1000 gives notification 3.
            numbers.push_back(static_cast<uint32_t>(message.callback - kBusCallback));
        }
    }
    return numbers;
}

void ControlConnection::close() {
    if (client_ == nullptr || closed_) {
        return;
    }
    // Only the flag changes here. client_ stays set, so a test can still call the closed client
    // until the destructor drops the reference.
    closed_ = true;
    world_.on_thread([this] { client_->clientClose(); });
}

} // namespace olbin::user_client_test
