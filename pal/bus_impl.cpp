/*
 * Connects one driver service, reached through IOKit, to the model and mirrors its configuration.
 * Driver notifications find their bus through a slot table; arrival, removal and configuration
 * changes only leave flags, and interface_ready later does the pending work in one pass. fetch
 * fills m_cache[0], and update compares it with m_cache[1] and calls a hook for what differs. A
 * changed setting clears the ready flag, ready_wait blocks on it, and interface_ready sets it
 * again. attach has to come before open, which needs both the service id and the system's
 * notification port.
 */
#include "pal/bus_impl.h"

#include "pal/qlm_trace.h"
#include "pal/system_impl.h"
#include "shared/selectors.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace pelm::vorl {

using namespace ioctl;

// Leads from the number the driver hands back to a bus. close empties the entry, so a notification
// that arrives late finds no bus rather than a dangling pointer. Entries are read and changed
// under base_lock.
std::array<bus_impl::notification_slot_entry, kNotificationSlots> bus_impl::s_notification_slots;
// Goes up with each registration and wraps to 0 after 65535. It tells the present user of a slot
// from an earlier one.
uint16_t bus_impl::s_serial = 0;

namespace {

// Trace classes of the control panel.
constexpr uint32_t kTraceCall = 0x10100;
constexpr uint32_t kTraceDetail = 0x10200;
constexpr uint32_t kTraceFailure = 0x10040;
constexpr uint32_t kTraceUnexpected = 0x10080;

// Trace messages of one notification callback: its call, a model exception and another one.
struct callback_trace {
    uint32_t call;
    uint32_t model_class;
    uint32_t model_id;
    uint32_t other_id;
};
constexpr callback_trace kArrivalTrace{0x7DE048, kTraceFailure, 0x7DE054, 0x7DE059};
constexpr callback_trace kBusResetTrace{0x7DE077, kTraceFailure, 0x7DE081, 0x7DE086};
constexpr callback_trace kConfigTrace{0x7DE0E0, kTraceFailure, 0, 0};
constexpr callback_trace kInterfaceReadyTrace{0x7DE0A4, kTraceFailure, 0x7DE0BD, 0x7DE0C2};
constexpr callback_trace kDeviceTrace{0x7DE10D, kTraceUnexpected, 0x7DE118, 0x7DE11D};

// The text of a driver field: up to its first NUL, never past the field.
template <size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

} // namespace

// Both copies start as all ones, so the first update reports each configuration field that the
// driver answers with anything else. The sync names then hold no NUL, which the length limit in
// field_text allows for.
bus_impl::cache::cache() : status(0), blocked{} {
    std::memset(&config, 0xFF, sizeof config);
    std::memset(&op_mode, 0xFF, sizeof op_mode);
}

bus_impl::bus_impl() : m_system(this) {
    pthread_mutex_init(&m_ready_mutex, nullptr);
    pthread_cond_init(&m_ready_cond, nullptr);
}

// close comes first: it needs the connection and frees the notification slot, so no callback can
// reach the bus while the rest is taken down. The service reference from attach is given back
// after it.
bus_impl::~bus_impl() {
    base_guard root(&s_root_base);
    base_guard guard(this);
    close();
    if (m_id != IO_OBJECT_NULL)
        IOObjectRelease(m_id);
    m_id = IO_OBJECT_NULL;
    pthread_cond_destroy(&m_ready_cond);
    pthread_mutex_destroy(&m_ready_mutex);
}

void bus_impl::attach(system_impl* system, io_service_t id) {
    trace_std(kTraceCall, 0x7DE1DA, trace_address(this));
    m_system = system;
    if (m_id != IO_OBJECT_NULL)
        IOObjectRelease(m_id);
    // The bus keeps its own reference to the service until it is destroyed.
    IOObjectRetain(id);
    m_id = id;
}

// Starts with close, so it also serves to re-open a bus after an arrival or removal. Failing to
// connect, set the port or agree on the version throws; the connection may then still be held in
// m_hBus, and the next close gives it back. Without a free slot, or when the driver refuses the
// callbacks, it returns normally with a connection that delivers no notifications.
void bus_impl::open() {
    base_guard root(&s_root_base);
    base_guard guard(this);
    trace_std(kTraceCall, 0x7DE160, trace_address(this));
    close();
    m_settled = false;

    if (IOServiceOpen(m_id, mach_task_self(), 0, &m_hBus) != kIOReturnSuccess) {
        m_hBus = IO_OBJECT_NULL;
        PELM_THROW(xptn_driver, "::IOServiceOpen(m_id, mach_task_self(), 0, &m_hBus)");
    }
    // A bus that has no system yet gets the null port here and ends in the throw below.
    const mach_port_t port =
        m_system ? IONotificationPortGetMachPort(m_system->notification_port()) : MACH_PORT_NULL;
    if (port == MACH_PORT_NULL || IOConnectSetNotificationPort(m_hBus, 0, port, 0) != kIOReturnSuccess)
        PELM_THROW(xptn_resource, "::IOConnectSetNotificationPort(m_hBus, 0, port, 0)");

    // Reset before the question, so that a failing call does not leave the number of an earlier
    // connection behind.
    m_version = 0;
    uint64_t scalerValues[2] = {};
    uint32_t count = 2;
    const kern_return_t answered =
        IOConnectCallScalarMethod(m_hBus, kIoctlVersionGet, nullptr, 0, scalerValues, &count);
    if (answered == kIOReturnBadArgument)
        PELM_THROW(xptn_driver_version, "err == kIOReturnBadArgument");
    if (answered != kIOReturnSuccess)
        PELM_THROW(xptn_driver, "err");
    m_version = uint32_t(scalerValues[0]);
    // The second value must match exactly; a newer driver is refused just like an older one.
    // m_version is already set, so version() still answers after this throw.
    if (scalerValues[1] != uint64_t(kIoctlAPIVersion)) {
        trace_std(kTraceFailure, 0x7DE177, trace_address(this), kIoctlAPIVersion, scalerValues[1]);
        PELM_THROW(xptn_driver_version, "(scalerValues[1] != (uint64)kIoctlAPIVersion)");
    }

    uint16_t slot = 0;
    while (slot < kNotificationSlots && s_notification_slots[slot].bus)
        ++slot;
    if (slot == kNotificationSlots)
        return;
    m_slot = slot;
    s_notification_slots[slot] = {this, s_serial};
    // Slot in the low 16 bits, serial in the next 16: slot 3 with serial 5 gives 0x50003. resolve
    // takes the number apart in the same way, so both must change together.
    const uint64_t refcon = uint64_t(slot) | (uint64_t(s_serial) << 16);
    ++s_serial;

    // The position in handlers is the notification's number in the driver interface, so the order
    // matters. Arrival and removal share one handler because both call for a new connection and a
    // new look at the devices.
    BUS_NOTIFICATION_CALLBACKS callbacks{};
    const IOAsyncCallback handlers[kBusNotificationCount] = {
        bus_callback_notification_arrival_removal, bus_callback_notification_arrival_removal,
        bus_callback_notification_bus_reset,       bus_callback_notification_config,
        bus_callback_notification_interface_ready, bus_callback_notification_device,
    };
    for (uint32_t i = 0; i < kBusNotificationCount; ++i)
        callbacks.callback[i] = reinterpret_cast<uintptr_t>(handlers[i]);
    callbacks.refcon = refcon;
    callbacks.pointer_bits = kPointerBits64;
    if (IOConnectCallStructMethod(m_hBus, kIoctlBusNotificationsSet, &callbacks, sizeof callbacks,
                                  nullptr, nullptr) != kIOReturnSuccess) {
        trace_std(kTraceFailure, 0x7DE1A7, trace_address(this));
        s_notification_slots[slot] = {};
        m_slot = kNotificationSlots;
    }
}

// May be called repeatedly: without a connection it returns at once. That lets open and the
// destructor call it unconditionally.
void bus_impl::close() {
    base_guard root(&s_root_base);
    base_guard guard(this);
    if (m_hBus == IO_OBJECT_NULL)
        return;
    trace_std(kTraceCall, 0x7DE1BD, trace_address(this));
    // The results below are not looked at: the driver may be gone, and there is nothing left
    // to undo on this side when it is.
    if (m_slot < kNotificationSlots) {
        // Emptied before the driver is told, so that callbacks already queued on the port no
        // longer resolve to this bus.
        s_notification_slots[m_slot] = {};
        m_slot = kNotificationSlots;
        const BUS_NOTIFICATION_CALLBACKS none{};
        IOConnectCallStructMethod(m_hBus, kIoctlBusNotificationsSet, &none, sizeof none, nullptr,
                                  nullptr);
    }
    IOConnectSetNotificationPort(m_hBus, 0, MACH_PORT_NULL, 0);
    IOServiceClose(m_hBus);
    m_hBus = IO_OBJECT_NULL;
}

uint32_t bus_impl::version() const { return m_version; }

// Limits the driver's count to the size of the table, since the loops over config.devices rely on
// it as their bound. Before the first fetch the count is all ones, and this returns kDeviceSlots.
uint32_t bus_impl::listed_device_count() const {
    const uint32_t count = m_cache[0].config.device_count;
    return count < kDeviceSlots ? count : kDeviceSlots;
}

bool bus_impl::device_listed(uint64_t guid) const {
    const uint32_t count = listed_device_count();
    for (uint32_t i = 0; i < count; ++i)
        if (m_cache[0].config.devices[i].guid64 == guid)
            return true;
    return false;
}

// Returns once the flag is set and throws xptn_device_timeout when m_ready_timeout milliseconds
// pass first. The caller must not hold base_lock: interface_ready runs under it, so the flag could
// not be set and the wait would run out.
void bus_impl::ready_wait() {
    mutex hold(&m_ready_mutex);
    if (m_ready)
        return;
    // One deadline for the whole wait, however often the condition wakes.
    timespec deadline;
    // pthread_cond_timedwait measures against the realtime clock by default, so the deadline is
    // taken from the same one.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += m_ready_timeout / 1000;
    deadline.tv_nsec += long(m_ready_timeout % 1000) * 1000000L;
    // Nanoseconds must stay below one second or the wait is rejected. With 1500 ms added to a
    // clock at 0.7 s, tv_nsec reaches 1200000000, which becomes one more second and 200000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // A wake-up alone proves nothing, so the flag is tested again. If it was set just as the time
    // ran out, neither throw applies and the loop ends normally.
    while (!m_ready) {
        const int waited = pthread_cond_timedwait(&m_ready_cond, &m_ready_mutex, &deadline);
        if (waited == ETIMEDOUT && !m_ready)
            PELM_THROW(xptn_device_timeout, "err == ETIMEDOUT");
        if (waited != 0 && waited != ETIMEDOUT)
            PELM_THROW(xptn_resource, "::pthread_cond_timedwait(&m_ready_cond,&m_ready_mutex,&time)");
    }
}

void bus_impl::ready_set() {
    mutex hold(&m_ready_mutex);
    if (m_ready)
        return;
    // Changed with the mutex held, so a waiter cannot test the flag, miss the broadcast and then
    // sleep until its deadline.
    m_ready = true;
    if (pthread_cond_broadcast(&m_ready_cond) != 0)
        PELM_THROW(xptn_resource, "::pthread_cond_broadcast(&m_ready_cond)");
}

void bus_impl::ready_clear() {
    mutex hold(&m_ready_mutex);
    m_ready = false;
}

bool bus_impl::ready() const {
    mutex hold(const_cast<pthread_mutex_t*>(&m_ready_mutex));
    return m_ready;
}

const io_service_t& bus_impl::id() const { return m_id; }
// These accessors answer from the last fetched state. The indices into blocked must keep the order
// of blocked_hooks in update, or a change would call the wrong hook.
uint32_t bus_impl::status() const { return m_cache[0].status; }
bool bus_impl::clock_blocked() const { return m_cache[0].blocked[0]; }
bool bus_impl::sync_blocked() const { return m_cache[0].blocked[1]; }
bool bus_impl::master_blocked() const { return m_cache[0].blocked[2]; }
bool bus_impl::op_mode_blocked() const { return m_cache[0].blocked[3]; }
bool bus_impl::other_blocked() const { return m_cache[0].blocked[4]; }
bool bus_impl::nickname_blocked() const { return m_cache[0].blocked[5]; }
const uint32_t& bus_impl::clock() const { return m_cache[0].config.clock; }
uint32_t bus_impl::clock_caps() const { return m_cache[0].config.clock_caps; }
uint32_t bus_impl::sync() const { return m_cache[0].config.sync; }
uint32_t bus_impl::sync_caps() const { return m_cache[0].config.sync_caps; }
uint32_t bus_impl::op_mode() const { return m_cache[0].op_mode; }
uint64_t bus_impl::master() const { return m_cache[0].config.master_guid64; }

std::string bus_impl::sync_name(uint32_t index) const {
    if (index >= kSyncCount)
        return std::string();
    return field_text(m_cache[0].config.sync_names[index]);
}

// The index is the driver's clock value: 1 gives "44.1kHz" and 9 the last entry. From 10 up,
// including the all ones held before the first fetch, the answer is "Invalid (None)".
std::string bus_impl::clock_name(uint32_t clock) {
    static const char* const names[] = {
        "32kHz",  "44.1kHz", "48kHz",           "88.2kHz",
        "96kHz",  "176.4kHz", "192kHz",         "Any Lo(32-48kHz)",
        "Any Mid(88.1-96kHz)", "Any Hi(176-192kHz)",
    };
    return clock < std::size(names) ? names[clock] : "Invalid (None)";
}

namespace {

// A setter's request: the ready flag is cleared by ioctl; when the request fails the driver
// will send no interface-ready for it, so the flag is set again.
template <class Value>
void send_setting(bus_impl& bus, uint32_t selector, Value value) {
    try {
        bus.ioctl(selector, &value, sizeof value, nullptr, 0);
    } catch (const pelm::exception::base&) {
        bus.ready_set();
        throw;
    }
}

} // namespace

// The four setters work alike. A value equal to the cached one sends nothing and leaves the ready
// flag alone, as no interface-ready would follow to set it again. Otherwise the request goes out,
// but the cache is not touched: the getter shows the old value until a later fetch.
void bus_impl::clock(uint32_t clock) {
    if (clock == m_cache[0].config.clock)
        return;
    send_setting(*this, kIoctlClockSet, clock);
}

void bus_impl::sync(uint32_t sync) {
    if (sync == m_cache[0].config.sync)
        return;
    send_setting(*this, kIoctlSyncSet, sync);
}

void bus_impl::op_mode(uint32_t op_mode) {
    if (op_mode == m_cache[0].op_mode)
        return;
    send_setting(*this, kIoctlOpModeSet, op_mode);
}

void bus_impl::master(uint64_t guid) {
    if (guid == m_cache[0].config.master_guid64)
        return;
    send_setting(*this, kIoctlMasterSet, guid);
}

void bus_impl::add_reported_latency(uint32_t input_frames, uint32_t output_frames) {
    REPORTED_LATENCY latency{input_frames, output_frames};
    ioctl(kIoctlReportedLatencyAdd, &latency, sizeof latency, nullptr, 0);
}

void bus_impl::ioctl(uint32_t selector, const void* in, uint32_t in_size, void* out,
                     uint32_t out_size) {
    trace_std(kTraceDetail, 0x7DE1EA, trace_address(this), selector, in_size, out_size);
    // Cleared before the request goes out. Done afterwards, it could wipe out a ready_set that the
    // request itself had already brought about, and a waiter would time out.
    if (selector == kIoctlClockSet || selector == kIoctlSyncSet || selector == kIoctlMasterSet ||
        selector == kIoctlOpModeSet)
        ready_clear();
    size_t answered = out_size;
    const kern_return_t result = IOConnectCallStructMethod(m_hBus, selector, in, in_size, out,
                                                           out ? &answered : nullptr);
    // A bad argument becomes xptn_internal_interface and the other failures xptn_driver. The
    // distinction matters to the arrival handler, which catches only xptn_driver.
    if (result == kIOReturnSuccess)
        return;
    if (result == kIOReturnNotOpen)
        PELM_THROW(xptn_driver, "err == kIOReturnNotOpen");
    if (result == kIOReturnBadArgument) {
        trace_std(kTraceFailure, 0x7DE20C, trace_address(this), selector);
        PELM_THROW(xptn_internal_interface, "err == kIOReturnBadArgument");
    }
    trace_std(kTraceFailure, 0x7DE210, trace_address(this), selector, uint32_t(result));
    PELM_THROW(xptn_driver, "err");
}

NOTIFICATION_QUADLETS bus_impl::notifications() {
    NOTIFICATION_QUADLETS quadlets{};
    ioctl(kIoctlNotificationQuadletsGet, nullptr, 0, &quadlets, sizeof quadlets);
    return quadlets;
}

void bus_impl::error_counts(BUS_ERROR& counts) {
    ioctl(kIoctlBusErrorGet, nullptr, 0, &counts, sizeof counts);
}

void bus_impl::clear_error_counts() { ioctl(kIoctlBusErrorClear, nullptr, 0, nullptr, 0); }

// Writes only m_cache[0], leaving m_cache[1] as the state last reported, for update to compare.
// The status and the blocked flags are not read here. If either request throws, interface_ready
// has not yet cleared m_config_changed, so the next pass fetches again.
void bus_impl::fetch() {
    base_guard guard(this);
    trace_std(kTraceCall, 0x7D805A, trace_address(this));
    ioctl(kIoctlBusConfigGet, nullptr, 0, &m_cache[0].config, sizeof m_cache[0].config);
    ioctl(kIoctlOpModeGet, nullptr, 0, &m_cache[0].op_mode, sizeof m_cache[0].op_mode);
}

// Calls a hook for each difference and returns whether there was one. The caller must hold
// base_lock, which interface_ready does through run_callback.
bool bus_impl::update() {
    trace_std(kTraceCall, 0x7D80AB, trace_address(this));
    const cache& now = m_cache[0];
    const cache& was = m_cache[1];
    bool changed = false;
    const auto check = [&](bool differs, void (bus_impl::*hook)()) {
        if (differs) {
            (this->*hook)();
            changed = true;
        }
    };
    check(now.config.sync != was.config.sync, &bus_impl::sync_changed);
    for (uint32_t i = 0; i < kSyncCount; ++i) {
        // Compared as text, so bytes after the NUL do not count as a change. The first differing
        // name ends the loop, as one call covers the whole set.
        if (field_text(now.config.sync_names[i]) != field_text(was.config.sync_names[i])) {
            sync_names_changed();
            changed = true;
            break;
        }
    }
    check(now.config.sync_caps != was.config.sync_caps, &bus_impl::sync_caps_changed);
    check(now.config.clock != was.config.clock, &bus_impl::clock_changed);
    check(now.config.clock_caps != was.config.clock_caps, &bus_impl::clock_caps_changed);
    check(now.config.master_guid64 != was.config.master_guid64, &bus_impl::master_changed);
    check(now.op_mode != was.op_mode, &bus_impl::op_mode_changed);
    check(now.status != was.status, &bus_impl::status_changed);
    void (bus_impl::*const blocked_hooks[6])() = {
        &bus_impl::clock_blocked_changed,   &bus_impl::sync_blocked_changed,
        &bus_impl::master_blocked_changed,  &bus_impl::op_mode_blocked_changed,
        &bus_impl::other_blocked_changed,   &bus_impl::nickname_blocked_changed,
    };
    for (int i = 0; i < 6; ++i)
        check(now.blocked[i] != was.blocked[i], blocked_hooks[i]);
    // Copied only after the hooks have run, so they can still see the old state. If a hook throws,
    // the copy is skipped and the same differences are reported next time.
    m_cache[1] = m_cache[0];
    return changed;
}

// Adds the listed devices the bus does not have yet and returns whether one was added. bus<T>
// first removes those no longer listed and then calls this.
bool bus_impl::fetch_devices() {
    base_guard guard(this);
    bool added = false;
    bool failed = false;
    const uint32_t count = listed_device_count();
    for (uint32_t i = 0; i < count; ++i) {
        // One device that cannot be opened or read must not keep the others off the bus: it is
        // reported and tried again at the next refresh.
        try {
            // add_device must stay on the left: with the operands swapped, the first success would
            // short-circuit the rest and later devices would not be added.
            added = add_device(m_cache[0].config.devices[i]) || added;
        } catch (const pelm::exception::base& e) {
            trace_std(kTraceFailure, 0x7DE0BD, trace_address(this));
            error(e);
            failed = true;
        }
    }
    // Kept pending, so the next interface-ready notification tries the device again.
    m_device_retry = failed;
    // Set here as well as through m_device_retry, because interface_ready works out the flag anew
    // only if it gets to its end.
    if (failed)
        m_devices_changed = true;
    return added;
}

// Defaults for a bus without a device list; bus<T> replaces this one and update_devices. True
// means that no device failed to be read.
bool bus_impl::refresh_devices(uint32_t) { return true; }
void bus_impl::update_devices() {}
void bus_impl::devices_changed() {}
void bus_impl::error(const pelm::exception::base&) {}
void bus_impl::ready_timeout(uint32_t ms) { m_ready_timeout = ms; }

const std::vector<bus_impl::channel>& bus_impl::channels(uint32_t direction) const {
    return m_cache[0].channels[direction ? 1 : 0];
}

// With these empty bodies a change has no effect beyond making update return true.
void bus_impl::status_changed() {}
void bus_impl::clock_blocked_changed() {}
void bus_impl::sync_blocked_changed() {}
void bus_impl::master_blocked_changed() {}
void bus_impl::op_mode_blocked_changed() {}
void bus_impl::other_blocked_changed() {}
void bus_impl::nickname_blocked_changed() {}
void bus_impl::clock_changed() {}
void bus_impl::clock_caps_changed() {}
void bus_impl::sync_changed() {}
void bus_impl::sync_names_changed() {}
void bus_impl::sync_caps_changed() {}
void bus_impl::master_changed() {}
void bus_impl::op_mode_changed() {}

// Turns the driver's number back into a bus, or null when the registration is over. 0x50003 gives
// slot 3 and serial 5. The range test has to come before the table is indexed.
bus_impl* bus_impl::resolve(void* refcon) {
    const uint64_t value = reinterpret_cast<uintptr_t>(refcon);
    const uint32_t slot = uint32_t(value & 0xFFFF);
    const uint16_t serial = uint16_t((value >> 16) & 0xFFFF);
    if (slot >= kNotificationSlots)
        return nullptr;
    const notification_slot_entry& entry = s_notification_slots[slot];
    // A bus being deleted is past its last reference; its destructor frees the entry.
    if (!entry.bus || entry.serial != serial || entry.bus->_detaching())
        return nullptr;
    return entry.bus;
}

template <class Body>
void bus_impl::run_callback(void* refcon, const char* name, const void* trace, Body body) {
    const auto& ids = *static_cast<const callback_trace*>(trace);
    // Taken before resolve, so no other thread can close the bus between the lookup and the
    // reference to it. Being declared first, it is released last, and the reference is dropped
    // while the lock is still held.
    base_guard root(&s_root_base);
    bus_impl* bus = resolve(refcon);
    if (!bus)
        return;
    trace_std(kTraceCall, ids.call, trace_address(bus));
    // Held for the callback: a listener may drop the last window reference to this bus.
    reference<bus_impl> hold = root_reference(bus);
    base_guard guard(bus);
    // No exception may leave through the system code that called the callback. Model exceptions go
    // to the bus's error hook as they are; others are first wrapped in xptn_internal with the
    // callback's name added.
    try {
        body(*bus);
    } catch (const pelm::exception::base& e) {
        trace_std(ids.model_class, ids.model_id, trace_address(bus));
        bus->error(e);
    } catch (...) {
        trace_std(kTraceFailure, ids.other_id, trace_address(bus));
        xptn_internal wrapped = PELM_XPTN_WRAPPED(xptn_internal);
        wrapped.m_function += std::string(" in ") + name;
        bus->error(wrapped);
    }
}

void bus_impl::bus_callback_notification_arrival_removal(void* refcon, IOReturn, void**,
                                                         uint32_t) {
    run_callback(refcon, "bus_callback_notification_arrival_removal", &kArrivalTrace, [](bus_impl& bus) {
        try {
            // The new connection registers under a new serial, so notifications still queued for
            // the old one are dropped by resolve.
            bus.open();
        } catch (const xptn_driver&) {
            // The driver is going away (its devices leave as it terminates): its termination
            // notification removes the bus, so a failed re-open is no error to report.
            if (bus.m_system && !bus.m_system->exists(bus.m_id))
                return;
            // The service still exists, so this is a real failure; run_callback passes it to
            // error.
            throw;
        }
        // Set only once the bus is open again. The reading itself waits for interface_ready.
        bus.m_config_changed = true;
        bus.m_devices_changed = true;
    });
}

void bus_impl::bus_callback_notification_bus_reset(void* refcon, IOReturn, void**, uint32_t) {
    // Makes ready_wait block until the next interface_ready. The cached state is kept in the
    // meantime.
    run_callback(refcon, "bus_callback_notification_bus_reset", &kBusResetTrace,
                 [](bus_impl& bus) { bus.ready_clear(); });
}

void bus_impl::bus_callback_notification_config(void* refcon, IOReturn, void**, uint32_t) {
    run_callback(refcon, "bus_callback_notification_config", &kConfigTrace,
                 [](bus_impl& bus) { bus.m_config_changed = true; });
}

void bus_impl::bus_callback_notification_interface_ready(void* refcon, IOReturn, void**,
                                                         uint32_t) {
    run_callback(refcon, "bus_callback_notification_interface_ready", &kInterfaceReadyTrace,
                 [](bus_impl& bus) { bus.interface_ready(); });
}

void bus_impl::bus_callback_notification_device(void* refcon, IOReturn, void**, uint32_t) {
    run_callback(refcon, "bus_callback_notification_device", &kDeviceTrace, [](bus_impl& bus) {
        // Handled at once rather than left for interface_ready: the devices first read what their
        // notification bits name, then update compares and reports.
        bus.dispatch_device_notifications();
        bus.update_devices();
    });
}

// The order matters: fetch brings the device list that the next two steps work from. Known devices
// are refreshed before new ones are added, because add_device already reads a new device in full
// and would otherwise be followed by a second read.
void bus_impl::interface_ready() {
    const bool refresh = m_config_changed || m_devices_changed;
    if (m_config_changed)
        fetch();
    // The listed devices take their entries of the new configuration (nickname, state, slot):
    // the driver sends no device notification for them. After an arrival or removal the
    // connection is a new one, and the notification bits the driver gave the old one (a lock
    // change while it settled) are gone with it, so every part of each device is read again.
    bool refreshed = true;
    if (refresh)
        refreshed = refresh_devices(m_devices_changed ? 0xFFFFFFFF : 0);
    if (m_devices_changed)
        fetch_devices();
    // Waiters are released once the new state is in the cache but before the hooks run, so a
    // throwing hook cannot hold them up. If fetch throws, this is not reached and the flag stays
    // as it was.
    ready_set();
    if (m_config_changed) {
        // The flag is cleared afterwards, so an exception from a hook leaves the work pending.
        update();
        m_config_changed = false;
    }
    // A device that failed to come up or to be read again keeps the refresh pending for the
    // next time.
    if (m_devices_changed) {
        devices_changed();
        update_devices();
        // If one device fails to open, m_device_retry is true and the flag stays set. The next
        // interface-ready then reads the known devices with all bits and tries the missing one
        // again.
        m_devices_changed = m_device_retry || !refreshed;
    } else if (refresh) {
        update_devices();
        // After a change of configuration alone, a device that could not be read turns the next
        // pass into a full one, with 0xFFFFFFFF instead of 0.
        m_devices_changed = !refreshed;
    }
    // False from open until the first pass that gets this far; an exception on the way leaves it
    // unchanged.
    m_settled = true;
}

} // namespace pelm::vorl
