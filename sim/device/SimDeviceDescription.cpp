/*
 * Turns JSON configuration into device descriptions and checks that a device can be built from
 * each one. from_json() reads one object key by key, keeps the default of a key that is absent,
 * refuses unknown keys and ends with validate(). validate() tests plain bounds first, then builds
 * a register map, the EAP area if there is one and a fault injector from the description, so that
 * their constructors judge the rest. Problems surface as SimDescriptionError, with the JSON path
 * put in front when the description came from JSON.
 */
#include "sim/device/SimDeviceDescription.h"

#include "shared/vorl_constants.h"
#include "shared/vorl_enums.h"
#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimEapArea.h"
#include "sim/device/SimFaultInjector.h"
#include "sim/device/SimJsonReader.h"
#include "sim/device/SimRegisterLayout.h"
#include "sim/device/SimRegisterMap.h"

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

namespace olbin::sim {

namespace {

using pelm::vorl::kClockRateCount;
using pelm::vorl::kSyncCount;

// Many fields are read with this wide limit and narrowed later by validate(), so descriptions
// filled in by code meet the same bounds as those from JSON.
constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();
// Bounds that catch typing errors; deliberately malformed devices stay well inside them.
constexpr uint32_t kMaxEntries = 16;
constexpr uint32_t kMaxChannelCount = 255;
// Bounds both the global section and the size of one stream entry.
constexpr uint32_t kMaxSectionQuadlets = 4096;
// One hour.
constexpr int64_t kMaxLockDelayMs = 3'600'000;

// A std::string can carry a NUL in its middle, and JSON can put one there with an escape, so the
// whole text is searched.
void check_text(const std::string& text, const std::string& where) {
    if (text.find('\0') != std::string::npos) {
        throw SimDescriptionError(where + ": a text cannot hold a NUL byte");
    }
}

void check_entries(const std::vector<SimStreamEntry>& entries, const char* section) {
    if (entries.size() > kMaxEntries) {
        throw SimDescriptionError(std::string(section) + ": at most " +
                                  std::to_string(kMaxEntries) + " entries");
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        // Names the entry in the error, for example "transmitters[2]", to which ".audio" or
        // ".midi" is added.
        const std::string where = std::string(section) + "[" + std::to_string(i) + "]";
        const SimChannelCounts& audio = entries[i].audio;
        // Tests the largest of the three rate modes, so a count that is too big only at high rates
        // is caught as well.
        if (audio.largest() > kMaxChannelCount) {
            throw SimDescriptionError(where + ".audio: at most " +
                                      std::to_string(kMaxChannelCount) + " channels");
        }
        if (entries[i].midi > kMaxChannelCount) {
            throw SimDescriptionError(where + ".midi: at most " + std::to_string(kMaxChannelCount) +
                                      " ports");
        }
    }
}

// Packs a list of indexes into a bit mask: [0, 2] gives 1 | 4 = 5. A repeated index sets the same
// bit again, an empty list gives 0, and an absent key gives the fallback.
uint32_t index_list_mask(const SimJsonReader& reader, std::string_view key, uint32_t count,
                         uint32_t fallback) {
    if (!reader.has(key)) {
        return fallback;
    }
    const nlohmann::json& list = reader.required(key);
    if (!list.is_array()) {
        reader.fail(key, "must be a list of indexes");
    }
    uint32_t mask = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string path = reader.path_of(key) + "[" + std::to_string(i) + "]";
        // The upper limit of count - 1 also bounds the shift, so a bad index has to be refused
        // before it reaches the mask.
        mask |= 1u << read_json_integer(list[i], path, 0, count - 1);
    }
    return mask;
}

// Keeps order and duplicates. Each element is read with its own path, so an error points at the
// element and not just at the list.
std::vector<std::string> string_list(const SimJsonReader& reader, std::string_view key) {
    const nlohmann::json& list = reader.required(key);
    if (!list.is_array()) {
        reader.fail(key, "must be a list of strings");
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < list.size(); ++i) {
        out.push_back(
            read_json_string(list[i], reader.path_of(key) + "[" + std::to_string(i) + "]"));
    }
    return out;
}

SimChannelCounts read_audio(const SimJsonReader& entry) {
    const nlohmann::json& value = entry.required("audio");
    const std::string path = entry.path_of("audio");
    // Anything but an object is read as one number that holds for all rate modes: 8 gives {8, 8,
    // 8}. A value of another type is left for the integer reader to refuse.
    if (!value.is_object()) {
        const uint32_t count = uint32_t(read_json_integer(value, path, 0, kMaxU32));
        return {count, count, count};
    }
    // Per rate mode; a mode left out has the count of the mode below it.
    SimJsonReader modes(value, path);
    SimChannelCounts counts;
    // "low" is the one required mode, because the others fall back on it in turn: {"low": 16,
    // "mid": 8} gives 16, 8, 8. The order of these three reads therefore matters.
    counts.low = uint32_t(modes.integer("low", 0, kMaxU32));
    counts.mid = uint32_t(modes.integer_or("mid", counts.low, 0, kMaxU32));
    counts.high = uint32_t(modes.integer_or("high", counts.mid, 0, kMaxU32));
    modes.check_no_unknown_keys();
    return counts;
}

std::vector<SimStreamEntry> read_entries(const SimJsonReader& device, std::string_view key) {
    std::vector<SimStreamEntry> entries;
    // A device without the key has no streams in that direction, which is a valid description.
    if (!device.has(key)) {
        return entries;
    }
    const nlohmann::json& list = device.required(key);
    if (!list.is_array()) {
        device.fail(key, "must be a list of stream entries");
    }
    for (size_t i = 0; i < list.size(); ++i) {
        SimJsonReader reader(list[i], device.path_of(key) + "[" + std::to_string(i) + "]");
        SimStreamEntry entry;
        entry.audio = read_audio(reader);
        // The range here is wide; check_entries() applies the real limit of 255 when the
        // description is validated.
        entry.midi = uint32_t(reader.integer_or("midi", 0, 0, kMaxU32));
        if (reader.has("names")) {
            entry.names = string_list(reader, "names");
        }
        reader.check_no_unknown_keys();
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Works in two ways: without "guid" the value is assembled from vendor, product and serial; with
// it, the whole value is taken as given and the parts serve only as cross-checks.
uint64_t read_guid(const SimJsonReader& device) {
    const bool has_guid = device.has("guid");
    const uint64_t vendor =
        device.integer_or("vendor_id", pelm::vorl::kDeviceVendorId, 0, 0xFFFFFF);
    if (!has_guid) {
        // The product id has no default and must be given when there is no whole GUID, while a
        // missing serial counts as 0.
        const uint32_t product = uint32_t(device.integer("product_id", 0, 0x3FF));
        const uint32_t serial = uint32_t(device.integer_or("serial", 0, 0, 0x3FFFFF));
        return make_guid(uint32_t(vendor), product, serial);
    }
    // A GUID given whole may break every rule (unsupported products, bits 32-39 set); the
    // parts given beside it must agree with it, so a description cannot say two things.
    const uint64_t guid = device.integer("guid", 0, std::numeric_limits<uint64_t>::max());
    // The vendor occupies the top 24 bits, so the shift alone isolates it. The has() test matters
    // because vendor holds the default when the key is absent, and a GUID of another vendor must
    // not fail against that.
    if (device.has("vendor_id") && (guid >> 40) != vendor) {
        device.fail("vendor_id", "does not match the vendor id in guid");
    }
    if (device.has("product_id") &&
        ((guid >> 22) & 0x3FF) != device.integer("product_id", 0, 0x3FF)) {
        device.fail("product_id", "does not match the product id in guid");
    }
    if (device.has("serial") && (guid & 0x3FFFFF) != device.integer("serial", 0, 0x3FFFFF)) {
        device.fail("serial", "does not match the serial in guid");
    }
    return guid;
}

uint32_t read_flags(const SimJsonReader& device) {
    if (!device.has("flags")) {
        return 0;
    }
    // Flags are combined with OR, so a name given twice has no further effect and an empty list
    // equals an absent key.
    uint32_t flags = 0;
    for (const std::string& name : string_list(device, "flags")) {
        if (name == "dual_wire") {
            flags |= pelm::vorl::DEVICE_FLAG_DUAL_WIRE;
        } else if (name == "eap") {
            flags |= pelm::vorl::DEVICE_FLAG_EAP;
        } else {
            device.fail("flags", "\"" + name + "\" is not one of \"dual_wire\", \"eap\"");
        }
    }
    return flags;
}

// Three outcomes: an absent key keeps the fallback, "never" gives an empty optional, and a number
// is a delay in milliseconds, where 0 is allowed.
std::optional<std::chrono::milliseconds>
read_lock_delay(const SimJsonReader& device, std::optional<std::chrono::milliseconds> fallback) {
    if (!device.has("lock_delay_ms")) {
        return fallback;
    }
    const nlohmann::json& value = device.required("lock_delay_ms");
    // The type is tested first because get<std::string>() throws the JSON library's own exception
    // on a number, which would carry no path.
    if (value.is_string() && value.get<std::string>() == "never") {
        return std::nullopt;
    }
    return std::chrono::milliseconds(
        read_json_integer(value, device.path_of("lock_delay_ms"), 0, kMaxLockDelayMs));
}

void read_clock(const SimJsonReader& device, SimDeviceDescription& out) {
    if (!device.has("clock")) {
        return;
    }
    SimJsonReader clock(device.required("clock"), device.path_of("clock"));
    // The current masks serve as fallbacks, so a clock object that gives only "rates" leaves the
    // sources as they were.
    out.rate_mask = index_list_mask(clock, "rates", kClockRateCount, out.rate_mask);
    out.source_mask = index_list_mask(clock, "sources", kSyncCount, out.source_mask);
    if (clock.has("source_names")) {
        out.source_names = string_list(clock, "source_names");
    }
    clock.check_no_unknown_keys();
}

} // namespace

// Relies on the CLOCK indexes rising with the rate: up to 48 kHz is low, up to 96 kHz is mid, and
// every index above that counts as high.
SimRateMode rate_mode_of(uint32_t rate_index) {
    if (rate_index <= pelm::vorl::CLOCK_48000) {
        return SimRateMode::low;
    }
    return rate_index <= pelm::vorl::CLOCK_96000 ? SimRateMode::mid : SimRateMode::high;
}

uint32_t SimChannelCounts::in(SimRateMode mode) const {
    switch (mode) {
    case SimRateMode::low:
        return low;
    case SimRateMode::mid:
        return mid;
    case SimRateMode::high:
        return high;
    }
    // Reached only by a value that is none of the three enumerators.
    return low;
}

uint32_t SimChannelCounts::largest() const {
    return std::max({low, mid, high});
}

std::vector<std::string> default_source_names() {
    return {std::begin(pelm::vorl::kDefaultSyncNames), std::end(pelm::vorl::kDefaultSyncNames)};
}

// Vendor goes to bits 40-63, product to 22-31 and serial to 0-21; bits 32-39 stay zero. Each part
// is masked, so an oversized one loses its upper bits instead of spilling into its neighbour.
// Vendor 0x123456, product 5 and serial 7 give 0x1234560001400007.
uint64_t make_guid(uint32_t vendor_id, uint32_t product_id, uint32_t serial) {
    return uint64_t(vendor_id & 0xFFFFFF) << 40 | uint64_t(product_id & 0x3FF) << 22 |
           (serial & 0x3FFFFF);
}

// Throws at the first problem found. The size bounds come before the trial build further down, so
// the register map is not built from sizes out of range.
void SimDeviceDescription::validate() const {
    if (global_size < layout::kGlobalOldQuadlets || global_size > kMaxSectionQuadlets) {
        throw SimDescriptionError("global_size: must be from " +
                                  std::to_string(layout::kGlobalOldQuadlets) + " to " +
                                  std::to_string(kMaxSectionQuadlets) + " quadlets");
    }
    if (entry_size < layout::kEntryHeaderQuadlets || entry_size > kMaxSectionQuadlets) {
        throw SimDescriptionError("entry_size: must be from " +
                                  std::to_string(layout::kEntryHeaderQuadlets) + " to " +
                                  std::to_string(kMaxSectionQuadlets) + " quadlets");
    }
    check_entries(transmitters, "transmitters");
    check_entries(receivers, "receivers");
    // Shifting out the valid bits leaves a nonzero rest if any higher one is set: 0x80 >> 7 is 1
    // and is refused, 0x7F >> 7 is 0 and passes.
    if (rate_mask >> kClockRateCount != 0) {
        throw SimDescriptionError("rate_mask: only CLOCK indexes 0 to 6 exist");
    }
    if (source_mask >> kSyncCount != 0) {
        throw SimDescriptionError("source_mask: only SYNC indexes 0 to 12 exist");
    }
    // Fewer names than sources are accepted; only a surplus is refused.
    if (source_names.size() > kSyncCount) {
        throw SimDescriptionError("clock.source_names: at most " + std::to_string(kSyncCount) +
                                  " names, one per SYNC index");
    }
    for (size_t i = 0; i < source_names.size(); ++i) {
        const std::string where = "clock.source_names[" + std::to_string(i) + "]";
        check_text(source_names[i], where);
        // This character separates names in the register text, so a name that held it would read
        // back as two.
        if (source_names[i].find(layout::kNameSeparator) != std::string::npos) {
            throw SimDescriptionError(where + ": a name cannot hold a backslash");
        }
    }
    check_text(nickname, "nickname");
    if (bus_speed > 3) {
        throw SimDescriptionError("bus_speed: must be a speed code from 0 (S100) to 3 (S800)");
    }
    // An empty delay means never and skips the test. The negative case can come only from
    // descriptions filled in by code, as the JSON reader starts at 0.
    if (lock_delay && (lock_delay->count() < 0 || lock_delay->count() > kMaxLockDelayMs)) {
        throw SimDescriptionError("lock_delay: must be from 0 to " +
                                  std::to_string(kMaxLockDelayMs) + " ms, or never");
    }
    // The reverse is allowed: a device with the flag but no description of its area gets the
    // default one from eap_area().
    if (eap && !has_eap()) {
        throw SimDescriptionError("eap: describes an area that only a device with the \"eap\" "
                                  "flag has");
    }
    flash.validate();
    // Layout, texts and fault targets are checked by building what the device will build.
    const SimRegisterMap map(*this, SimRateMode::low);
    // Stays null without the flag, which is how the fault check below learns that there is no
    // area. It is declared outside the block because it must live until then.
    std::unique_ptr<SimEapArea> area;
    if (has_eap()) {
        // The area wants a host for its commands; building it runs none.
        class NoHost : public SimDeviceHost {
            void send_quadlet_write(uint64_t, uint32_t) override {}
            SimDuration now() const override { return {}; }
            void schedule(SimDuration, std::function<void()>) override {}
        };
        // Static because the area outlives this block, and a plain local host would be destroyed
        // before it. The class has no state, so one instance serves every call.
        static NoHost no_host;
        const SimEapDescription described = eap_area();
        described.validate();
        area = std::make_unique<SimEapArea>(described, *this, no_host, SimRateMode::low, nullptr);
    }
    // Built only for its constructor, which refuses fault targets that the map and area do not
    // have. It comes last because it needs both.
    const SimFaultInjector faults_check(faults, map, area.get());
}

bool SimDeviceDescription::has_eap() const {
    return (device_flags & pelm::vorl::DEVICE_FLAG_EAP) != 0;
}

// Returns a copy and does not look at the flag, so a caller has to ask has_eap() first to know
// whether the area exists.
SimEapDescription SimDeviceDescription::eap_area() const {
    return eap.value_or(SimEapDescription{});
}

SimDeviceDescription SimDeviceDescription::from_json(const nlohmann::json& value,
                                                     const std::string& path) {
    SimJsonReader device(value, path);
    // Starts from the defaults of the type; many reads below pass the member's own value as
    // fallback, so those defaults are stated in one place.
    SimDeviceDescription out;
    out.guid = read_guid(device);
    out.firmware_version =
        uint32_t(device.integer_or("firmware_version", out.firmware_version, 0, kMaxU32));
    out.global_size = uint32_t(device.integer_or("global_size", out.global_size, 0, kMaxU32));
    if (device.has("sections")) {
        SimJsonReader sections(device.required("sections"), device.path_of("sections"));
        // Pairs each key with the member it fills and writes through the pointer, so an offset
        // that is not given keeps its default.
        for (auto [key, field] :
             {std::pair{"global_offset", &out.global_offset},
              std::pair{"tx_offset", &out.tx_offset}, std::pair{"rx_offset", &out.rx_offset}}) {
            if (sections.has(key)) {
                *field = uint32_t(sections.integer(key, 0, kMaxU32));
            }
        }
        sections.check_no_unknown_keys();
    }
    out.entry_size = uint32_t(device.integer_or("entry_size", out.entry_size, 0, kMaxU32));
    out.transmitters = read_entries(device, "transmitters");
    out.receivers = read_entries(device, "receivers");
    read_clock(device, out);
    out.device_flags = read_flags(device);
    if (device.has("eap")) {
        // Read whether or not the "eap" flag is set; validate() reports the mismatch.
        out.eap = SimEapDescription::from_json(device.required("eap"), device.path_of("eap"));
    }
    out.bus_speed = uint32_t(device.integer_or("bus_speed", out.bus_speed, 0, 3));
    out.input_latency_frames = uint32_t(device.integer_or("input_latency_frames", 0, 0, kMaxU32));
    out.output_latency_frames = uint32_t(device.integer_or("output_latency_frames", 0, 0, kMaxU32));
    out.sort_order = uint32_t(device.integer_or("sort_order", 0, 0, kMaxU32));
    out.controller = uint32_t(device.integer_or("controller", 0, 0, kMaxU32));
    out.nickname = device.string_or("nickname", "");
    // Assigned only when the key is there, since a device without a kept owner returns to "no
    // owner" on a bus reset.
    if (device.has("keep_owner")) {
        out.keep_owner = device.integer("keep_owner", 0, std::numeric_limits<uint64_t>::max());
    }
    out.lock_delay = read_lock_delay(device, out.lock_delay);
    if (device.has("flash")) {
        out.flash = SimFlashDescription::from_json(device.required("flash"), device.path_of("flash"));
    }
    if (device.has("faults")) {
        out.faults =
            SimDeviceFaults::from_json(device.required("faults"), device.path_of("faults"));
    }
    // Has to follow the last read of a key, and runs before validate() so that a misspelled key is
    // reported as such and not through the effects of its absence.
    device.check_no_unknown_keys();
    // validate() knows no path, so its messages get one here: "bus_speed: ..." becomes
    // "devices[0].bus_speed: ...". The reads above stay outside the try block because their
    // readers were given the path already.
    try {
        out.validate();
    } catch (const SimDescriptionError& error) {
        throw SimDescriptionError(path + "." + error.what());
    }
    return out;
}

std::vector<SimDeviceDescription>
SimDeviceDescription::list_from_json(const nlohmann::json& config) {
    // The key must be known to exist before the lookup below, as operator[] on a const JSON object
    // does not handle a missing key.
    if (!config.is_object() || !config.contains("devices")) {
        throw SimDescriptionError("configuration: must be an object with a \"devices\" list");
    }
    const nlohmann::json& list = config["devices"];
    if (!list.is_array()) {
        throw SimDescriptionError("devices: must be a list of device descriptions");
    }
    std::vector<SimDeviceDescription> out;
    for (size_t i = 0; i < list.size(); ++i) {
        // One faulty description throws and discards the whole list, with its index in the
        // message. An empty list gives an empty result.
        out.push_back(from_json(list[i], "devices[" + std::to_string(i) + "]"));
    }
    return out;
}

} // namespace olbin::sim
