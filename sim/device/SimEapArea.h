// The EAP area of a simulated device (byte 0x200000 of its register space and up): the
// section table, capabilities, the command quadlet, the mixer (status and coefficients), the
// peak meters, the new-routing and new-stream-configuration sections the host fills before a
// command, the current configuration of each rate mode (router block at m x 0x2000 bytes,
// stream counts at + 0x1000, entries at + 0x1008), the stand-alone words and the application
// space.
//
// Sections lie 16-quadlet aligned one after another; the gaps between them answer
// address_error. Coefficients, new routing, new stream configuration, stand-alone words,
// application space and the command quadlet are writable; writes elsewhere in the area answer
// type_error. A command written with bit 31 stays busy (command_ms, or as the eap_command fault
// says), then runs: opcode 1 takes the new routing into each flagged mode (not when its count
// is above the most routes), 3 also the new stream configuration (not when its counts are above
// the capabilities), 5 counts a store; then bit 31 clears. A write to the command quadlet while
// it is busy answers conflict_error.
//
// When a command replaces the current mode's stream configuration, the area tells its owner
// (the device), which makes the new counts, channels, MIDI ports and names its own.
//
// Threads: the device's context only (inbound requests and the area's own timers).
#pragma once

#include "sim/device/SimDeviceDescription.h"
#include "sim/device/SimDeviceHost.h"
#include "sim/device/SimEapCommandFault.h"
#include "sim/device/SimEapDescription.h"
#include "sim/device/SimEapMeters.h"
#include "sim/device/SimRegisterMap.h"
#include "sim/device/SimResponse.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace olbin::sim {

class SimEapArea {
public:
    // Where the area starts, in bytes from the start of the register space.
    static constexpr uint32_t kAreaOffset = 0x200000;
    static constexpr uint32_t kExecute = 0x80000000;
    static constexpr uint32_t kOpApplyRouter = 1;
    static constexpr uint32_t kOpApplyRouterAndStreams = 3;
    static constexpr uint32_t kOpStoreConfig = 5;
    static constexpr uint32_t kModeShift = 16;
    // Current configuration: one region of 0x2000 bytes per rate mode.
    static constexpr uint32_t kModeQuadlets = 0x800;
    static constexpr uint32_t kStreamCountsQuadlet = 0x400;
    static constexpr uint32_t kStreamEntriesQuadlet = 0x402;
    static constexpr uint32_t kStreamEntryQuadlets = 67;
    static constexpr uint32_t kNamesQuadlets = 64;
    // Bits 0-15 and 28-31 of every peak quadlet; the level sits in bits 16-27.
    static constexpr uint32_t kPeakFiller = 0x5000A5A5;

    enum class Section {
        section_table,
        capability,
        command,
        mixer,
        peak,
        new_routing,
        new_streams,
        current_config,
        standalone,
        application,
    };
    static constexpr size_t kSectionCount = 10;

    // `description` must be valid. `streams_replaced` is called (from the command's timer) when
    // a command replaced the stream configuration of the current rate mode `mode`.
    SimEapArea(const SimEapDescription& description, const SimDeviceDescription& device,
               SimDeviceHost& host, SimRateMode mode, std::function<void()> streams_replaced);
    SimEapArea(const SimEapArea&) = delete;
    SimEapArea& operator=(const SimEapArea&) = delete;

    // Requests at `offset` bytes from the start of the area, already checked for shape
    // (quadlet-aligned, 4 to 512 bytes).
    SimReadResult read(uint32_t offset, uint32_t length);
    SimResponse write(uint32_t offset, std::span<const uint8_t> bytes);
    // Whether quadlet `offset` (bytes from the start of the area) is in a section.
    bool mapped(uint32_t offset) const;

    void set_rate_mode(SimRateMode mode);
    void set_command_fault(std::optional<SimEapCommandFault> fault);

    // Bytes from the start of the register space of section `name` ("eap" for the whole area).
    std::optional<SimByteRange> section_range(std::string_view name) const;

    // --- Observers.
    const SimEapDescription& description() const { return description_; }
    SimRateMode rate_mode() const { return mode_; }
    // The router words of mode `mode`'s current configuration.
    std::vector<uint32_t> routes(SimRateMode mode) const;
    SimEapStreams streams(SimRateMode mode) const;
    // Whether a command ever replaced mode `mode`'s stream configuration.
    bool streams_replaced(SimRateMode mode) const { return replaced_[size_t(mode)]; }
    uint32_t coefficient(uint32_t output, uint32_t input) const;
    uint32_t accepted_writes() const { return writes_; }
    const std::vector<uint32_t>& commands() const { return commands_; }
    uint32_t stores() const { return stores_; }
    bool busy() const;
    SimEapMeters& meters() { return meters_; }

private:
    struct Placed {
        uint32_t first = 0; // quadlet from the start of the area
        uint32_t size = 0;  // quadlets
    };
    enum class Kind : uint8_t { unmapped, read_only, writable, command, peak };

    void lay_out();
    void fill();
    void mark(Section section, Kind kind);
    Placed& placed(Section section) { return sections_[size_t(section)]; }
    const Placed& placed(Section section) const { return sections_[size_t(section)]; }
    uint32_t mode_base(SimRateMode mode) const;
    void write_routes(uint32_t mode, std::span<const uint32_t> routes);
    void write_streams(uint32_t mode, const SimEapStreams& streams);
    void start_command(uint32_t value);
    void finish_command();
    void apply_routing(uint32_t modes);
    void apply_streams(uint32_t modes);
    void replan();

    const SimEapDescription description_;
    SimDeviceHost& host_;
    std::function<void()> streams_replaced_;
    SimRateMode mode_;
    std::array<Placed, kSectionCount> sections_{};
    std::vector<uint32_t> values_;
    std::vector<Kind> kinds_;
    std::array<bool, 3> replaced_{};
    SimEapMeters meters_;
    std::optional<SimEapCommandFault> fault_;
    uint32_t writes_ = 0;
    uint32_t stores_ = 0;
    std::vector<uint32_t> commands_;
    // Expires with the area, so a command still running when it goes never finishes.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

} // namespace olbin::sim
