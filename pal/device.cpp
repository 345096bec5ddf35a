/*
 * Keeps the driver's report of one device in two caches and turns their differences into hook
 * calls. fetch overwrites m_cache[0] and collects notification bits in m_notification; update
 * compares m_cache[0] with m_cache[1], calls the hooks, then copies the first over the second and
 * clears the bits. fetch accepts only the GUID already in m_cache[0], so a first report has to be
 * there before it. The hooks are empty here and exist to be overridden.
 */
#include "pal/device.h"

#include "pal/bus_impl.h"
#include "shared/selectors.h"

#include <cstring>

namespace pelm::vorl {

std::string nickname_text(const char (&nickname)[kNicknameBytes]) {
    uint32_t first;
    std::memcpy(&first, nickname, sizeof first);
    // The constructor's 0xFF fill contains no NUL, so without this test it would come out as a
    // full field of 0xFF characters.
    if (first == 0xFFFFFFFF)
        return std::string();
    return std::string(nickname, strnlen(nickname, kNicknameBytes));
}

std::string device::nickname_text() const { return pelm::vorl::nickname_text(m_cache[0].info.nickname); }

device::device() : m_bus(this) { std::memset(m_cache, 0xFF, sizeof m_cache); }

device::~device() = default;

void device::fetch(const DEVICE_INFO& info, uint32_t bits) {
    base_guard guard(this);
    if (m_cache[0].info.guid64 != info.guid64)
        PELM_THROW(xptn_internal, "m_cache[0].info.guid64!=info.guid64");
    m_cache[0].info = info;
    if (bits & DEVICE_NOTIFICATION_CLOCK_MASK) {
        // Only the clock request uses the slot index, so it is checked only with clock bits; 4 is
        // the highest that passes.
        if (m_cache[0].info.idx >= kPELM_VORL_DEVICES)
            PELM_THROW(xptn_internal, "m_cache[0].info.idx >= kPELM_VORL_DEVICES");
        uint32_t idx = m_cache[0].info.idx;
        m_bus->ioctl(ioctl::kIoctlDeviceClockGet, &idx, sizeof idx, &m_cache[0].clock,
                     sizeof m_cache[0].clock);
    }
    if (bits & DEVICE_NOTIFICATION_RX)
        fetch_rx();
    if (bits & DEVICE_NOTIFICATION_TX)
        fetch_tx();
    // Reached only when the reads above succeeded. OR-ing keeps the bits of several fetches until
    // one update handles them.
    m_notification |= bits;
}

bool device::update() {
    const cache& now = m_cache[0];
    const cache& was = m_cache[1];
    bool changed = false;
    const auto fire = [&](bool condition, auto hook) {
        if (condition) {
            (this->*hook)();
            changed = true;
        }
    };
    // strncmp stops at the first NUL, so different bytes behind it are no change.
    fire(strncmp(now.info.nickname, was.info.nickname, kNicknameBytes) != 0,
         &device::nickname_changed);
    fire(now.info.state != was.info.state, &device::state_changed);
    fire(now.info.idx != was.info.idx, &device::idx_changed);
    fire(now.clock.measured_rate != was.clock.measured_rate, &device::clock_rate_changed);
    fire(now.clock.lock_status != was.clock.lock_status, &device::clock_status_changed);
    // Only the lower 16 bits count: 0x00010003 against 0x00000003 calls no hook.
    fire((now.clock.input_status & 0xFFFF) != (was.clock.input_status & 0xFFFF),
         &device::clock_ext_status_changed);
    fire(std::memcmp(now.clock.stream_valid, was.clock.stream_valid, 4) != 0,
         &device::clock_stream_valid_changed);
    fire((m_notification & DEVICE_NOTIFICATION_RX) != 0, &device::rx_changed);
    fire((m_notification & DEVICE_NOTIFICATION_TX) != 0, &device::tx_changed);
    if (m_notification & DEVICE_NOTIFICATION_USER_MASK) {
        notification(m_notification & DEVICE_NOTIFICATION_USER_MASK);
        changed = true;
    }
    // Copied after the hooks, so they can still see the old state in m_cache[1]. A hook that
    // throws leaves both the difference and the bits for the next update.
    m_cache[1] = m_cache[0];
    m_notification = 0;
    return changed;
}

void device::mount() {}
void device::unmount() {}

reference<bus_impl> device::bus() { return root_reference(m_bus.get()); }

void device::clock_rate_changed() {}
void device::clock_ext_status_changed() {}
void device::clock_status_changed() {}
void device::clock_stream_valid_changed() {}
void device::nickname_changed() {}
void device::idx_changed() {}
void device::state_changed() {}
void device::rx_changed() {}
void device::tx_changed() {}
void device::notification(uint32_t) {}
void device::progress(uint32_t, uint32_t) {}

} // namespace pelm::vorl
