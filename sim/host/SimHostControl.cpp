/*
 * Wraps each control call in a closure over the computer and passes it between two threads. submit
 * queues the closure and sleeps on the request's own wait queue; serve empties the queue, runs
 * each closure and hands the result to answer, which posts the wake-up into the machine. The mutex
 * guards the queue, the taken flags and stopped_, while done belongs to the machine's contexts.
 * Results travel as status and text, and exceptions thrown by a closure are turned into results in
 * serve.
 */
#include "sim/host/SimHostControl.h"

#include "platform/kernel/Machine.h"
#include "platform/kernel/WaitQueue.h"
#include "sim/computer/SimComputer.h"
#include "sim/computer/SimComputerConfig.h"
#include "sim/computer/SimComputerError.h"
#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimPeakPins.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace olbin::sim {

namespace {

// Sixteen hex digits and the terminator fill the 17 bytes. Short values are padded, so 0x1f gives
// 000000000000001f, and callers add any 0x themselves.
std::string guid_text(uint64_t guid) {
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(guid));
    return text;
}

// "FILE.receivers[0].names: ..." as a configuration's errors read: "FILE: receivers[0].names: ...".
std::string file_then_field(const std::string& path, const std::string& message) {
    // The length test keeps the index in range. With the path /a.json, "/a.json.guid: bad" becomes
    // "/a.json: guid: bad", while "/a.json: not valid JSON" has no dot after the path and passes
    // unchanged.
    if (message.size() > path.size() && message.starts_with(path) && message[path.size()] == '.') {
        return path + ": " + message.substr(path.size() + 1);
    }
    return message;
}

// `text` as JSON; SimDescriptionError naming `what` and, as a configuration's error does, the
// line and column of a syntax error.
nlohmann::json parse_json_text(const std::string& text, const std::string& what) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        // Converted to the exception type that plug and serve both answer with
        // kIOReturnBadArgument; the library's own type would come out as a general error.
        throw SimDescriptionError(what + ": not valid JSON: " + error.what());
    }
}

// The JSON of a regular file of at most `limit` bytes; SimDescriptionError naming the path
// otherwise. Nothing here waits: a FIFO or a device is refused without being read (opening a
// FIFO for reading would wait for a writer).
nlohmann::json read_json_file(const std::string& path, size_t limit) {
    // A relative path would be resolved against this process's working directory. The empty test
    // comes first because front() needs at least one character.
    if (path.empty() || path.front() != '/') {
        throw SimDescriptionError(path + ": the simulated computer needs an absolute path");
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw SimDescriptionError(path + ": cannot be read");
    }
    // Closes the descriptor on every way out from here, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // The open descriptor is examined rather than the path, so the file checked is the file read
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw SimDescriptionError(path + ": not a regular file");
    }
    if (uint64_t(info.st_size) > limit) {
        throw SimDescriptionError(path + ": larger than " + std::to_string(limit) + " bytes");
    }
    // One byte of room beyond the limit shows an oversized file without reading all of it: a file
    // of exactly 1048576 bytes leaves the last byte unused and passes, while one more byte fills
    // the buffer and is refused below.
    std::string text(limit + 1, '\0');
    size_t used = 0;
    // A read may return less than was asked for, so the loop runs until end of file or a full
    // buffer, and repeats a read that a signal interrupted.
    while (used < text.size()) {
        const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw SimDescriptionError(path + ": cannot be read");
        }
        if (got == 0) {
            break;
        }
        used += size_t(got);
    }
    // The file may have grown since it was looked at.
    if (used > limit) {
        throw SimDescriptionError(path + ": larger than " + std::to_string(limit) + " bytes");
    }
    text.resize(used);
    return parse_json_text(text, path);
}

// Every plugged device with `guid`, on any controller.
std::vector<SimDeviceId> devices_with(SimComputer& computer, uint64_t guid) {
    // Holds at most one id per controller, in controller order, so a GUID present on two buses
    // gives two ids. Empty means no such device.
    std::vector<SimDeviceId> found;
    for (uint32_t controller = 0; controller < computer.controller_count(); ++controller) {
        if (std::optional<SimDeviceId> id = computer.find_device(controller, guid)) {
            found.push_back(*id);
        }
    }
    return found;
}

SimControlResult no_device(uint64_t guid) {
    return {kIOReturnNotFound, "no device 0x" + guid_text(guid) + " on the bus"};
}

} // namespace

// Shared by the requester, the serving batch and the posted wake-up, so it lives until the last of
// them lets go.
struct SimHostControl::Request {
    Request(kernel::Scheduler& scheduler, Work w) : work(std::move(w)), waiters(scheduler) {}
    Work work;
    // Written before the wake-up is posted and read only after done is set; that order is what
    // protects it, not the mutex.
    SimControlResult result;
    // The driving thread took it from the queue: it is carried out and answered, so its
    // requester waits for that answer however long it takes. Guarded by the mutex.
    bool taken = false;
    // Set and read only in the machine's contexts, like the wait queue.
    bool done = false;
    kernel::WaitQueue waiters;
};

SimHostControl::SimHostControl(SimComputer& computer)
    : computer_(computer), machine_(computer.machine()) {}

SimHostControl::~SimHostControl() {
    stop();
}

SimControlResult SimHostControl::plug(const std::string& description_path) {
    // The file is read and checked here, on the requester's thread: only the plugging itself
    // waits for the driving thread.
    auto description = std::make_shared<SimDeviceDescription>();
    // A std::function must be copyable, and shared pointers keep the closure so while its single
    // run can still move the contents out.
    auto streaming = std::make_shared<SimStreamOptions>();
    try {
        nlohmann::json value = read_json_file(description_path, kMaxDescriptionBytes);
        *streaming = take_streaming_options(value, description_path);
        *description = SimDeviceDescription::from_json(value, description_path);
    } catch (const SimDescriptionError& error) {
        return {kIOReturnBadArgument, file_then_field(description_path, error.what())};
    } catch (const std::exception& error) {
        return {kIOReturnError, error.what()};
    }
    return submit([description, streaming](SimComputer& computer) {
        // Copied first, because the description is moved into the computer before the success text
        // is built.
        const uint64_t guid = description->guid;
        // Checked in the same closure as the plugging, on the driving thread, so of two plugs
        // queued with one GUID the second sees the device of the first.
        if (!devices_with(computer, guid).empty()) {
            return SimControlResult{kIOReturnExclusiveAccess,
                                    "a device 0x" + guid_text(guid) + " is already on the bus"};
        }
        const SimDeviceId id = computer.plug(std::move(*description), std::move(*streaming));
        return SimControlResult{kIOReturnSuccess,
                                "plugged " + guid_text(guid) + " as device " + std::to_string(id)};
    });
}

SimControlResult SimHostControl::unplug(uint64_t guid) {
    return submit([guid](SimComputer& computer) {
        // The ids are collected before the first removal, so the search does not run over a
        // changing set. A GUID on two controllers is unplugged from both.
        const std::vector<SimDeviceId> ids = devices_with(computer, guid);
        if (ids.empty()) {
            return no_device(guid);
        }
        for (SimDeviceId id : ids) {
            computer.unplug(id);
        }
        return SimControlResult{kIOReturnSuccess, "unplugged " + guid_text(guid)};
    });
}

SimControlResult SimHostControl::bus_reset() {
    return submit([](SimComputer& computer) {
        computer.bus_reset_all();
        return SimControlResult{kIOReturnSuccess, "reset " +
                                                      std::to_string(computer.controller_count()) +
                                                      " bus(es)"};
    });
}

SimControlResult SimHostControl::set_device_faults(uint64_t guid, const std::string& faults_json) {
    // The text is parsed inside the closure, and a parse error leaves it as an exception for serve
    // to answer. Parsing comes before the lookup, so bad text is reported even for an absent
    // device, and no device has been changed by then.
    return submit([guid, faults_json](SimComputer& computer) {
        const SimDeviceFaults faults =
            SimDeviceFaults::from_json(parse_json_text(faults_json, "faults"), "faults");
        const std::vector<SimDeviceId> ids = devices_with(computer, guid);
        if (ids.empty()) {
            return no_device(guid);
        }
        for (SimDeviceId id : ids) {
            computer.with_device(id, [&faults](SimDevice& device) { device.set_faults(faults); });
        }
        return SimControlResult{kIOReturnSuccess, "faults of " + guid_text(guid) + " replaced"};
    });
}

SimControlResult SimHostControl::driver_stop() {
    return submit([](SimComputer& computer) {
        // A repeated stop gets a status of its own, so a client can tell that its request was not
        // the one that stopped the driver.
        if (!computer.stop_driver())
            return SimControlResult{kIOReturnNotPermitted, "the driver is already stopped"};
        return SimControlResult{kIOReturnSuccess, "driver stopped"};
    });
}

SimControlResult SimHostControl::driver_start() {
    return submit([](SimComputer& computer) {
        if (!computer.start_driver())
            return SimControlResult{kIOReturnNotPermitted, "the driver is already running"};
        return SimControlResult{kIOReturnSuccess, "driver started"};
    });
}

SimControlResult SimHostControl::pin_peaks(uint64_t guid, const std::string& text) {
    std::string error;
    // Parsed on the requester's thread, so malformed text is answered without queuing anything.
    const std::optional<std::vector<SimPeakPin>> pins = parse_peak_pins(text, error);
    if (!pins) {
        return {kIOReturnBadArgument, error};
    }
    return submit([guid, pins = *pins](SimComputer& computer) {
        const std::vector<SimDeviceId> ids = devices_with(computer, guid);
        if (ids.empty()) {
            return no_device(guid);
        }
        // Starts as success and is overwritten by a device that refuses. The loop still goes on to
        // the others, so with two devices the first may be pinned while the answer reports the
        // second's failure.
        SimControlResult result{kIOReturnSuccess, "peaks of " + guid_text(guid) + " pinned"};
        for (SimDeviceId id : ids) {
            computer.with_device(id, [&](SimDevice& device) {
                SimEapArea* eap = device.eap_area();
                if (eap == nullptr) {
                    result = {kIOReturnUnsupported, guid_text(guid) + " has no EAP area"};
                    return;
                }
                // All pins are checked before one is set, so a device takes the whole list or none
                // of it. With 8 routes, peaks 0 to 7 pass and 8 is refused.
                for (const SimPeakPin& pin : pins) {
                    if (pin.peak >= eap->meters().most_routes()) {
                        result = {kIOReturnBadArgument,
                                  "peak " + std::to_string(pin.peak) + " is past the device's " +
                                      std::to_string(eap->meters().most_routes()) + " routes"};
                        return;
                    }
                }
                for (const SimPeakPin& pin : pins) {
                    eap->meters().pin_peak(pin.peak, pin.level);
                }
            });
        }
        return result;
    });
}

SimControlResult SimHostControl::submit(Work work) {
    auto request = std::make_shared<Request>(machine_.scheduler(), std::move(work));
    {
        // The stopped test and the push share one lock with stop, so a request is either refused
        // here or still in the queue for serve or stop to find.
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return {kIOReturnNotReady, "the simulated computer is shutting down"};
        }
        queue_.push_back(request);
    }
    arrived_.notify_one();
    // Counted on the machine's clock, unlike the wall-clock wait in serve.
    std::optional<kernel::Nanos> deadline = machine_.now() + kAnswerLimit;
    while (!request->done) {
        if (request->waiters.wait(deadline)) {
            continue;
        }
        // Answered as not taken only while it is not taken: a request is never carried out
        // after its requester was told it was not.
        std::lock_guard lock(mutex_);
        if (!request->taken) {
            std::erase(queue_, request);
            return {kIOReturnNotReady, "the simulated computer did not take the request in time"};
        }
        // The request is being carried out, so the next wait has no limit. Keeping the expired
        // deadline would make each further wait end at once.
        deadline.reset();
    }
    return request->result;
}

// Called from serve and stop, outside the machine's contexts, so setting done and waking the
// requester are posted into the machine instead of being done here.
void SimHostControl::answer(const std::shared_ptr<Request>& request, SimControlResult result) {
    request->result = std::move(result);
    machine_.post(
        [request] {
            // Set before the wake, since a requester that wakes and finds it false goes back to
            // waiting.
            request->done = true;
            request->waiters.wake_all();
        },
        "simhost-control");
}

void SimHostControl::serve(std::chrono::milliseconds wait) {
    std::deque<std::shared_ptr<Request>> batch;
    {
        std::unique_lock lock(mutex_);
        // The condition also covers requests queued before the wait began, and wake-ups without
        // cause. If the time runs out the queue is empty and nothing below has work to do.
        arrived_.wait_for(lock, wait, [this] { return !queue_.empty() || stopped_; });
        if (stopped_) {
            return;
        }
        // The whole queue is taken and marked under one lock, then run without it, so requesters
        // can queue more meanwhile; those wait for the next call.
        batch.swap(queue_);
        for (const std::shared_ptr<Request>& request : batch) {
            request->taken = true;
        }
    }
    for (const std::shared_ptr<Request>& request : batch) {
        // No standard exception may leave this loop: it would skip the remaining requests of the
        // batch, which are marked taken and whose requesters wait without limit.
        SimControlResult result;
        try {
            result = request->work(computer_);
        } catch (const SimDescriptionError& error) {
            result = {kIOReturnBadArgument, error.what()};
        } catch (const SimComputerError& error) {
            result = {kIOReturnError, error.what()};
        } catch (const std::exception& error) {
            result = {kIOReturnError, error.what()};
        }
        answer(request, std::move(result));
    }
}

void SimHostControl::stop() {
    std::deque<std::shared_ptr<Request>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            return;
        }
        // Set in the same locked step that empties the queue, so nothing can be queued afterwards
        // and stay unanswered. A second call returns above.
        stopped_ = true;
        waiting.swap(queue_);
    }
    for (const std::shared_ptr<Request>& request : waiting) {
        answer(request, {kIOReturnNotReady, "the simulated computer is shutting down"});
    }
}

} // namespace olbin::sim
