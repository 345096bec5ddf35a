// The driver's audio engine without devices: a bus manager that was never started, its stream
// records shaped as AllocateStreams and the transmit engine leave them (payload slots, data
// packets numbered in ring order), and an engine of the manager that was never activated.
// Control clients of the manager and of the engine record what they hear.
//
// Everything on the test's thread while the machine stands still, or on simulated threads the
// fixture runs.
#pragma once

#include "kext/OlbinFirewireAudioEngine.h"
#include "kext/OlbinFirewireUserClient.h"
#include "kext/testing/DriverTestAccess.h"
#include "platform/kernel/Machine.h"

#include <cstdint>
#include <memory>
#include <vector>

class IOAudioEngineUserClient;

namespace audio_test {

// A control client of the manager that records the bus notifications it is sent.
class BusNotificationRecorder : public OlbinFirewireUserClient {
    OSDeclareDefaultStructors(BusNotificationRecorder)

public:
    void SendEventNotification(pelm::vorl::BUS_NOTIFICATION event) override {
        events.push_back(event);
    }
    std::vector<uint32_t> events;
};

struct StreamShape {
    uint32_t audio = 2;
    uint32_t midi = 0;
    bool dual_wire = false;
    uint32_t device_slot = 0;
    uint32_t entry = 0;
};

class DriverEngineFixture {
public:
    DriverEngineFixture();
    ~DriverEngineFixture();
    DriverEngineFixture(const DriverEngineFixture&) = delete;
    DriverEngineFixture& operator=(const DriverEngineFixture&) = delete;

    OlbinFirewire& manager() { return *manager_; }
    OlbinFirewireAudioEngine& engine() { return *engine_; }
    olbin::kernel::Machine& machine() { return machine_; }
    BusNotificationRecorder& bus_client() { return *bus_client_; }
    // Engine notifications heard by a client of the engine.
    const std::vector<UInt32>& engine_notifications() const { return engine_notifications_; }

    // The restart's geometry and current settings for `rate` in operation mode `mode`, then the
    // engine's settings.
    void set_rate(uint32_t rate, uint32_t mode = 1);
    // A stream record as the allocation builds it (counted in the manager's table), with every
    // payload slot of its ring and data packet d carried by slot d.
    _VORL_STREAM_STRUCT& add_send_stream(StreamShape shape = {});
    _VORL_STREAM_STRUCT& add_recv_stream(StreamShape shape = {});
    // Drops every stream record (their storage stays until the fixture goes).
    void clear_streams();
    // Runs the engine's rebuild as the restart's end does (work loop stand-in: a simulated
    // thread).
    void create_streams();
    void on_thread(const std::function<void()>& body);

private:
    void shape(_VORL_STREAM_STRUCT& s, uint32_t type, uint32_t index, const StreamShape& shape);

    olbin::kernel::Machine machine_;
    olbin::kernel::Machine::Scope scope_{machine_};
    OlbinFirewire* manager_ = nullptr;
    OlbinFirewireAudioEngine* engine_ = nullptr;
    BusNotificationRecorder* bus_client_ = nullptr;
    IOAudioEngineUserClient* engine_client_ = nullptr;
    std::vector<UInt32> engine_notifications_;
    uint32_t interface_ready_ = 1;
    // Storage of the stream records' arrays and payloads.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> payloads_;
    std::vector<std::unique_ptr<std::vector<ISOCH_PACKET_INFO>>> packets_;
    std::vector<std::unique_ptr<std::vector<uint8_t*>>> data_packets_;
};

} // namespace audio_test
