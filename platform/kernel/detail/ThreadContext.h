// What the calling OS thread is to the kernel platform: the machine it belongs to, the
// simulated thread it is, and whether it is running an inline event. Set by the scheduler
// (simulated threads, its own loop) and by Machine::Scope (outside threads). Internal.
#pragma once

namespace olbin::kernel {

class Machine;
class SimThread;

namespace detail {

struct ThreadContext {
    Machine* machine = nullptr;
    SimThread* thread = nullptr;
    bool inline_event = false;
};

ThreadContext& thread_context();

// Sets the context for a scope and puts the previous one back.
class ContextGuard {
public:
    ContextGuard(Machine* machine, SimThread* thread, bool inline_event)
        : saved_(thread_context()) {
        thread_context() = ThreadContext{machine, thread, inline_event};
    }
    ~ContextGuard() { thread_context() = saved_; }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;

private:
    ThreadContext saved_;
};

} // namespace detail
} // namespace olbin::kernel
