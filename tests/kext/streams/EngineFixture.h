// The packet engines without devices: a bus manager that was never started, on a machine in
// virtual time with one isochronous bus, whose streams are built as AllocateStreams builds
// them (records, DCL programs, local ports) and run on channels of the bus, with the bus side
// recorded or scripted by the test.
//
// The driver's process-wide flags (gSAOlbinFirewire, gCACOlbinFirewire) are set for the
// fixture's life; only one fixture may exist at a time. Everything runs on the test's thread
// while the machine does not run, or inside run_cycles.
#pragma once

#include "kext/testing/DriverTestAccess.h"
#include "platform/firewire/FireWireIsochBus.h"
#include "platform/firewire/IsochBusHooks.h"
#include "platform/kernel/Machine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class OlbinFirewireAudioEngine;

namespace olbin::driver_streams_test {

inline constexpr uint32_t kAllOnes = 0xFFFFFFFF;

// What the bus carried on one channel.
struct WirePacket {
    uint64_t cycle = 0;
    uint32_t cycle_time = 0;
    uint32_t header = 0;
    std::vector<uint8_t> payload;

    bool has_data() const { return payload.size() > 8; }
    uint8_t dbs() const { return payload[1]; }
    uint8_t dbc() const { return payload[3]; }
    uint8_t fdf() const { return payload[5]; }
    uint16_t syt() const { return static_cast<uint16_t>(payload[6] << 8 | payload[7]); }
};

class WireRecorder : public firewire::IsochListener {
public:
    void isoch_receive(const firewire::IsochCycle& cycle,
                       const firewire::IsochPacketView& packet) override;
    std::vector<WirePacket> packets;
};

// Sends what the script writes each cycle; no packet when it answers false.
class ScriptTalker : public firewire::IsochTalker {
public:
    using Script = std::function<bool(const firewire::IsochCycle&, firewire::IsochPacketBuffer&)>;
    explicit ScriptTalker(Script script) : script_(std::move(script)) {}
    bool isoch_transmit(const firewire::IsochCycle& cycle, uint32_t,
                        firewire::IsochPacketBuffer& packet) override {
        return script_(cycle, packet);
    }

private:
    Script script_;
};

// Ticks of a cycle-timer register value, modulo the 8 s wrap.
uint32_t TicksOf(uint32_t cycleTime);
// The tick time of a SYT sent in the cycle whose register value is `cycleTime`.
uint32_t SytTicks(uint32_t cycleTime, uint16_t syt);

struct StreamShape {
    uint32_t audio = 2;
    uint32_t midi = 0;
    bool dual_wire = false;
};

class EngineFixture {
public:
    explicit EngineFixture(firewire::FireWireIsochBusOptions options = {});
    ~EngineFixture();
    EngineFixture(const EngineFixture&) = delete;
    EngineFixture& operator=(const EngineFixture&) = delete;

    OlbinFirewire& manager() { return *manager_; }
    firewire::FireWireIsochBus& bus() { return *bus_; }
    kernel::Machine& machine() { return machine_; }

    // The restart's geometry for `rate` in operation mode `mode`.
    void set_rate(uint32_t rate, uint32_t mode = 1);
    // A stream record, program and local port as AllocateStreams makes them (no device).
    _VORL_STREAM_STRUCT& add_send_stream(StreamShape shape = {});
    _VORL_STREAM_STRUCT& add_recv_stream(StreamShape shape = {});
    // Puts the stream on `channel` with the bus side as its other end: a send stream's packets
    // reach `recorder` (when given); a receive stream hears `talker` (when given).
    void open_channel(_VORL_STREAM_STRUCT& s, uint32_t channel, WireRecorder* recorder,
                      firewire::IsochTalker* talker = nullptr);
    // StartStreams without devices: resets the timing, pre-fills the send rings and starts the
    // channels (streaming active).
    void start();
    // The timing state of a reference locked at a constant SYT spacing.
    void lock_reference(uint16_t spacing, uint32_t referenceCycleTime);
    // An engine for the starts that need one (not started, not on any device).
    void add_engine();

    void run_cycles(uint64_t cycles);
    uint64_t cycle() const;

private:
    kernel::Machine machine_;
    kernel::Machine::Scope scope_{machine_};
    std::unique_ptr<firewire::FireWireIsochBus> bus_;
    OlbinFirewire* manager_ = nullptr;
    OlbinFirewireAudioEngine* engine_ = nullptr;
    std::vector<firewire::IsochListener*> listeners_;
    std::vector<std::pair<uint32_t, firewire::IsochTalker*>> talkers_;
    std::vector<std::pair<uint32_t, firewire::IsochListener*>> attached_;
};

} // namespace olbin::driver_streams_test
