// A scriptable stand-in for the driver, served over the socket by a simulated computer in real
// mode: services of class OlbinFirewire published and terminated at will, whose user client
// answers selectors 0, 2, 3, 7, 15 and 17 from records the test sets, any selector's result
// injectable, bus notifications sent on demand to every registered connection, and every
// request logged. The devices the services' bus configurations list are simulated devices on
// the computer's FireWire bus (plugged when first listed), so the FireWire user library reaches
// their registers. The process's default link is pointed at it while it lives.
//
// The header stays free of kernel headers so the model's test code includes it beside pal.
#pragma once

#include "shared/ioctl_records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace olbin::pal::test {

// What one stand-in service answers. Changed by the test between calls, read on the
// simulated computer's threads; StandInDriver copies it under its lock.
struct StandInRecords {
    uint32_t version_word = 0xA4219F13;
    uint64_t api_version = 4101;
    pelm::vorl::ioctl::BUS_CONFIG config{};
    uint32_t op_mode = 1;
    pelm::vorl::ioctl::DEVICE_CLOCK clocks[pelm::vorl::kDeviceSlots]{};
    pelm::vorl::ioctl::NOTIFICATION_QUADLETS quadlets{};
    // A selector listed here answers its result instead (kIOReturnSuccess = answer normally).
    std::map<uint32_t, int32_t> results;
    // Sent at once when a client registers its callbacks (as the driver does when settled).
    bool ready_on_register = false;
};

// One request as the stand-in saw it.
struct StandInRequest {
    uint32_t selector;
    std::vector<uint8_t> input;
};

class StandInDriver {
public:
    StandInDriver();
    ~StandInDriver();
    StandInDriver(const StandInDriver&) = delete;
    StandInDriver& operator=(const StandInDriver&) = delete;

    const std::string& socket_path() const;

    // Publishes a new OlbinFirewire service answering `records`; answers its handle.
    int publish(const StandInRecords& records);
    void terminate(int service);
    void set_records(int service, const StandInRecords& records);
    StandInRecords records(int service) const;
    // Sends BUS_NOTIFICATION `event` to every connection of the service that registered for it;
    // answers how many were sent.
    int notify(int service, uint32_t event);
    std::vector<StandInRequest> requests(int service) const;
    void clear_requests(int service);
    // Connections of the service with a registration in force.
    int registered_clients(int service) const;

    // Publishes the trace service (once) answering its version with `magic`, with the
    // standard log's enable word `standard_enable`.
    void publish_trace_service(uint32_t magic, uint32_t standard_enable);
    struct TracedMessage {
        uint32_t id;
        uint32_t cls;
        uint64_t a1;
    };
    std::vector<TracedMessage> traced_standard() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A bus configuration listing `devices` ({guid, nickname, state, idx} each) at 48 kHz, internal
// clock, names "AES 1".. as the driver starts with.
struct StandInDevice {
    uint64_t guid;
    std::string nickname;
    uint32_t state = 1;
    uint32_t idx = 0;
};
pelm::vorl::ioctl::BUS_CONFIG standin_config(const std::vector<StandInDevice>& devices);

// Points the process's default link at the socket `path` (empty: back to the environment's
// default), dropping the current link. User side; defined apart from the kernel-side code.
void point_default_link(const std::string& path);

bool eventually(const std::function<bool()>& condition, int limit_ms = 5000);

} // namespace olbin::pal::test
