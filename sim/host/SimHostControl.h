// Simulator control for olbin-simhost's socket clients: plug a device described by a file,
// unplug one by GUID, reset every bus, replace a device's fault options, pin a device's EAP
// peaks.
//
// The simulated computer is driven by one thread (SimComputer.h), so requests do not run where
// they arrive (a session's simulated thread): each is queued for the driving thread, which
// serve() runs it on, and the requesting thread waits for the answer at a scheduling point, so
// the machine keeps running meanwhile. A request the driving thread does not take within
// kAnswerLimit, or that arrives after stop(), is answered kIOReturnNotReady and never carried
// out; one it has taken is waited for. A plug reads its description file (a regular file of at
// most kMaxDescriptionBytes, anything else refused at once) before it queues anything.
//
// Threads: the SimulatorControl calls on the server's simulated threads; serve and stop on the
// thread that drives the computer.
#pragma once

#include "platform/kernel/Clock.h"
#include "sim/server/SimulatorControl.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace olbin::kernel {
class Machine;
}

namespace olbin::sim {

class SimComputer;

class SimHostControl : public SimulatorControl {
public:
    static constexpr kernel::Nanos kAnswerLimit = std::chrono::seconds(30);
    // A device description file larger than this is refused unread.
    static constexpr size_t kMaxDescriptionBytes = 1 << 20;

    explicit SimHostControl(SimComputer& computer);
    // Answers what still waits (see stop()).
    ~SimHostControl() override;
    SimHostControl(const SimHostControl&) = delete;
    SimHostControl& operator=(const SimHostControl&) = delete;

    // ^SimulatorControl
    SimControlResult plug(const std::string& description_path) override;
    SimControlResult unplug(uint64_t guid) override;
    SimControlResult bus_reset() override;
    SimControlResult set_device_faults(uint64_t guid, const std::string& faults_json) override;
    SimControlResult driver_stop() override;
    SimControlResult driver_start() override;
    SimControlResult pin_peaks(uint64_t guid, const std::string& pins) override;

    // Runs the requests that wait, waiting up to `wait` of wall time for a first one.
    void serve(std::chrono::milliseconds wait);
    // Answers every waiting and every later request with kIOReturnNotReady.
    void stop();

private:
    struct Request;
    using Work = std::function<SimControlResult(SimComputer&)>;

    // Queues `work` and waits for its answer. Simulated threads only.
    SimControlResult submit(Work work);
    // Hands `request` its answer and wakes its thread.
    void answer(const std::shared_ptr<Request>& request, SimControlResult result);

    SimComputer& computer_;
    kernel::Machine& machine_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::shared_ptr<Request>> queue_;
    bool stopped_ = false;
};

} // namespace olbin::sim
