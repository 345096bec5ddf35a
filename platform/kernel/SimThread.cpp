#include "platform/kernel/SimThread.h"

#include "platform/kernel/Scheduler.h"
#include "platform/kernel/detail/ThreadContext.h"

#include <exception>

namespace olbin::kernel {

SimThread::SimThread(Scheduler& scheduler, uint64_t id, std::string name,
                     std::function<void()> body)
    : scheduler_(scheduler), id_(id), name_(std::move(name)), body_(std::move(body)) {}

SimThread* SimThread::current() {
    return detail::thread_context().thread;
}

void SimThread::main() {
    detail::ContextGuard context(&scheduler_.machine(), this, false);
    bool run_body;
    {
        std::unique_lock lock(scheduler_.mutex_);
        turn_cv_.wait(lock, [this] { return has_turn_; });
        state_ = State::Running;
        run_body = !abort_;
    }
    // The body and what it captured are destroyed while this thread still has the turn:
    // destroying them may release kernel objects.
    try {
        if (run_body)
            body_();
    } catch (const ThreadAbort&) {
    }
    try {
        body_ = nullptr;
    } catch (const ThreadAbort&) {
    }
    std::lock_guard lock(scheduler_.mutex_);
    state_ = State::Finished;
    has_turn_ = false;
    scheduler_.running_ = nullptr;
    scheduler_.loop_cv_.notify_all();
}

} // namespace olbin::kernel
