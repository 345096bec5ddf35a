/*
 * Holds one connection to the driver's service and wraps its selectors in typed methods that throw
 * SimCtlError when a call fails. The constructor finds the service, opens it and compares the
 * interface version, so the other methods can rely on an open connection with matching structures.
 * Requests that carry structures go through call(), which also checks the size of the answer.
 * watch and monitor_midi attach a notification port to the calling thread's run loop, register a
 * callback with the driver and then stay in run_until_driver_gone, which ends only by throwing.
 */
#include "sim/simctl/SimCtlDriver.h"

#include "platform/kernel/IOReturn.h"
#include "shared/selectors.h"
#include "shared/vorl_enums.h"

#include <cstdio>
#include <cstring>

namespace olbin::simctl {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

namespace {

// Has to equal the class name the driver's service is matched by; with another name the lookup
// finds nothing.
constexpr const char kDriverClass[] = "OlbinFirewire";
// How often watch checks that the driver is still there while no notification comes.
constexpr double kWatchCheckSeconds = 1.0;

// `what` is a phrase that reads well before "failed", such as "setting the rate".
std::string failure(const char* what, IOReturn result) {
    return std::string(what) + " failed: " + IOReturnName(result);
}

// Each bus notification has its own callback; the refcon leads to the watcher.
struct Watcher {
    // Points at the caller's function without owning it; watch keeps both alive while it runs the
    // loop.
    const std::function<void(uint32_t)>* seen;
};

// The callback's arguments are not used to tell which notification came, so the number is built
// into the function: each value of Notification makes a separate function with its own address.
template <uint32_t Notification>
void on_bus_notification(void* refcon, IOReturn, void**, uint32_t) {
    (*static_cast<Watcher*>(refcon)->seen)(Notification);
}

// Expands to one assignment for each N, so callback[0] gets on_bus_notification<0>, callback[1]
// gets on_bus_notification<1> and so on. The index in the table and the number reported are
// therefore the same.
template <uint32_t... N>
void fill_callbacks(BUS_NOTIFICATION_CALLBACKS& callbacks,
                    std::integer_sequence<uint32_t, N...>) {
    ((callbacks.callback[N] =
          static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&on_bus_notification<N>))),
     ...);
}

// Here the refcon is the address of the std::function itself, with no Watcher between, because
// there is just one MIDI notification and no number to pass on.
void on_midi_notification(void* refcon, IOReturn, void**, uint32_t) {
    (*static_cast<const std::function<void()>*>(refcon))();
}

} // namespace

// A constructor that throws gets no destructor call, so each failure after the lookup releases by
// hand what was acquired up to that point.
SimCtlDriver::SimCtlDriver() {
    io_iterator_t found = IO_OBJECT_NULL;
    const kern_return_t looked =
        IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kDriverClass), &found);
    if (looked == kIOReturnSuccess) {
        // Takes the first matching service. IOIteratorNext returns a null object when there is
        // none, which the check for IO_OBJECT_NULL below reports.
        service_ = IOIteratorNext(found);
        IOObjectRelease(found);
    }
    // kIOReturnNotFound: nothing listens at the socket; kIOReturnBadArgument: the path cannot
    // name one. Any other failure comes from a server that is there but refused or closed the
    // connection.
    if (looked == kIOReturnNotPrivileged) {
        throw SimCtlError("olbin-simhost refused the connection: it serves only the user it "
                          "runs as");
    }
    if (looked != kIOReturnSuccess && looked != kIOReturnNotFound &&
        looked != kIOReturnBadArgument) {
        throw SimCtlError(std::string("olbin-simhost refused the connection (") +
                          IOReturnName(looked) + ")");
    }
    // Also catches the two lookup results let through above, so a missing server and a server
    // without a driver get the same advice.
    if (service_ == IO_OBJECT_NULL) {
        throw SimCtlError("no driver found: is olbin-simhost --serve running, and does "
                          "OLBIN_SIMHOST_SOCKET name its socket?");
    }
    const kern_return_t opened = IOServiceOpen(service_, mach_task_self(), 0, &connection_);
    if (opened != kIOReturnSuccess) {
        IOObjectRelease(service_);
        service_ = IO_OBJECT_NULL;
        throw SimCtlError(failure("opening the driver connection", opened));
    }
    uint64_t versions[2] = {};
    // Holds the room in `versions` on the way in and the number of values returned on the way out,
    // which is why it is compared with 2 afterwards. The interface version is the second value.
    uint32_t count = 2;
    const kern_return_t asked =
        IOConnectCallScalarMethod(connection_, kIoctlVersionGet, nullptr, 0, versions, &count);
    if (asked != kIOReturnSuccess || count != 2 || versions[1] != kIoctlAPIVersion) {
        IOServiceClose(connection_);
        IOObjectRelease(service_);
        throw SimCtlError(asked != kIOReturnSuccess
                              ? failure("the version query", asked)
                              : "the driver speaks interface version " +
                                    std::to_string(versions[1]) + ", not " +
                                    std::to_string(kIoctlAPIVersion));
    }
}

SimCtlDriver::~SimCtlDriver() {
    IOServiceClose(connection_);
    IOObjectRelease(service_);
}

// Setters pass a null `out` and expect no answer. Otherwise `answered` carries the buffer size in
// and the size of the answer out.
void SimCtlDriver::call(uint32_t selector, const void* in, size_t in_size, void* out,
                        size_t out_size, const char* what) {
    size_t answered = out_size;
    const kern_return_t result = IOConnectCallStructMethod(
        connection_, selector, in, in_size, out, out == nullptr ? nullptr : &answered);
    if (result != kIOReturnSuccess) {
        throw SimCtlError(failure(what, result));
    }
    // An answer of another size means that the two sides disagree about the structure. Without
    // this check a short answer would leave the rest of the caller's structure at its initial
    // zeros, and those would pass for data.
    if (out != nullptr && answered != out_size) {
        throw SimCtlError(std::string(what) + " answered " + std::to_string(answered) +
                          " bytes, not " + std::to_string(out_size));
    }
}

BUS_CONFIG SimCtlDriver::bus_config() {
    BUS_CONFIG config{};
    call(kIoctlBusConfigGet, nullptr, 0, &config, sizeof(config), "reading the bus configuration");
    return config;
}

uint32_t SimCtlDriver::op_mode() {
    uint32_t mode = 0;
    call(kIoctlOpModeGet, nullptr, 0, &mode, sizeof(mode), "reading the operation mode");
    return mode;
}

DEVICE_CLOCK SimCtlDriver::device_clock(uint32_t slot) {
    DEVICE_CLOCK clock{};
    call(kIoctlDeviceClockGet, &slot, sizeof(slot), &clock, sizeof(clock),
         "reading a device's clock");
    return clock;
}

void SimCtlDriver::set_rate(uint32_t clock) {
    call(kIoctlClockSet, &clock, sizeof(clock), nullptr, 0, "setting the rate");
}

void SimCtlDriver::set_sync(uint32_t sync) {
    call(kIoctlSyncSet, &sync, sizeof(sync), nullptr, 0, "setting the clock source");
}

void SimCtlDriver::set_master(uint64_t guid) {
    call(kIoctlMasterSet, &guid, sizeof(guid), nullptr, 0, "setting the clock master");
}

void SimCtlDriver::set_op_mode(uint32_t mode) {
    call(kIoctlOpModeSet, &mode, sizeof(mode), nullptr, 0, "setting the operation mode");
}

DEVICE_NICKNAME SimCtlDriver::set_nickname(uint32_t slot, const std::string& name) {
    DEVICE_NICKNAME request{};
    request.idx = slot;
    // The copy is limited to the field, and the request starts zeroed, so a shorter name is
    // followed by zeros. A name that fills the field exactly has no terminator.
    std::memcpy(request.nickname, name.data(), std::min(name.size(), sizeof(request.nickname)));
    DEVICE_NICKNAME answer{};
    call(kIoctlDeviceNicknameSet, &request, sizeof(request), &answer, sizeof(answer),
         "setting the nickname");
    return answer;
}

// Uses the version query as a sign of life, since it changes nothing in the driver; the values are
// ignored.
bool SimCtlDriver::answers() {
    uint64_t versions[2] = {};
    uint32_t count = 2;
    return IOConnectCallScalarMethod(connection_, kIoctlVersionGet, nullptr, 0, versions,
                                     &count) == kIOReturnSuccess;
}

void SimCtlDriver::attach_notification_port() {
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    if (port == nullptr) {
        throw SimCtlError("no notification port");
    }
    // The source belongs to the current thread's run loop in the default mode. Callbacks therefore
    // run on this thread, and only while run_until_driver_gone is running the loop.
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    const kern_return_t attached =
        IOConnectSetNotificationPort(connection_, 0, IONotificationPortGetMachPort(port), 0);
    if (attached != kIOReturnSuccess) {
        throw SimCtlError(failure("attaching the notification port", attached));
    }
}

void SimCtlDriver::run_until_driver_gone() {
    for (;;) {
        // Passing false keeps the loop going for the whole second even after a notification was
        // handled, so several can be delivered in one turn. A driver that goes away is noticed at
        // the end of a turn, about a second later at most.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, kWatchCheckSeconds, false);
        if (!answers()) {
            throw SimCtlError("the driver went away");
        }
    }
}

void SimCtlDriver::watch(const std::function<void(uint32_t)>& seen) {
    attach_notification_port();
    Watcher watcher{&seen};
    BUS_NOTIFICATION_CALLBACKS callbacks{};
    fill_callbacks(callbacks, std::make_integer_sequence<uint32_t, kBusNotificationCount>());
    // The driver gets plain 64-bit numbers for the callbacks and the refcon; pointer_bits tells it
    // their width. The refcon is the address of the local `watcher`, which stays valid because
    // this method remains in the loop below.
    callbacks.refcon = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&watcher));
    callbacks.pointer_bits = kPointerBits64;
    call(kIoctlBusNotificationsSet, &callbacks, sizeof(callbacks), nullptr, 0,
         "registering for the bus notifications");
    run_until_driver_gone();
}

DEVICE_MIDI_INFO SimCtlDriver::midi_info() {
    DEVICE_MIDI_INFO info{};
    call(kIoctlMIDIInfoGet, nullptr, 0, &info, sizeof(info), "reading the MIDI ports");
    return info;
}

uint8_t* SimCtlDriver::map_midi_area() {
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    const kern_return_t mapped = IOConnectMapMemory64(
        connection_, kIoctlMemoryMIDIBuffers, mach_task_self(), &address, &size, kIOMapAnywhere);
    if (mapped != kIOReturnSuccess) {
        throw SimCtlError(failure("mapping the MIDI area", mapped));
    }
    // The functions that use the area get a bare pointer and no size, so an area that is too small
    // has to be refused here.
    if (size < kIoctlMemoryMIDIBuffersSize) {
        throw SimCtlError("the MIDI area has " + std::to_string(size) + " bytes, not " +
                          std::to_string(kIoctlMemoryMIDIBuffersSize));
    }
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

void SimCtlDriver::monitor_midi(const std::function<void()>& ready,
                                const std::function<void()>& received) {
    attach_notification_port();
    MIDI_DATA_RECEIVED_EVENT event{};
    event.callback = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&on_midi_notification));
    event.refcon = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&received));
    event.pointer_bits = kPointerBits64;
    call(kIoctlMIDIDataReceivedEventSet, &event, sizeof(event), nullptr, 0,
         "registering for the MIDI notification");
    // Called once the driver has accepted the registration and before the run loop starts, so
    // whatever `ready` prints comes before the first output of `received`.
    ready();
    run_until_driver_gone();
}

uint64_t parse_guid(const std::string& text) {
    std::string digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits = digits.substr(2);
    }
    // The digits are checked before std::stoull, which would accept leading spaces, a sign or
    // another 0x. With at most 16 digits the value fits in 64 bits, so stoull cannot overflow.
    // Leading zeros count towards the 16, and "0x" alone is refused as empty.
    if (digits.empty() || digits.size() > 16 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw SimCtlError("\"" + text + "\" is not a GUID (up to 16 hex digits)");
    }
    return std::stoull(digits, nullptr, 16);
}

std::string guid_text(uint64_t guid) {
    // Room for 16 digits and the terminator. Small values are padded with zeros: 31 becomes
    // 000000000000001f, which parse_guid reads back as 31.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(guid));
    return text;
}

} // namespace olbin::simctl
