/*
 * Keeps the lock state of a sample clock whose setting packs a rate index and a source index into
 * one word. Each change that affects locking raises epoch_ before it acts, and a lock timer takes
 * effect only if the epoch it captured is still current. After construction, lock changes go
 * through set_locked(), which calls the owner's callback; the constructor and power_on() write
 * locked_ directly and so report nothing. Measured rate and input status are worked out on demand
 * from setting_ and locked_.
 */
#include "sim/device/SimDeviceClock.h"

#include "shared/vorl_enums.h"
#include "sim/device/SimRegisterLayout.h"

#include <array>

namespace olbin::sim {

namespace {

using pelm::vorl::kClockRateCount;
using pelm::vorl::kSyncCount;

// input_status bit of each SYNC source that is a physical input; sources without an input of
// their own (AES Any, word clock, internal) have none.
constexpr std::array<int, kSyncCount> kInputBitOfSource = {0,  1, 2, 3, -1, 4, 5,
                                                           -1, 6, 7, 8, 9,  -1};

// Prefers 48 kHz, else the lowest rate index in the mask; the source is chosen the same way, with
// the internal clock first and the host's stream last.
uint32_t initial_setting(uint32_t rate_mask, uint32_t source_mask) {
    uint32_t rate = pelm::vorl::CLOCK_48000;
    if ((rate_mask & (1u << rate)) == 0) {
        for (uint32_t i = 0; i < kClockRateCount; ++i) {
            if (rate_mask & (1u << i)) {
                rate = i;
                break;
            }
        }
    }
    // A device starts on its own clock when it can; following the host needs the host first.
    uint32_t source = pelm::vorl::SYNC_INTERNAL;
    if ((source_mask & (1u << source)) == 0) {
        for (uint32_t i = 0; i < kSyncCount; ++i) {
            if (i != pelm::vorl::SYNC_ARX_1 && (source_mask & (1u << i))) {
                source = i;
                break;
            }
        }
        // The loop skipped SYNC_ARX_1, so source still being internal here means no other source
        // bit was set.
        if (source == pelm::vorl::SYNC_INTERNAL && (source_mask & (1u << pelm::vorl::SYNC_ARX_1))) {
            source = pelm::vorl::SYNC_ARX_1;
        }
    }
    return rate << layout::kClockSettingRateShift | source;
}

} // namespace

SimDeviceClock::SimDeviceClock(const SimDeviceDescription& description, SimDeviceHost& host,
                               std::function<void()> on_lock_changed)
    : host_(host), on_lock_changed_(std::move(on_lock_changed)), rate_mask_(description.rate_mask),
      source_mask_(description.source_mask), lock_delay_(description.lock_delay),
      lock_never_reported_(description.faults.lock_never_reported) {
    // Must precede can_lock(), which reads the source out of setting_.
    setting_ = initial_setting(rate_mask_, source_mask_);
    // The device was powered up long before anyone looks: a clock that can lock already has.
    locked_ = can_lock();
}

void SimDeviceClock::power_on() {
    ++epoch_;
    // Cleared before can_lock(), so a device whose initial source is the host's stream powers on
    // unlocked.
    host_stream_present_ = false;
    setting_ = initial_setting(rate_mask_, source_mask_);
    locked_ = can_lock();
}

bool SimDeviceClock::supports(uint32_t setting) const {
    const uint32_t rate =
        setting >> layout::kClockSettingRateShift & layout::kClockSettingFieldMask;
    const uint32_t source = setting & layout::kClockSettingFieldMask;
    // Each range test stands before its shift, because shifting a 32-bit value by 32 or more is
    // undefined.
    return (setting >> 16) == 0 && rate < kClockRateCount && (rate_mask_ & (1u << rate)) != 0 &&
           source < kSyncCount && (source_mask_ & (1u << source)) != 0;
}

void SimDeviceClock::apply(uint32_t setting) {
    if (setting == setting_) {
        return;
    }
    setting_ = setting;
    ++epoch_;
    set_locked(false);
    start_locking();
}

void SimDeviceClock::set_host_stream_present(bool present) {
    if (present == host_stream_present_) {
        return;
    }
    host_stream_present_ = present;
    // The flag is stored even for other sources, so a later apply() that selects SYNC_ARX_1 finds
    // it up to date.
    if (source() != pelm::vorl::SYNC_ARX_1) {
        return;
    }
    ++epoch_;
    if (present) {
        start_locking();
    } else {
        set_locked(false);
    }
}

void SimDeviceClock::set_lock_never_reported(bool never) {
    if (never == lock_never_reported_) {
        return;
    }
    lock_never_reported_ = never;
    // Switching the fault on cancels a pending lock through the epoch, as can_lock() is then
    // false; switching it off starts a new attempt.
    ++epoch_;
    start_locking();
}

uint32_t SimDeviceClock::rate_index() const {
    return setting_ >> layout::kClockSettingRateShift & layout::kClockSettingFieldMask;
}

uint32_t SimDeviceClock::source() const {
    return setting_ & layout::kClockSettingFieldMask;
}

uint32_t SimDeviceClock::measured_rate_hz() const {
    return locked_ ? pelm::vorl::kClockRatesHz[rate_index()] : 0;
}

uint32_t SimDeviceClock::input_status() const {
    if (!locked_ || source() >= kSyncCount || kInputBitOfSource[source()] < 0) {
        return 0;
    }
    // Source 5, for example, maps to bit 4 and gives 0x10.
    return 1u << kInputBitOfSource[source()];
}

bool SimDeviceClock::can_lock() const {
    // An empty lock_delay_ means the clock never locks; this test also guards the dereference in
    // start_locking().
    return lock_delay_.has_value() && !lock_never_reported_ &&
           (source() != pelm::vorl::SYNC_ARX_1 || host_stream_present_);
}

void SimDeviceClock::start_locking() {
    if (locked_ || !can_lock()) {
        return;
    }
    host_.schedule(*lock_delay_, [alive = std::weak_ptr<char>(alive_), this, epoch = epoch_] {
        // alive comes first, since the other tests read through this, which dangles once the clock
        // is destroyed.
        if (alive.expired() || epoch != epoch_ || !can_lock()) {
            return;
        }
        set_locked(true);
    });
}

void SimDeviceClock::set_locked(bool locked) {
    if (locked == locked_) {
        return;
    }
    // Stored before the callback, so the callback already reads the new state.
    locked_ = locked;
    on_lock_changed_();
}

} // namespace olbin::sim
