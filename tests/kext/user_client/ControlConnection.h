// A control connection to the driver of a DriverWorld as a client process has it: the user
// client the bus manager makes for a connection of type 0, a notification port registered with
// it, method calls made on a simulated thread of their own, and the notifications the port
// received, told apart by the callback each was registered with.
//
// All calls from the test's thread while the machine is not running.
#pragma once

#include "kext/OlbinFirewireUserClient.h"
#include "platform/kernel/NotificationPort.h"
#include "platform/kernel/Task.h"
#include "tests/kext/driver/DriverWorld.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace olbin::user_client_test {

using driver_test::DriverWorld;

// Callback words the connection registers: bus notification n has kBusCallback + n, the MIDI
// event kMidiCallback; kMidiEvent stands for the MIDI event in events().
inline constexpr uint64_t kBusCallback = 0x1000;
inline constexpr uint64_t kMidiCallback = 0x2000;
inline constexpr uint64_t kRefcon = 0x5EED;
inline constexpr uint32_t kMidiEvent = 100;

using Events = std::vector<uint32_t>;

// The events without BUS_NOTIFICATION_DEVICE: a restart makes the devices report their clock,
// which each time tells the clients that device information changed.
Events BusEvents(const Events& events);

struct CallResult {
    IOReturn result = kIOReturnSuccess;
    // The output buffer as the caller gave it, and the size the driver answered.
    std::vector<uint8_t> out;
    uint32_t out_size = 0;
    uint64_t scalars[4] = {};

    template <class T> T as() const {
        T value{};
        std::memcpy(&value, out.data(), std::min(sizeof(T), out.size()));
        return value;
    }
};

class ControlConnection {
public:
    // Opens a connection on the world's bus manager through its user-client class and, unless
    // told otherwise, registers a fresh notification port with it.
    explicit ControlConnection(DriverWorld& world, bool with_port = true);
    // Closes the connection when it is still open.
    ~ControlConnection();
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    OlbinFirewireUserClient* client() const { return client_; }
    bool opened() const { return client_ != nullptr; }

    // One method call with `in` and an output buffer of `out_capacity` bytes.
    CallResult call(uint32_t selector, const void* in, uint32_t in_size, uint32_t out_capacity,
                    uint32_t scalar_outputs = 0);
    CallResult call(uint32_t selector, uint32_t out_capacity = 0) {
        return call(selector, nullptr, 0, out_capacity);
    }
    template <class In> CallResult call_with(uint32_t selector, const In& in, uint32_t out = 0) {
        return call(selector, &in, sizeof(In), out);
    }

    // Registers the connection's notification port (again).
    void register_port();

    // Selector 2 with a callback for every notification whose bit is set in `wanted`.
    IOReturn register_callbacks(uint32_t wanted = 0x3F, uint64_t pointer_bits = 64);
    // Selector 22 on (or off).
    IOReturn set_midi_event(bool on);

    // The notifications received since the last call: bus notification numbers, kMidiEvent for
    // the MIDI event.
    std::vector<uint32_t> events();
    // The messages themselves.
    std::vector<kernel::AsyncMessage> messages();

    // clientClose on a simulated thread.
    void close();

private:
    DriverWorld& world_;
    task task_{"control-client", 1};
    OlbinFirewireUserClient* client_ = nullptr;
    std::shared_ptr<kernel::NotificationPort> port_;
    bool closed_ = false;
};

} // namespace olbin::user_client_test
