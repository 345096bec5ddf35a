// Everything that makes one simulated VORL device what it is: identity, firmware version, the
// shape of its register sections, its streams and channel names, clock capabilities, flags,
// the host it may already belong to, how fast its clock locks, and the faults it should show.
//
// A plain value, read once from JSON (the format is documented in sim/README.md) or built in
// code by tests; SimDevice validates it again when it is constructed. Descriptions may be
// malformed on purpose (three transmitters, 65 audio channels, names of 32 characters, missing
// names): only what the register map cannot represent is refused.
#pragma once

#include "sim/device/SimDeviceFaults.h"
#include "sim/device/SimEapDescription.h"
#include "sim/device/SimFlashDescription.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace olbin::sim {

// Sample-rate families: low 32-48 kHz (CLOCK 0-2), mid 88.2-96 kHz (3-4), high 176.4-192 kHz
// (5-6).
enum class SimRateMode { low, mid, high };
SimRateMode rate_mode_of(uint32_t rate_index);

// Audio channels of one stream entry in each rate mode.
struct SimChannelCounts {
    uint32_t low = 0;
    uint32_t mid = 0;
    uint32_t high = 0;

    uint32_t in(SimRateMode mode) const;
    uint32_t largest() const;
};

// One transmitter or receiver entry. `names` holds at least as many names as the largest
// channel count for a well-formed device; fewer describe a device with missing names.
struct SimStreamEntry {
    SimChannelCounts audio;
    uint32_t midi = 0;
    std::vector<std::string> names;
};

// The thirteen clock-source names the host software itself uses, by SYNC index.
std::vector<std::string> default_source_names();

struct SimDeviceDescription {
    // GUID: vendor id in bits 40-63, bits 32-39 zero, product id in bits 22-31, serial in 0-21.
    uint64_t guid = 0;
    // Packed version word (major bits 24-28, minor 20-23, sub 16-19, build 0-15, flags 29-31).
    uint32_t firmware_version = 0x81200010;
    // GLOBAL_SECTION size in quadlets: 25 for old firmware, 95 for every field.
    uint32_t global_size = 95;
    // Section offsets in quadlets; unset ones follow each other after the section table.
    std::optional<uint32_t> global_offset;
    std::optional<uint32_t> tx_offset;
    std::optional<uint32_t> rx_offset;
    // Quadlets per stream entry in both sections; 326 or more carries the long names area.
    uint32_t entry_size = 326;
    std::vector<SimStreamEntry> transmitters;
    std::vector<SimStreamEntry> receivers;
    // Supported CLOCK indexes (bit n = index n, 0-6) and SYNC indexes (bit n = source n, 0-12).
    // By default 44.1, 48 and 96 kHz, and the internal clock or the host's stream (source 8).
    uint32_t rate_mask = 0x16;
    uint32_t source_mask = 0x1100;
    // clock_source_names by SYNC index; at most 13.
    std::vector<std::string> source_names = default_source_names();
    // GLOBAL_SECTION.device_flags (DEVICE_FLAG_DUAL_WIRE, DEVICE_FLAG_EAP).
    uint32_t device_flags = 0;
    // The EAP area of a device with DEVICE_FLAG_EAP; unset = the default area.
    std::optional<SimEapDescription> eap;
    uint32_t bus_speed = 2; // S400
    uint32_t input_latency_frames = 0;
    uint32_t output_latency_frames = 0;
    uint32_t sort_order = 0;
    // Index of the simulated FireWire controller the device is plugged into.
    uint32_t controller = 0;
    std::string nickname;
    // Another host's owner_address that the device holds from power-on and keeps across bus
    // resets; unset means the owner returns to "no owner" at every bus reset.
    std::optional<uint64_t> keep_owner;
    // Time from an accepted clock setting to lock; unset means the clock never locks.
    std::optional<std::chrono::milliseconds> lock_delay = std::chrono::milliseconds(100);
    SimDeviceFaults faults;
    // The flash and its loader.
    SimFlashDescription flash;

    uint32_t vendor_id() const { return uint32_t(guid >> 40); }
    uint32_t product_id() const { return uint32_t(guid >> 22) & 0x3FF; }
    bool has_eap() const;
    // The area a device with the flag has (the default one unless `eap` says otherwise).
    SimEapDescription eap_area() const;

    // Throws SimDescriptionError when a value is out of range or the register map cannot hold
    // the description (overlapping sections, names that do not fit their area).
    void validate() const;

    // Reads one device object; `path` names it in errors. The result is validated.
    static SimDeviceDescription from_json(const nlohmann::json& value, const std::string& path);
    // Reads the device list of a configuration: {"devices": [ ... ]}. Other top-level keys
    // belong to the simulated computer and are left alone.
    static std::vector<SimDeviceDescription> list_from_json(const nlohmann::json& config);
};

// GUID from its parts; the vendor id is the top 24 bits, bits 32-39 are zero.
uint64_t make_guid(uint32_t vendor_id, uint32_t product_id, uint32_t serial);

} // namespace olbin::sim
