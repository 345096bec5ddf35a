/*
 * Answers a host's asynchronous requests as one simulated device. Reads and writes are checked for
 * shape, then offered to the fault injector, then routed by offset to the flash loader, the EAP
 * area or the register map. The map holds what the host sees, while the clock and the EAP area
 * hold the state behind parts of it, so changes there are copied into the map before a
 * notification is posted. Notifications go to the owner registered through compare_swap64(), and a
 * single observer hears of anything that may affect the streams.
 */
#include "sim/device/SimDevice.h"

#include "shared/vorl_enums.h"
#include "sim/device/SimQuadletCodec.h"
#include "sim/device/SimRegisterLayout.h"

#include <algorithm>

namespace olbin::sim {

namespace {

using namespace layout;

// Lets the constructor check the description on its way into description_, inside the initialiser
// list.
SimDeviceDescription validated(SimDeviceDescription description) {
    description.validate();
    return description;
}

bool is_writable(SimQuadletKind kind) {
    switch (kind) {
    case SimQuadletKind::nickname:
    case SimQuadletKind::clock_setting:
    case SimQuadletKind::stream_enable:
    case SimQuadletKind::tx_channel_number:
    case SimQuadletKind::tx_speed:
    case SimQuadletKind::rx_channel_number:
    case SimQuadletKind::rx_first_sequence:
        return true;
    // The owner register is mapped but refuses plain writes: the host changes it through
    // compare_swap64(), so that two hosts cannot overwrite each other's claim unnoticed.
    case SimQuadletKind::unmapped:
    case SimQuadletKind::read_only:
    case SimQuadletKind::owner:
        return false;
    }
    return false;
}

// What the device runs when its boot image carries no record of its own.
pelm::vorl::FL_GET_APP_INFO_RETURN description_record(const SimDeviceDescription& description) {
    pelm::vorl::FL_GET_APP_INFO_RETURN record{};
    record.sdk_version = description.flash.sdk_version;
    record.app_version = description.firmware_version;
    record.vendor_id = description.vendor_id();
    record.product_id = description.product_id();
    const std::string vendor = "Olbin Engineering Ltd.";
    const std::string model = "VORL product " + std::to_string(description.product_id());
    // string::copy() adds no terminator. The record starts zeroed and the last byte is left out,
    // so a text that is too long is cut and still ends in a zero.
    vendor.copy(record.text1, sizeof(record.text1) - 1);
    model.copy(record.text2, sizeof(record.text2) - 1);
    return record;
}

} // namespace

SimDevice::SimDevice(SimDeviceDescription description, SimDeviceHost& host)
    : description_(validated(std::move(description))), host_(host),
      map_(description_, SimRateMode::low), eap_(make_eap_area()),
      faults_(description_.faults, map_, eap_.get()),
      clock_(description_, host_, [this] { lock_changed(); }),
      loader_(description_.flash, description_record(description_), description_.faults.loader,
              host_, loader_hooks()) {
    // The image may carry another firmware version than the description, and the map is built from
    // the description, so it is built again with the version that runs.
    if (loader_.running_from_image()) {
        description_.firmware_version = loader_.running().app_version;
        map_ = SimRegisterMap(description_, SimRateMode::low);
    }
    // The map starts in low mode; this moves it to the mode of the clock's actual rate.
    set_rate_mode(rate_mode_of(clock_.rate_index()));
    refresh_clock_registers();
}

// Null for a device without EAP, which the request paths test before they use the area. The
// callback runs when a command has replaced the stream configuration.
std::unique_ptr<SimEapArea> SimDevice::make_eap_area() {
    if (!description_.has_eap()) {
        return nullptr;
    }
    auto area = std::make_unique<SimEapArea>(description_.eap_area(), description_, host_,
                                             SimRateMode::low, [this] { eap_streams_replaced(); });
    area->set_command_fault(description_.faults.eap_command);
    return area;
}

// Lays out the stream entries for `mode` and returns the map's change bits, which callers post as
// a notification when they are not zero. With an EAP area the entries are rebuilt here; without
// one the map picks the counts itself.
uint32_t SimDevice::set_rate_mode(SimRateMode mode) {
    if (eap_ == nullptr) {
        return map_.set_rate_mode(mode);
    }
    // The entries follow the mode's current EAP configuration once a command replaced it, the
    // description until then.
    eap_->set_rate_mode(mode);
    std::vector<SimStreamEntry> tx;
    std::vector<SimStreamEntry> rx;
    if (eap_->streams_replaced(mode)) {
        const SimEapStreams streams = eap_->streams(mode);
        for (const auto& [from, to] : {std::pair{&streams.tx, &tx}, std::pair{&streams.rx, &rx}}) {
            for (const SimEapStreamEntry& entry : *from) {
                to->push_back({{entry.audio, entry.audio, entry.audio}, entry.midi, entry.names});
            }
        }
    } else {
        for (const auto& [from, to] : {std::pair{&description_.transmitters, &tx},
                                       std::pair{&description_.receivers, &rx}}) {
            for (const SimStreamEntry& entry : *from) {
                // The count is resolved here and repeated for all three modes, so the map cannot
                // apply the mode a second time. An entry with 8 channels in the current mode goes
                // in as {8, 8, 8}.
                const uint32_t audio = entry.audio.in(mode);
                to->push_back({{audio, audio, audio}, entry.midi, entry.names});
            }
        }
    }
    return map_.set_stream_layout(tx, rx);
}

void SimDevice::eap_streams_replaced() {
    // The rate mode stays the same; the call only lays the entries out again from the new
    // configuration.
    const uint32_t changed = set_rate_mode(eap_->rate_mode());
    if (changed != 0) {
        post_notification(changed);
    }
    streams_changed();
}

// Shape is judged before place: 6 bytes below the device space is a type_error, 8 bytes there an
// address_error. Passing it also guarantees that subtracting kDeviceSpaceBase does not wrap.
SimResponse SimDevice::check_shape(uint64_t address, uint32_t length) const {
    if (length == 0 || length % 4 != 0 || address % 4 != 0 || length > kMaxBlockBytes) {
        return SimResponse::type_error;
    }
    if (address < kDeviceSpaceBase) {
        return SimResponse::address_error;
    }
    return SimResponse::complete;
}

SimReadResult SimDevice::read(uint64_t address, uint32_t length) {
    count_eap_request(address);
    const SimResponse shape = check_shape(address, length);
    if (shape != SimResponse::complete) {
        return {shape, {}};
    }
    const uint64_t offset = address - kDeviceSpaceBase;
    uint32_t returned = length;
    // Faults are consulted before the address is resolved, so one can answer for a register that
    // is not mapped.
    if (const auto fault = faults_.hit(kSimAccessRead, offset, length)) {
        switch (fault->action) {
        case SimFaultAction::error_response:
            return {fault->response, {}};
        case SimFaultAction::no_answer:
            return {SimResponse::none, {}};
        case SimFaultAction::short_block:
            // A fault can only shorten the answer. The full length is still checked and read
            // below, then cut to this size.
            returned = std::min(returned, fault->returned_bytes);
            break;
        }
    }
    if (SimFlashLoader::touches(offset, length)) {
        // A block that straddles the edge of the loader's window touches it without being inside,
        // and is refused whole.
        if (!SimFlashLoader::inside(offset, length)) {
            return {SimResponse::address_error, {}};
        }
        SimReadResult result = loader_.read(offset, length);
        result.data.resize(returned);
        return result;
    }
    if (offset >= SimEapArea::kAreaOffset) {
        // The area takes 32-bit offsets, so larger ones are refused before the cast could wrap
        // them onto a valid register.
        if (eap_ == nullptr || offset - SimEapArea::kAreaOffset > UINT32_MAX) {
            return {SimResponse::address_error, {}};
        }
        SimReadResult result = eap_->read(uint32_t(offset - SimEapArea::kAreaOffset), length);
        if (result.response == SimResponse::complete) {
            result.data.resize(returned);
        }
        return result;
    }
    const uint64_t first = offset / 4;
    // The whole range is checked before any data is gathered, so one unmapped quadlet fails the
    // entire block. The size test comes first because kind() takes a 32-bit index.
    for (uint64_t i = first; i < first + length / 4; ++i) {
        if (i >= map_.size_quadlets() || map_.kind(uint32_t(i)) == SimQuadletKind::unmapped) {
            return {SimResponse::address_error, {}};
        }
    }
    std::vector<uint8_t> data(length);
    for (uint32_t i = 0; i < length / 4; ++i) {
        store_be32(&data[i * 4], map_.quadlet(uint32_t(first) + i));
    }
    data.resize(returned);
    return {SimResponse::complete, std::move(data)};
}

SimResponse SimDevice::write(uint64_t address, std::span<const uint8_t> bytes) {
    count_eap_request(address);
    // A plain cast would wrap a huge size to a small one. Capped at UINT32_MAX, which is not a
    // multiple of 4, it ends as a type_error.
    const SimResponse shape =
        check_shape(address, uint32_t(std::min<size_t>(bytes.size(), UINT32_MAX)));
    if (shape != SimResponse::complete) {
        return shape;
    }
    const uint64_t offset = address - kDeviceSpaceBase;
    // Only the two actions below affect a write; with short_block it goes on as usual.
    if (const auto fault = faults_.hit(kSimAccessWrite, offset, uint32_t(bytes.size()))) {
        if (fault->action == SimFaultAction::error_response) {
            return fault->response;
        }
        if (fault->action == SimFaultAction::no_answer) {
            return SimResponse::none;
        }
    }
    if (SimFlashLoader::touches(offset, uint32_t(bytes.size()))) {
        return SimFlashLoader::inside(offset, uint32_t(bytes.size())) ? loader_.write(offset, bytes)
                                                                      : SimResponse::address_error;
    }
    if (offset >= SimEapArea::kAreaOffset) {
        if (eap_ == nullptr || offset - SimEapArea::kAreaOffset > UINT32_MAX) {
            return SimResponse::address_error;
        }
        return eap_->write(uint32_t(offset - SimEapArea::kAreaOffset), bytes);
    }
    // The end may equal the size: with 100 quadlets, 8 bytes at quadlet 98 fit, and at quadlet 99
    // they do not.
    if (offset / 4 + bytes.size() / 4 > map_.size_quadlets()) {
        return SimResponse::address_error;
    }
    const uint32_t first = uint32_t(offset / 4);
    // Every quadlet is checked before the first is stored, so a refused block leaves no partial
    // change.
    const SimResponse writable = check_writable(first, bytes);
    if (writable != SimResponse::complete) {
        return writable;
    }
    apply_write(first, bytes);
    return SimResponse::complete;
}

SimResponse SimDevice::check_writable(uint32_t first, std::span<const uint8_t> bytes) const {
    for (uint32_t i = 0; i < bytes.size() / 4; ++i) {
        const SimQuadletKind kind = map_.kind(first + i);
        if (kind == SimQuadletKind::unmapped) {
            return SimResponse::address_error;
        }
        if (!is_writable(kind)) {
            return SimResponse::type_error;
        }
        const uint32_t value = load_be32(&bytes[i * 4]);
        if (kind == SimQuadletKind::stream_enable && value > 1) {
            return SimResponse::data_error;
        }
    }
    return SimResponse::complete;
}

void SimDevice::apply_write(uint32_t first, std::span<const uint8_t> bytes) {
    for (uint32_t i = 0; i < bytes.size() / 4; ++i) {
        const uint32_t value = load_be32(&bytes[i * 4]);
        // Clock settings go through the clock, which may ignore them. Storing the value directly
        // would show the host a setting that is not in effect.
        if (map_.kind(first + i) == SimQuadletKind::clock_setting) {
            write_clock_setting(value);
        } else {
            map_.set_quadlet(first + i, value);
        }
    }
    // Told once per request, after the last quadlet, so the observer does not see a block half
    // applied.
    streams_changed();
}

void SimDevice::write_clock_setting(uint32_t value) {
    // An unsupported setting is taken without complaint and without effect: the host learns
    // of it only because no "clock accepted" follows.
    if (!clock_.supports(value)) {
        return;
    }
    // Posted before apply(), ahead of any lock notification that the clock's callback posts. The
    // registers and the rate mode follow, since both are read from the clock's new state.
    post_notification(pelm::vorl::DEVICE_NOTIFICATION_CLOCK_SELECTED);
    clock_.apply(value);
    refresh_clock_registers();
    // Entries whose channel count depends on the rate mode change with it.
    const uint32_t changed = set_rate_mode(rate_mode_of(clock_.rate_index()));
    if (changed != 0) {
        post_notification(changed);
    }
}

SimLockResult SimDevice::compare_swap64(uint64_t address, uint64_t expected, uint64_t new_value) {
    count_eap_request(address);
    if (address % 4 != 0) {
        return {SimResponse::type_error, 0};
    }
    if (address < kDeviceSpaceBase) {
        return {SimResponse::address_error, 0};
    }
    const uint64_t offset = address - kDeviceSpaceBase;
    if (const auto fault = faults_.hit(kSimAccessLock, offset, 8)) {
        if (fault->action == SimFaultAction::error_response) {
            return {fault->response, 0};
        }
        if (fault->action == SimFaultAction::no_answer) {
            return {SimResponse::none, 0};
        }
    }
    // Section offsets count quadlets while this one counts bytes: a global section at quadlet 10
    // starts at byte 40.
    const uint64_t owner =
        uint64_t(map_.section_offset(SimSection::global)) * 4 + kOwnerAddressOffset;
    // Only the owner register takes a lock. Elsewhere the answer tells a mapped place (type_error)
    // from an unmapped one (address_error).
    if (offset != owner) {
        const bool mapped = offset >= SimEapArea::kAreaOffset
                                ? eap_ != nullptr &&
                                      offset - SimEapArea::kAreaOffset <= UINT32_MAX &&
                                      eap_->mapped(uint32_t(offset - SimEapArea::kAreaOffset))
                                : offset / 4 < map_.size_quadlets() &&
                                      map_.kind(uint32_t(offset / 4)) != SimQuadletKind::unmapped;
        return {mapped ? SimResponse::type_error : SimResponse::address_error, 0};
    }
    const uint64_t old_value = map_.owner_address();
    // A failed comparison still answers complete, and the caller learns the outcome from the old
    // value. If two hosts both expect kNoOwner, the first gets kNoOwner back and owns the device;
    // the second gets the first one's address and changes nothing.
    if (old_value == expected) {
        map_.set_owner_address(new_value);
    }
    return {SimResponse::complete, old_value};
}

void SimDevice::bus_reset(uint32_t generation, uint16_t node_id) {
    generation_ = generation;
    node_id_ = node_id;
    // Ownership does not survive a reset, so a host has to claim the device again, unless the
    // description gives an owner value to put back. The other registers keep their contents.
    map_.set_owner_address(description_.keep_owner.value_or(kNoOwner));
    streams_changed();
}

void SimDevice::host_stream_present(bool present) {
    clock_.set_host_stream_present(present);
    refresh_clock_registers();
}

void SimDevice::notify(uint32_t value) {
    post_notification(value);
}

void SimDevice::set_faults(const SimDeviceFaults& faults) {
    // The injector is built anew from the new set. The EAP area, the clock and the loader hold
    // faults of their own and are updated separately, and the registers are refreshed because the
    // lock fault can change what they show.
    faults_ = SimFaultInjector(faults, map_, eap_.get());
    if (eap_ != nullptr) {
        eap_->set_command_fault(faults.eap_command);
    }
    description_.faults = faults;
    clock_.set_lock_never_reported(faults.lock_never_reported);
    loader_.set_faults(faults.loader);
    refresh_clock_registers();
}

void SimDevice::count_eap_request(uint64_t address) {
    // Called ahead of the shape check and the faults, so refused requests count too.
    if (address >= kDeviceSpaceBase + SimEapArea::kAreaOffset) {
        ++eap_requests_;
    }
}

bool SimDevice::stream_enabled() const {
    return map_.global(kStreamEnableOffset) == 1;
}

uint32_t SimDevice::tx_channel(uint32_t entry) const {
    return map_.quadlet(map_.entry_quadlet(SimSection::tx, entry, kTxChannelNumber));
}

uint32_t SimDevice::rx_channel(uint32_t entry) const {
    return map_.quadlet(map_.entry_quadlet(SimSection::rx, entry, kRxChannelNumber));
}

// The map holds copies of the clock's values, so this has to follow every change to the clock;
// otherwise the host reads stale ones.
void SimDevice::refresh_clock_registers() {
    map_.set_global(kClockSettingOffset, clock_.setting());
    map_.set_global(kLockStatusOffset, clock_.locked() ? kLocked : 0);
    map_.set_global(kInputStatusOffset, clock_.input_status());
    map_.set_global(kMeasuredRateOffset, clock_.measured_rate_hz());
}

// The clock calls this when its lock changes. Registers come first, so a host that reads them on
// the notification finds the new state.
void SimDevice::lock_changed() {
    refresh_clock_registers();
    post_notification(pelm::vorl::DEVICE_NOTIFICATION_LOCK);
    streams_changed();
}

void SimDevice::set_stream_observer(std::function<void()> observer) {
    stream_observer_ = std::move(observer);
}

void SimDevice::streams_changed() {
    if (stream_observer_) {
        stream_observer_();
    }
}

SimFlashLoaderHooks SimDevice::loader_hooks() {
    SimFlashLoaderHooks hooks;
    hooks.on_reset = [this] { reboot(); };
    // Leaving differs from a reset: the registers are cleared, but the power cycle gets no return
    // time and neither loader nor clock is started again.
    hooks.on_leave = [this] {
        power_down();
        host_.power_cycle(std::nullopt, {});
    };
    return hooks;
}

void SimDevice::power_down() {
    // A fresh map drops what the host wrote to the registers, channel numbers and stream enable
    // included, and the observer is then told.
    map_ = SimRegisterMap(description_, SimRateMode::low);
    map_.set_owner_address(description_.keep_owner.value_or(kNoOwner));
    streams_changed();
}

void SimDevice::reboot() {
    // The loader goes first because it settles which firmware runs, and power_down() builds the
    // map from that version. The clock must be powered on before its rate index selects the mode.
    loader_.power_on();
    if (loader_.running_from_image()) {
        description_.firmware_version = loader_.running().app_version;
    }
    clock_.power_on();
    power_down();
    set_rate_mode(rate_mode_of(clock_.rate_index()));
    refresh_clock_registers();
    host_.power_cycle(std::chrono::milliseconds(description_.flash.reboot_ms),
                      [alive = std::weak_ptr<char>(alive_), this] {
                          if (!alive.expired()) {
                              streams_changed();
                          }
                      });
}

void SimDevice::post_notification(uint32_t value) {
    host_.schedule(SimDuration::zero(), [alive = std::weak_ptr<char>(alive_), this, value] {
        if (alive.expired()) {
            return;
        }
        // The owner is looked up when the write goes out: after a bus reset it may be gone.
        const uint64_t owner = map_.owner_address();
        // Without an owner the value is dropped, not kept for a later one.
        if (owner != kNoOwner) {
            host_.send_quadlet_write(owner, value);
        }
    });
}

} // namespace olbin::sim
