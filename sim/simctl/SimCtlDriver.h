// olbin-simctl's connection to the driver, made only of the user library's service and
// connection calls, as the control panel makes it: the first service of class OlbinFirewire, a
// connection of type 0, the interface version checked with selector 0, then structure calls
// with the records of the control interface and the bus notifications on a run loop.
//
// Failures throw SimCtlError with one line a person can read.
//
// Threads: the program's main thread (watch runs its run loop there).
#pragma once

#include "platform/user/IOKitLib.h"
#include "shared/ioctl_records.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace olbin::simctl {

class SimCtlError : public std::runtime_error {
public:
    explicit SimCtlError(const std::string& message) : std::runtime_error(message) {}
};

class SimCtlDriver {
public:
    // Connects to the simulated computer (OLBIN_SIMHOST_SOCKET or the default path) and opens
    // the driver connection.
    SimCtlDriver();
    // Closes the connection.
    ~SimCtlDriver();
    SimCtlDriver(const SimCtlDriver&) = delete;
    SimCtlDriver& operator=(const SimCtlDriver&) = delete;

    pelm::vorl::ioctl::BUS_CONFIG bus_config();
    uint32_t op_mode();
    pelm::vorl::ioctl::DEVICE_CLOCK device_clock(uint32_t slot);

    void set_rate(uint32_t clock);
    void set_sync(uint32_t sync);
    void set_master(uint64_t guid);
    void set_op_mode(uint32_t mode);
    // Names the device in `slot`; answers the device list after the change.
    pelm::vorl::ioctl::DEVICE_NICKNAME set_nickname(uint32_t slot, const std::string& name);

    // Registers for all six bus notifications and calls `seen` with each number as it
    // arrives, until the driver or the simulated computer goes away (SimCtlError).
    [[noreturn]] void watch(const std::function<void(uint32_t)>& seen);

    // Selector 21: the MIDI ports of the listed devices.
    pelm::vorl::ioctl::DEVICE_MIDI_INFO midi_info();
    // The MIDI area (memory type 0), mapped read-write for as long as this connection lasts.
    uint8_t* map_midi_area();
    // Registers for the MIDI notification (selector 22), calls `ready` once registered and
    // `received` on each notification, until the driver or the simulated computer goes away
    // (SimCtlError).
    [[noreturn]] void monitor_midi(const std::function<void()>& ready,
                                   const std::function<void()>& received);

private:
    // One structure call; SimCtlError naming `what` when it fails.
    void call(uint32_t selector, const void* in, size_t in_size, void* out, size_t out_size,
              const char* what);
    // True while the driver answers selector 0 with this interface's version.
    bool answers();
    // Puts a notification port of the connection on this thread's run loop.
    void attach_notification_port();
    // Runs this thread's run loop until the driver stops answering (SimCtlError).
    [[noreturn]] void run_until_driver_gone();

    io_service_t service_ = IO_OBJECT_NULL;
    io_connect_t connection_ = IO_OBJECT_NULL;
};

// "0x0A0B0C0000401001" or "0a0b0c0000401001": the GUID; SimCtlError otherwise.
uint64_t parse_guid(const std::string& text);
// 16 hex digits, as olbin-simhost's report writes GUIDs.
std::string guid_text(uint64_t guid);

} // namespace olbin::simctl
