/*
 * Turns a bus configuration, an operation mode and per-device clock records into one ordered JSON
 * object, whose keys keep the order in which they are assigned here. Text fields and capability
 * masks pass through two small helpers first, and the rate, source and device counts are checked
 * against their limits before they select an entry.
 */
#include "sim/simctl/SimCtlStatus.h"

#include "sim/simctl/SimCtlDriver.h"
#include "shared/vorl_enum_texts.h"

#include <cstring>
#include <string>

namespace olbin::simctl {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

namespace {

// A text field of a record, which need not be terminated.
std::string text_of(const char* field, size_t size) {
    // strnlen stops at the field's size, so a text that fills its array without a terminator is
    // still read within bounds.
    return std::string(field, strnlen(field, size));
}

// Lists the set bits in ascending order: 0x07 gives [0, 1, 2], and 0 gives an empty array rather
// than null.
nlohmann::ordered_json indexes_of(uint32_t mask) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((mask & (1u << bit)) != 0) {
            list.push_back(bit);
        }
    }
    return list;
}

} // namespace

nlohmann::ordered_json status_json(const BUS_CONFIG& config, uint32_t op_mode,
                                   const std::vector<DEVICE_CLOCK>& clocks) {
    nlohmann::ordered_json status;
    status["rate_index"] = config.clock;
    // An index past the rate table leaves rate_hz out, while rate_index still shows the raw value.
    if (config.clock < kClockRateCount) {
        status["rate_hz"] = kClockRatesHz[config.clock];
    }
    status["sync"] = config.sync;
    status["sync_name"] =
        config.sync < kSyncCount
            ? text_of(config.sync_names[config.sync], sizeof(config.sync_names[config.sync]))
            : std::string();
    status["master_guid"] = guid_text(config.master_guid64);
    status["op_mode"] = op_mode;
    if (const char* label = op_mode_label(op_mode)) {
        status["op_mode_name"] = label;
    }
    status["clock_caps"] = indexes_of(config.clock_caps);
    status["sync_caps"] = indexes_of(config.sync_caps);
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const auto& name : config.sync_names) {
        names.push_back(text_of(name, sizeof(name)));
    }
    status["sync_names"] = names;
    status["input_channels"] = config.input_channels;
    status["output_channels"] = config.output_channels;
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    // The count comes from the record, so it is capped before it bounds the walk over the device
    // array.
    const uint32_t count = std::min(config.device_count, kDeviceSlots);
    for (uint32_t i = 0; i < count; ++i) {
        const DEVICE_INFO& info = config.devices[i];
        nlohmann::ordered_json device;
        device["slot"] = info.idx;
        device["guid"] = guid_text(info.guid64);
        device["nickname"] = text_of(info.nickname, sizeof(info.nickname));
        device["state"] = info.state;
        device["state_name"] = device_state_text(info.state);
        device["device_flags"] = info.device_flags;
        // The clock list may be shorter than the device list; a device without a clock record
        // lacks these five keys.
        if (i < clocks.size()) {
            const DEVICE_CLOCK& clock = clocks[i];
            device["measured_rate"] = clock.measured_rate;
            // Bit 0 alone decides: a lock_status of 2 gives locked false, with the raw value
            // beside it.
            device["locked"] = (clock.lock_status & 1) != 0;
            device["lock_status"] = clock.lock_status;
            device["input_status"] = clock.input_status;
            device["stream_valid"] = {clock.stream_valid[0], clock.stream_valid[1]};
        }
        devices.push_back(device);
    }
    status["devices"] = devices;
    return status;
}

} // namespace olbin::simctl
