/*
 * Runs a machine's work one piece at a time from a queue ordered by due time, which holds inline
 * events (functions) and wake-ups of simulated threads. step_locked takes the first entry, moves
 * the clock, then calls the function with mutex_ released or hands the turn to a thread and waits
 * to get it back. Threads give the turn back in block_current_locked. In real mode a loop thread
 * takes the steps; otherwise the caller of run_for or run_until does. Methods ending in _locked
 * need mutex_ held.
 */
#include "platform/kernel/Scheduler.h"

#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/WaitQueue.h"
#include "platform/kernel/detail/ThreadContext.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <string>

namespace olbin::kernel {

// An outside thread waiting in real mode for a predicate that the loop thread evaluates.
struct Scheduler::Watcher {
    std::function<bool()> predicate;
    bool satisfied = false;
    // True while the predicate runs without the lock. The Watcher lives on its owner's stack, so
    // the owner must not return until this is false.
    bool evaluating = false;
    std::condition_variable cv;
};

Scheduler::Scheduler(Machine& machine, Clock& clock) : machine_(machine), clock_(clock) {}

Scheduler::~Scheduler() {
    shutdown();
}

bool Scheduler::in_inline_event() {
    return detail::thread_context().inline_event;
}

// Null on outside threads and also during inline events, which run with no simulated thread in
// their context.
Scheduler* Scheduler::current() {
    SimThread* thread = detail::thread_context().thread;
    if (thread)
        return &thread->scheduler_;
    return nullptr;
}

bool Scheduler::aborting() {
    SimThread* thread = detail::thread_context().thread;
    if (!thread)
        return false;
    // shutdown sets abort_ from another thread, so it is read under the lock.
    std::lock_guard lock(thread->scheduler_.mutex_);
    return thread->abort_;
}

Scheduler::Key Scheduler::insert_locked(int64_t when_ns, Entry entry) {
    // The sequence number keeps keys with equal times distinct, so an entry can be found and
    // erased by its key alone.
    Key key{when_ns, next_seq_++};
    queue_.emplace(key, std::move(entry));
    // The new entry may be due before the one the loop is sleeping for.
    loop_cv_.notify_all();
    return key;
}

EventHandle Scheduler::schedule_at(Nanos uptime, std::function<void()> fn, const char* context) {
    OLBIN_KERNEL_CHECK(fn != nullptr, "Scheduler::schedule_at: no function");
    std::unique_lock lock(mutex_);
    if (shutting_down_) {
        // Dropped: destroy the function outside the lock (it may release objects).
        lock.unlock();
        fn = nullptr;
        return {};
    }
    // Never before what the loop has reached. Work posted from outside while the machine
    // catches up goes in at the machine's present, not behind the backlog of its own cycles.
    int64_t when = std::max(uptime.count(), clock_.machine_now().count());
    const detail::ThreadContext& caller = detail::thread_context();
    Entry entry;
    entry.fn = std::move(fn);
    entry.context = context;
    // real_wake_locked does not put such an entry off to share a wake-up with later work.
    entry.from_outside = caller.thread == nullptr && !caller.inline_event;
    Key key = insert_locked(when, std::move(entry));
    // The handle carries the adjusted time, since cancel rebuilds the key from it: asked for 50
    // with the machine at 80, the entry is queued and returned as 80.
    return EventHandle{Nanos(key.when_ns), key.seq};
}

EventHandle Scheduler::schedule_after(Nanos delay, std::function<void()> fn, const char* context) {
    return schedule_at(clock_.now() + std::max(delay, Nanos(0)), std::move(fn), context);
}

bool Scheduler::cancel(EventHandle handle) {
    if (!handle.valid())
        return false;
    // Declared outside the locked block, so the function and its captures are destroyed after
    // mutex_ is released.
    std::function<void()> dropped;
    {
        std::lock_guard lock(mutex_);
        auto it = queue_.find(Key{handle.when.count(), handle.seq});
        // An event that has started is no longer found, as step_locked takes entries out before
        // running them. Thread wake-ups cannot be cancelled here.
        if (it == queue_.end() || it->second.thread)
            return false;
        dropped = std::move(it->second.fn);
        queue_.erase(it);
    }
    return true;
}

SimThread* Scheduler::spawn(std::string name, std::function<void()> body) {
    OLBIN_KERNEL_CHECK(body != nullptr, "Scheduler::spawn: no body");
    std::lock_guard lock(mutex_);
    auto thread = std::unique_ptr<SimThread>(
        new SimThread(*this, next_thread_id_++, std::move(name), std::move(body)));
    SimThread* raw = thread.get();
    // A thread spawned while the machine is being torn down never runs its body.
    raw->abort_ = shutting_down_;
    raw->os_thread_ = std::thread([raw] { raw->main(); });
    threads_.push_back(std::move(thread));
    // Being ready is only a place in the queue; has_turn_ is set when a later step reaches it.
    make_ready_locked(raw);
    return raw;
}

void Scheduler::erase_wake_entry_locked(SimThread* thread) {
    // Zero means no wake-up is queued. step_locked resets it too when it takes the entry out.
    if (thread->wake_seq_ != 0) {
        queue_.erase(Key{thread->wake_when_ns_, thread->wake_seq_});
        thread->wake_seq_ = 0;
    }
}

// Replaces a queued wake-up with one at the present, so a thread has at most one entry: asleep
// until 500 and made ready at 200, it loses the entry for 500. A Running thread, as in yield_now,
// keeps its state until it blocks.
void Scheduler::make_ready_locked(SimThread* thread) {
    erase_wake_entry_locked(thread);
    if (thread->state_ == SimThread::State::Blocked)
        thread->state_ = SimThread::State::Ready;
    else if (thread->state_ == SimThread::State::Created)
        thread->state_ = SimThread::State::Ready;
    Entry entry;
    entry.thread = thread;
    entry.context = "thread";
    Key key = insert_locked(clock_.now().count(), std::move(entry));
    thread->wake_when_ns_ = key.when_ns;
    thread->wake_seq_ = key.seq;
}

SimThread* Scheduler::require_current_thread(const char* operation) const {
    const detail::ThreadContext& context = detail::thread_context();
    if (context.inline_event) {
        std::string what = std::string(operation) + ": an inline event must never block";
        kernel_fatal(what.c_str(), __FILE__, __LINE__);
    }
    OLBIN_KERNEL_CHECK(context.thread != nullptr, "a blocking call outside every simulated thread");
    OLBIN_KERNEL_CHECK(&context.thread->scheduler_ == this,
                       "a blocking call on another machine's primitive");
    return context.thread;
}

bool Scheduler::abort_check_locked(SimThread* self) {
    // Enough for any clean-up that blocks while the thread unwinds; a thread that keeps on
    // blocking after that would never end, which is worth a clear stop.
    constexpr unsigned kMaxAbortReturns = 100000;
    if (!self->abort_)
        return false;
    // Thrown once, and not while another exception is unwinding, where a throw leaving a
    // destructor would end the program. Otherwise true tells the caller to return without
    // blocking.
    if (!self->abort_thrown_ && std::uncaught_exceptions() == 0) {
        self->abort_thrown_ = true;
        throw ThreadAbort{};
    }
    OLBIN_KERNEL_CHECK(++self->abort_returns_ <= kMaxAbortReturns,
                       "a simulated thread keeps blocking after shutdown aborted it");
    return true;
}

// The caller must first have arranged for something to wake the thread, or it waits for ever.
// Clearing running_ ends the loop's wait in run_thread_turn_locked, and the wait on turn_cv_
// releases mutex_ so the loop can go on.
void Scheduler::block_current_locked(std::unique_lock<std::mutex>& lock, SimThread* self) {
    self->state_ = SimThread::State::Blocked;
    self->has_turn_ = false;
    running_ = nullptr;
    loop_cv_.notify_all();
    self->turn_cv_.wait(lock, [self] { return self->has_turn_; });
    self->state_ = SimThread::State::Running;
    abort_check_locked(self);
}

void Scheduler::sleep_until(Nanos uptime) {
    SimThread* self = require_current_thread("IOSleep / sleep_until");
    std::unique_lock lock(mutex_);
    if (abort_check_locked(self))
        return;
    Entry entry;
    entry.thread = self;
    entry.context = "sleep";
    // A time already past becomes the present, so the thread still gives up its turn once.
    int64_t when = std::max(uptime.count(), clock_.machine_now().count());
    Key key = insert_locked(when, std::move(entry));
    self->wake_when_ns_ = key.when_ns;
    self->wake_seq_ = key.seq;
    // Null tells run_thread_turn_locked that this wake-up is a plain sleep and not a time-out.
    self->waiting_on_ = nullptr;
    block_current_locked(lock, self);
}

void Scheduler::sleep_for(Nanos duration) {
    sleep_until(clock_.now() + std::max(duration, Nanos(0)));
}

void Scheduler::yield_now() {
    SimThread* self = require_current_thread("yield");
    std::unique_lock lock(mutex_);
    if (abort_check_locked(self))
        return;
    self->waiting_on_ = nullptr;
    // Must come before blocking: without a queued entry nothing would give the turn back.
    make_ready_locked(self);
    block_current_locked(lock, self);
}

void Scheduler::run_thread_turn_locked(std::unique_lock<std::mutex>& lock, SimThread* thread) {
    if (thread->waiting_on_) {
        // A time-out: the thread leaves the queue it waited on, not woken.
        auto& waiting = thread->waiting_on_->waiting_;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), thread), waiting.end());
        thread->waiting_on_ = nullptr;
        thread->woken_ = false;
    }
    running_ = thread;
    thread->has_turn_ = true;
    thread->turn_cv_.notify_one();
    // The wait releases mutex_, which the thread needs to run, and lasts until running_ is
    // cleared, so no two simulated threads have the turn together.
    loop_cv_.wait(lock, [this] { return running_ == nullptr; });
    if (thread->state_ == SimThread::State::Finished)
        reap_locked(lock);
}

// Takes finished threads out under the lock but joins them without it, as a thread that still
// needed mutex_ to end would hang the join. State can change meanwhile, so callers must not keep
// iterators across this call.
void Scheduler::reap_locked(std::unique_lock<std::mutex>& lock) {
    std::vector<std::unique_ptr<SimThread>> finished;
    auto split = std::stable_partition(threads_.begin(), threads_.end(), [](const auto& thread) {
        return thread->state_ != SimThread::State::Finished;
    });
    std::move(split, threads_.end(), std::back_inserter(finished));
    threads_.erase(split, threads_.end());
    lock.unlock();
    for (auto& thread : finished)
        thread->os_thread_.join();
    finished.clear();
    lock.lock();
}

// Runs the first entry if it is due by horizon_ns, that time included; false means nothing ran.
// earliest_ns limits how late the clock may be: an entry due at 100 with earliest_ns 800 moves it
// to 800.
bool Scheduler::step_locked(std::unique_lock<std::mutex>& lock, int64_t horizon_ns,
                            int64_t earliest_ns) {
    if (queue_.empty())
        return false;
    auto it = queue_.begin();
    if (it->first.when_ns > horizon_ns)
        return false;
    Key key = it->first;
    Entry entry = std::move(it->second);
    // Taken out before it runs, because the work may itself add or cancel entries.
    queue_.erase(it);
    clock_.advance_to(Nanos(std::max(key.when_ns, earliest_ns)));
    if (entry.thread) {
        entry.thread->wake_seq_ = 0;
        run_thread_turn_locked(lock, entry.thread);
    } else {
        lock.unlock();
        {
            detail::ContextGuard context(&machine_, nullptr, true);
            entry.fn();
            // Destroys the captures while the lock is still free and the event context still set.
            entry.fn = nullptr;
        }
        lock.lock();
    }
    check_watchers_locked();
    return true;
}

void Scheduler::check_watchers_locked() {
    if (watchers_.empty())
        return;
    // A copy, because watchers_ can change whenever the lock is released below.
    std::vector<Watcher*> pending = watchers_;
    for (Watcher* watcher : pending) {
        // The owner may have given up meanwhile (it removes its watcher under the lock).
        if (std::find(watchers_.begin(), watchers_.end(), watcher) == watchers_.end() ||
            watcher->satisfied)
            continue;
        // Evaluated without the lock: the predicate may use the kernel. Its owner waits for
        // `evaluating` to clear before it lets go of the watcher.
        watcher->evaluating = true;
        // The caller's unique_lock still counts as holding mutex_, so it must be locked again
        // before returning.
        mutex_.unlock();
        bool satisfied = watcher->predicate();
        mutex_.lock();
        watcher->evaluating = false;
        watcher->satisfied = satisfied;
        watcher->cv.notify_all();
    }
}

void Scheduler::run_for(Nanos duration) {
    const detail::ThreadContext& context = detail::thread_context();
    OLBIN_KERNEL_CHECK(context.thread == nullptr && !context.inline_event,
                       "Scheduler::run_for: only a thread outside the machine drives it");
    if (clock_.mode() == ClockMode::Real) {
        std::this_thread::sleep_for(duration);
        return;
    }
    std::unique_lock lock(mutex_);
    OLBIN_KERNEL_CHECK(!driving_, "Scheduler::run_for: the machine is driven already");
    // step_locked releases mutex_ while work runs, so the lock alone would not keep out a second
    // driver.
    driving_ = true;
    // From 100 with a duration of 50, work due at 150 still runs and work due at 151 stays queued.
    // Events added on the way run too if they fall inside.
    int64_t horizon = (clock_.now() + std::max(duration, Nanos(0))).count();
    {
        detail::ContextGuard guard(&machine_, nullptr, false);
        while (step_locked(lock, horizon)) {
        }
    }
    clock_.advance_to(Nanos(horizon));
    driving_ = false;
}

bool Scheduler::run_until(const std::function<bool()>& predicate, Nanos limit) {
    const detail::ThreadContext& context = detail::thread_context();
    OLBIN_KERNEL_CHECK(context.thread == nullptr && !context.inline_event,
                       "Scheduler::run_until: only a thread outside the machine drives it");
    if (clock_.mode() == ClockMode::Real) {
        // Declared before the lock, so its destructor, which takes mutex_, runs after the lock is
        // released.
        Onlooker onlooker(*this);
        Watcher watcher;
        watcher.predicate = predicate;
        std::unique_lock lock(mutex_);
        watchers_.push_back(&watcher);
        lock.unlock();
        // An empty event makes the loop thread evaluate the predicate once at the start.
        schedule_at(
            Nanos(0), [] {}, "watch");
        lock.lock();
        watcher.cv.wait_for(lock, limit, [&] { return watcher.satisfied; });
        // The loop evaluates predicates with the lock released: wait until it is not
        // evaluating this one before dropping it.
        watcher.cv.wait(lock, [&] { return !watcher.evaluating; });
        watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), &watcher), watchers_.end());
        // Read after the last evaluation has ended, so a predicate that comes true right at the
        // limit still counts.
        return watcher.satisfied;
    }
    std::unique_lock lock(mutex_);
    OLBIN_KERNEL_CHECK(!driving_, "Scheduler::run_until: the machine is driven already");
    driving_ = true;
    int64_t horizon = (clock_.now() + std::max(limit, Nanos(0))).count();
    bool satisfied = false;
    {
        detail::ContextGuard guard(&machine_, nullptr, false);
        for (;;) {
            // The predicate may use the kernel, so it is called unlocked. It is tested before the
            // first step, so one that already holds runs no work.
            lock.unlock();
            satisfied = predicate();
            lock.lock();
            if (satisfied || !step_locked(lock, horizon))
                break;
        }
    }
    // On success the clock stays where the last step left it.
    if (!satisfied)
        clock_.advance_to(Nanos(horizon));
    driving_ = false;
    return satisfied;
}

void Scheduler::start_loop_thread() {
    std::lock_guard lock(mutex_);
    OLBIN_KERNEL_CHECK(clock_.mode() == ClockMode::Real, "a loop thread needs real mode");
    // A second call while the loop thread exists does nothing.
    if (loop_thread_.joinable())
        return;
    loop_stop_ = false;
    loop_thread_ = std::thread([this] { loop_thread_main(); });
}

void Scheduler::stop_loop_thread() {
    {
        std::lock_guard lock(mutex_);
        if (!loop_thread_.joinable())
            return;
        loop_stop_ = true;
        loop_cv_.notify_all();
    }
    // Joined without the lock, which the loop thread needs in order to see loop_stop_ and leave.
    loop_thread_.join();
}

// While it exists, an Onlooker makes the loop choose a different slack in real_wake_locked; a
// waiting one brings the slack to zero.
Scheduler::Onlooker::Onlooker(Scheduler& scheduler, bool waiting)
    : scheduler_(scheduler), waiting_(waiting) {
    std::lock_guard lock(scheduler_.mutex_);
    ++scheduler_.onlookers_;
    scheduler_.waiting_callers_ += waiting_ ? 1 : 0;
    // The loop may be sleeping past work that is now due within the shorter slack.
    scheduler_.loop_cv_.notify_all();
}

Scheduler::Onlooker::~Onlooker() {
    std::lock_guard lock(scheduler_.mutex_);
    --scheduler_.onlookers_;
    scheduler_.waiting_callers_ -= waiting_ ? 1 : 0;
}

// Lets inline events that are close together share one wake-up. With a slack of 5, an inline event
// at 100 and a thread at 103 give 103, but a thread at 107 gives 105. The queue must not be empty.
int64_t Scheduler::real_wake_locked() const {
    const Nanos slack = waiting_callers_ > 0 ? Nanos(0)
                        : onlookers_ > 0     ? kRealTimeSlack
                                             : kUnwatchedSlack;
    const int64_t latest = queue_.begin()->first.when_ns + slack.count();
    for (const auto& [key, entry] : queue_) {
        if (key.when_ns > latest)
            break;
        if (entry.thread || entry.from_outside)
            return key.when_ns;
    }
    return latest;
}

void Scheduler::loop_thread_main() {
    detail::ContextGuard guard(&machine_, nullptr, false);
    std::unique_lock lock(mutex_);
    while (!loop_stop_) {
        // Everything due by now runs in queue order, each at its own due time, or at most
        // kMostLag before now.
        const int64_t now = clock_.wall_now().count();
        if (step_locked(lock, now, now - kMostLag.count()))
            continue;
        // Nothing due by now is left, so the clock can move there without passing an entry.
        clock_.advance_to(Nanos(now));
        if (queue_.empty()) {
            loop_cv_.wait(lock, [this] { return loop_stop_ || !queue_.empty(); });
        } else {
            // A new entry or Onlooker notifies loop_cv_ and ends this early, and the wait is then
            // worked out afresh.
            loop_cv_.wait_for(lock, Nanos(real_wake_locked() - now));
        }
    }
}

void Scheduler::shutdown() {
    const detail::ThreadContext& context = detail::thread_context();
    OLBIN_KERNEL_CHECK(context.thread == nullptr && !context.inline_event,
                       "Scheduler::shutdown: only a thread outside the machine may shut down");
    // This thread takes the steps itself below, so the loop thread must be gone first.
    stop_loop_thread();
    std::vector<std::function<void()>> dropped;
    std::unique_lock lock(mutex_);
    // Lets the destructor call this again after an explicit shutdown.
    if (shutting_down_ && threads_.empty() && queue_.empty())
        return;
    // From here schedule_at refuses new functions, so the queue can gain only thread entries.
    shutting_down_ = true;
    detail::ContextGuard guard(&machine_, nullptr, false);
    // Until every thread has ended: drop the inline events, make every thread that has not
    // finished runnable with its abort flag set, and let them run (they unwind out of their
    // blocking calls). Threads spawned meanwhile start aborted.
    for (;;) {
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->second.thread) {
                ++it;
                continue;
            }
            // Kept for later, as destroying a function may run code that needs mutex_.
            dropped.push_back(std::move(it->second.fn));
            it = queue_.erase(it);
        }
        for (auto& thread : threads_) {
            if (thread->state_ == SimThread::State::Finished || thread->abort_)
                continue;
            thread->abort_ = true;
            if (thread->waiting_on_) {
                auto& waiting = thread->waiting_on_->waiting_;
                waiting.erase(std::remove(waiting.begin(), waiting.end(), thread.get()),
                              waiting.end());
                thread->waiting_on_ = nullptr;
            }
            make_ready_locked(thread.get());
        }
        if (queue_.empty())
            break;
        // The largest horizon lets every queued entry run, whatever its time.
        while (step_locked(lock, INT64_MAX)) {
        }
        if (!dropped.empty()) {
            lock.unlock();
            dropped.clear();
            lock.lock();
        }
    }
    reap_locked(lock);
    lock.unlock();
    dropped.clear();
}

size_t Scheduler::live_threads() const {
    std::lock_guard lock(mutex_);
    size_t live = 0;
    // A finished thread can stay in the list until reap_locked takes it out, so it is skipped.
    for (const auto& thread : threads_)
        if (thread->state_ != SimThread::State::Finished)
            ++live;
    return live;
}

size_t Scheduler::pending_events() const {
    std::lock_guard lock(mutex_);
    size_t events = 0;
    // Thread wake-ups share the queue but do not count as events.
    for (const auto& [key, entry] : queue_)
        if (!entry.thread)
            ++events;
    return events;
}

} // namespace olbin::kernel
