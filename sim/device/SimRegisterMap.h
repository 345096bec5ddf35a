// The register space of one simulated device below the flash-loader block: section table,
// global section, transmitter and receiver sections, as quadlet values with what each quadlet
// is for.
//
// The map is storage and layout only; SimDevice decides what a request does and keeps the
// values that change (owner, clock, lock) up to date here. Values are host-order numbers; the
// device converts them to big-endian bytes on the way out. Gaps between sections and anything
// past the last section are unmapped. Not thread-safe: used from the device's context only.
#pragma once

#include "sim/device/SimDeviceDescription.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace olbin::sim {

// What a quadlet is, which decides what a write or lock request to it may do.
enum class SimQuadletKind : uint8_t {
    unmapped,
    read_only,
    owner,         // owner_address: compare-and-swap only
    nickname,      // writable text
    clock_setting, // writable; accepted or refused by the clock
    stream_enable, // writable, 0 or 1
    tx_channel_number,
    tx_speed,
    rx_channel_number,
    rx_first_sequence,
};

enum class SimSection { section_table, global, tx, rx };

// Byte range from the start of the register space.
struct SimByteRange {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// Bits that say which stream sections a change touched, as the device reports them to its owner
// (DEVICE_NOTIFICATION_RX, DEVICE_NOTIFICATION_TX).
inline constexpr uint32_t kRxSectionChanged = 0x01;
inline constexpr uint32_t kTxSectionChanged = 0x02;

class SimRegisterMap {
public:
    // Lays out and fills the map. Throws SimDescriptionError when sections overlap, run into the
    // flash-loader block, or texts do not fit their areas. Stream entries report the channel
    // counts of `mode`.
    SimRegisterMap(const SimDeviceDescription& description, SimRateMode mode);

    uint32_t size_quadlets() const { return uint32_t(values_.size()); }
    // Kind of quadlet `index` (counted from the start of the space); unmapped past the end.
    SimQuadletKind kind(uint32_t index) const;
    uint32_t quadlet(uint32_t index) const;
    void set_quadlet(uint32_t index, uint32_t value);

    // Section placement in quadlets.
    uint32_t section_offset(SimSection section) const;
    uint32_t section_size(SimSection section) const;
    uint32_t entry_count(SimSection section) const;
    uint32_t entry_size() const { return entry_size_; }
    // Quadlet index of `quadlet` in entry `entry` of `section` (tx or rx).
    uint32_t entry_quadlet(SimSection section, uint32_t entry, uint32_t quadlet) const;

    SimByteRange section_range(SimSection section) const;
    std::optional<SimByteRange> entry_range(SimSection section, uint32_t entry) const;
    // A GLOBAL_SECTION field by name ("clock_setting", "nickname", ...), when this device's
    // global section is large enough to hold it.
    std::optional<SimByteRange> global_field_range(std::string_view name) const;

    // Global section fields by byte offset (layout::kClockSettingOffset, ...). A field that lies
    // past `global_size` does not exist: it reads 0 here and setting it does nothing.
    bool has_global(uint32_t field_offset) const;
    uint32_t global(uint32_t field_offset) const;
    void set_global(uint32_t field_offset, uint32_t value);
    uint64_t owner_address() const;
    void set_owner_address(uint64_t value);
    std::string nickname() const;

    // Reports the audio channel counts of `mode` in every entry; returns the section bits that
    // changed (kRxSectionChanged, kTxSectionChanged).
    uint32_t set_rate_mode(SimRateMode mode);
    // The stream sections as a configuration sets them (an EAP device's current one): entry i
    // of `tx` / `rx` into entry i of the section (audio channels from `low`, MIDI ports, names),
    // isoc_channels the number of entries written; entries past the section's own are left
    // out. Returns the section bits that changed.
    uint32_t set_stream_layout(const std::vector<SimStreamEntry>& tx,
                               const std::vector<SimStreamEntry>& rx);

private:
    void lay_out(const SimDeviceDescription& description);
    void fill_section_table();
    void fill_global(const SimDeviceDescription& description);
    void fill_entries(SimSection section, const std::vector<SimStreamEntry>& entries,
                      uint32_t initial_speed);
    // Writes the quadlets of a text field that lie before quadlet `end`.
    void write_names(SimSection section, uint32_t entry, const std::vector<std::string>& names);
    void fill_text(uint32_t first, std::string_view text, uint32_t field_bytes, uint32_t end);
    void mark(uint32_t first, uint32_t count, SimQuadletKind kind);
    uint32_t global_quadlet(uint32_t field_offset) const;

    std::vector<uint32_t> values_;
    std::vector<SimQuadletKind> kinds_;
    uint32_t global_offset_ = 0;
    uint32_t global_size_ = 0;
    uint32_t tx_offset_ = 0;
    uint32_t rx_offset_ = 0;
    uint32_t entry_size_ = 0;
    std::vector<SimChannelCounts> tx_audio_;
    std::vector<SimChannelCounts> rx_audio_;
};

} // namespace olbin::sim
