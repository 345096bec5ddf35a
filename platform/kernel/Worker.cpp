#include "platform/kernel/Worker.h"

#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/detail/ThreadContext.h"

namespace olbin::kernel {

// Shared by the Worker and its thread: the job queue (guarded by `mutex`, since outside
// threads post) and the queue the thread waits on (used only inside the machine).
struct Worker::Shared {
    explicit Shared(Scheduler& scheduler) : work(scheduler) {}
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    // A wake of the thread is on its way: later jobs need none, since the thread takes every
    // job queued before it waits again.
    bool wake_posted = false;
    bool quit = false;
    bool finished = false;
    WaitQueue work;
};

Worker::Worker(Machine& machine, std::string name)
    : machine_(machine), name_(std::move(name)),
      shared_(std::make_shared<Shared>(machine.scheduler())) {
    std::shared_ptr<Shared> shared = shared_;
    thread_ = machine_.spawn(name_, [shared] {
        struct Finished {
            Shared& shared;
            ~Finished() {
                std::lock_guard lock(shared.mutex);
                shared.finished = true;
            }
        } finished{*shared};
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(shared->mutex);
                if (!shared->jobs.empty()) {
                    job = std::move(shared->jobs.front());
                    shared->jobs.pop_front();
                } else if (shared->quit) {
                    return;
                }
            }
            if (job)
                job();
            else if (!shared->work.wait() && Scheduler::aborting())
                return;
        }
    });
}

Worker::~Worker() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
    }
    std::shared_ptr<Shared> shared = shared_;
    auto finished = [shared] {
        std::lock_guard lock(shared->mutex);
        return shared->finished;
    };
    if (machine_.is_shut_down())
        return;
    machine_.post([shared] { shared->work.wake_one(); }, "worker");
    bool ended = machine_.run_until(finished, std::chrono::hours(24 * 365));
    OLBIN_KERNEL_CHECK(ended || machine_.mode() == ClockMode::Real,
                       "Worker: its thread did not end");
}

void Worker::post(std::function<void()> job) {
    bool wake = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->jobs.push_back(std::move(job));
        wake = !shared_->wake_posted;
        shared_->wake_posted = true;
    }
    if (!wake)
        return;
    // Waking happens inside the machine: an inline event wakes the thread if it waits.
    std::shared_ptr<Shared> shared = shared_;
    machine_.post(
        [shared] {
            {
                std::lock_guard lock(shared->mutex);
                shared->wake_posted = false;
            }
            shared->work.wake_one();
        },
        "worker");
}

} // namespace olbin::kernel
