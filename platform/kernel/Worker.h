// A simulated thread that runs jobs posted to it, one after another in posting order: the
// thread of one user-client connection, whose requests arrive from an outside thread (the
// socket) that waits for each answer as a caller waits for a work loop. A worker must be
// destroyed before its machine.
#pragma once

#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/Machine.h"

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace olbin::kernel {

class Worker {
public:
    // Starts the thread. Any thread.
    Worker(Machine& machine, std::string name);
    // Lets the jobs already posted run, then ends the thread and waits for it. Outside
    // threads only (in virtual mode this drives the machine until the thread has ended).
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Queues a job. Any thread.
    void post(std::function<void()> job);

    // Runs `fn` on the worker's thread and returns its result. Outside threads only: real
    // mode waits for the answer; virtual mode drives the machine until it is there.
    template <class F> std::invoke_result_t<F> call(F fn) {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        std::future<R> answer = task->get_future();
        post([task] { (*task)(); });
        wait_for(answer);
        return answer.get();
    }

    SimThread* thread() const { return thread_; }
    const std::string& name() const { return name_; }

private:
    struct Shared;
    template <class R> void wait_for(std::future<R>& answer) {
        auto ready = [&] {
            return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        if (machine_.mode() == ClockMode::Virtual) {
            // Nothing else can complete the job in virtual mode: a job still open when the
            // machine has nothing left to run is a deadlock.
            machine_.run_until(ready, std::chrono::hours(24 * 365));
            OLBIN_KERNEL_CHECK(ready(), "Worker::call: the job can never complete");
        }
        // Real mode: the job may wait for inline work (a bus transfer), which then runs on
        // time.
        Scheduler::Onlooker onlooker(machine_.scheduler(), true);
        answer.wait();
    }

    Machine& machine_;
    std::string name_;
    std::shared_ptr<Shared> shared_;
    SimThread* thread_ = nullptr;
};

} // namespace olbin::kernel
