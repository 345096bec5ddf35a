/*
 * Implements the sources, the observers and the loop that serves them. A signal sets a flag in the
 * source and raises wake_count_ in each attached loop; a run notes that count before it looks at
 * the flags and sleeps only while it is unchanged, so a signal in between is not lost. A loop's
 * entries and a source's loops_ refer to each other: adding records the entry and then attaches,
 * removing erases the entry and then detaches, with the loop's lock released in between because a
 * source's lock comes first.
 */
#include "platform/user/RunLoop.h"

#include <algorithm>
#include <chrono>

namespace olbin::user {

// ^ RunLoopSource

RunLoopSource::RunLoopSource(int64_t order, std::function<void()> perform)
    : order_(order), perform_(std::move(perform)) {}

void RunLoopSource::signal() {
    // The loops are told while the source's lock is held, so a loop that detaches (and may
    // then be destroyed) is never told afterwards. Lock order: source, then loop.
    std::lock_guard lock(mutex_);
    if (!valid_)
        return;
    signalled_ = true;
    for (RunLoop* loop : loops_)
        loop->source_changed();
}

void RunLoopSource::invalidate() {
    std::vector<RunLoop*> loops;
    {
        std::lock_guard lock(mutex_);
        valid_ = false;
        signalled_ = false;
        // Copied so that the lock can be released: remove_source_everywhere calls detach, which
        // takes this same mutex and would deadlock if it were still held.
        loops = loops_;
    }
    // Needs a source owned by a shared_ptr. It also keeps the source alive while the loops drop
    // their references.
    auto self = shared_from_this();
    for (RunLoop* loop : loops)
        loop->remove_source_everywhere(self);
}

bool RunLoopSource::is_valid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

bool RunLoopSource::take_signal() {
    std::lock_guard lock(mutex_);
    if (!valid_ || !signalled_)
        return false;
    // Cleared before the perform, so a signal that arrives during it sets the flag again and leads
    // to another perform. When several loops share the source, the first to get here takes the
    // signal.
    signalled_ = false;
    return true;
}

void RunLoopSource::attach(RunLoop* loop) {
    std::lock_guard lock(mutex_);
    // Listed once per loop however many modes it is in, so a single detach is enough.
    if (std::find(loops_.begin(), loops_.end(), loop) == loops_.end())
        loops_.push_back(loop);
    // A signal given before the source joined this loop did not reach it, so a sleeping run is
    // woken now.
    if (signalled_)
        loop->source_changed();
}

void RunLoopSource::detach(RunLoop* loop) {
    std::lock_guard lock(mutex_);
    std::erase(loops_, loop);
}

// ^ RunLoopObserver

RunLoopObserver::RunLoopObserver(uint32_t activities, bool repeats, int64_t order,
                                 std::function<void(RunLoopActivity)> callout)
    : activities_(activities), repeats_(repeats), order_(order), callout_(std::move(callout)) {}

void RunLoopObserver::invalidate() {
    std::lock_guard lock(mutex_);
    valid_ = false;
}

bool RunLoopObserver::is_valid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

void RunLoopObserver::fire(RunLoopActivity activity) {
    {
        std::lock_guard lock(mutex_);
        if (!valid_ || (activities_ & activity) == 0)
            return;
        // Marked invalid before the callout, so a nested run started from the callout cannot fire
        // a one-shot observer again.
        if (!repeats_)
            valid_ = false;
    }
    callout_(activity);
}

// ^ RunLoop

RunLoop* RunLoop::current() {
    // The constructor is private, which rules out make_unique.
    thread_local std::unique_ptr<RunLoop> loop(new RunLoop);
    return loop.get();
}

RunLoop::~RunLoop() {
    std::vector<std::shared_ptr<RunLoopSource>> sources;
    {
        // Sources are collected here and detached after the lock is released, since detach takes
        // the source's lock. A source listed in two modes is detached twice, and the second time
        // finds nothing to erase.
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.source)
                sources.push_back(entry.source);
        entries_.clear();
    }
    for (const auto& source : sources)
        source->detach(this);
}

void RunLoop::add_source(const std::shared_ptr<RunLoopSource>& source, const std::string& mode) {
    if (!source || !source->is_valid())
        return;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.source == source && entry.mode == mode)
                return;
        entries_.push_back(Entry{mode, source, nullptr});
    }
    source->attach(this);
}

void RunLoop::remove_source(const std::shared_ptr<RunLoopSource>& source, const std::string& mode) {
    bool still_listed = false;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& entry) {
            return entry.source == source && entry.mode == mode;
        });
        // A source removed from one mode but still listed in another must stay attached, or its
        // signals would no longer wake this loop.
        still_listed = std::any_of(entries_.begin(), entries_.end(),
                                   [&](const Entry& entry) { return entry.source == source; });
        // Lets a sleeping run list its sources again and end as Finished when none is left.
        ++wake_count_;
        wake_.notify_all();
    }
    if (!still_listed && source)
        source->detach(this);
}

void RunLoop::remove_source_everywhere(const std::shared_ptr<RunLoopSource>& source) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& entry) { return entry.source == source; });
        ++wake_count_;
        wake_.notify_all();
    }
    if (source)
        source->detach(this);
}

bool RunLoop::contains_source(const std::shared_ptr<RunLoopSource>& source,
                              const std::string& mode) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.source == source && entry.mode == mode;
    });
}

void RunLoop::add_observer(const std::shared_ptr<RunLoopObserver>& observer,
                           const std::string& mode) {
    if (!observer)
        return;
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
        if (entry.observer == observer && entry.mode == mode)
            return;
    entries_.push_back(Entry{mode, nullptr, observer});
}

void RunLoop::remove_observer(const std::shared_ptr<RunLoopObserver>& observer,
                              const std::string& mode) {
    // No wake is needed, unlike in remove_source: observers do not decide whether a run goes on.
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) {
        return entry.observer == observer && entry.mode == mode;
    });
}

bool RunLoop::in_mode(const std::string& entry_mode, const std::string& run_mode) const {
    return entry_mode == run_mode || entry_mode == kCommonModes;
}

// The caller holds mutex_. A source listed both for the mode and for the common modes appears
// once. Lower orders come first, and the stable sort keeps equal ones in the order they were
// added.
std::vector<std::shared_ptr<RunLoopSource>> RunLoop::sources_of(const std::string& mode) const {
    std::vector<std::shared_ptr<RunLoopSource>> sources;
    for (const auto& entry : entries_)
        if (entry.source && in_mode(entry.mode, mode) &&
            std::find(sources.begin(), sources.end(), entry.source) == sources.end())
            sources.push_back(entry.source);
    std::stable_sort(sources.begin(), sources.end(),
                     [](const auto& a, const auto& b) { return a->order() < b->order(); });
    return sources;
}

// Observers are copied out and fired without the lock, so a callout may change the entries or
// start a nested run. One that is invalidated by an earlier callout is still in the copy, but
// fire() skips it.
void RunLoop::notify(const std::string& mode, RunLoopActivity activity) {
    std::vector<std::shared_ptr<RunLoopObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.observer && in_mode(entry.mode, mode))
                observers.push_back(entry.observer);
    }
    std::stable_sort(observers.begin(), observers.end(),
                     [](const auto& a, const auto& b) { return a->order() < b->order(); });
    for (const auto& observer : observers)
        observer->fire(activity);
    std::lock_guard lock(mutex_);
    std::erase_if(entries_,
                  [](const Entry& entry) { return entry.observer && !entry.observer->is_valid(); });
}

void RunLoop::source_changed() {
    std::lock_guard lock(mutex_);
    // A count instead of a flag lets each run, nested ones included, compare against its own
    // earlier reading without resetting anything for the others.
    ++wake_count_;
    wake_.notify_all();
}

RunLoop::RunResult RunLoop::run_in_mode(const std::string& mode, std::optional<double> seconds,
                                        bool return_after_source) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    // A negative limit counts as zero, which still gives the signalled sources one pass before the
    // run can time out.
    if (seconds)
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(std::max(0.0, *seconds)));
    Run run{mode};
    {
        std::lock_guard lock(mutex_);
        // A mode without sources returns before the run is registered, so not even the entry
        // observers are called.
        if (sources_of(mode).empty())
            return RunResult::Finished;
        runs_.push_back(&run);
    }
    notify(mode, kRunLoopEntry);

    RunResult result = RunResult::Finished;
    for (;;) {
        uint64_t seen;
        std::vector<std::shared_ptr<RunLoopSource>> sources;
        {
            std::lock_guard lock(mutex_);
            // A stop made from within a perform is noticed here, after the rest of that pass has
            // been served.
            if (run.stopped) {
                result = RunResult::Stopped;
                break;
            }
            // Read under the same lock as the sources and before any signal is taken. If the count
            // is 7 here and a signal during the pass makes it 8, the wait below returns at once.
            seen = wake_count_;
            sources = sources_of(mode);
        }
        if (sources.empty()) {
            result = RunResult::Finished;
            break;
        }
        notify(mode, kRunLoopBeforeSources);
        bool performed = false;
        for (const auto& source : sources) {
            // The list is a copy, so a source invalidated by an earlier perform is still in it;
            // take_signal refuses it.
            if (!source->take_signal())
                continue;
            source->perform_();
            performed = true;
            // The sources not reached keep their flag, and the next run finds it before it waits.
            if (return_after_source)
                break;
        }
        if (performed && return_after_source) {
            result = RunResult::HandledSource;
            break;
        }

        notify(mode, kRunLoopBeforeWaiting);
        bool timed_out = false;
        {
            std::unique_lock lock(mutex_);
            waiting_ = true;
            auto woken = [&] { return wake_count_ != seen || run.stopped; };
            // The predicate is tested before the clock, so a wake that is already pending gets
            // another round even when the deadline has passed.
            if (deadline)
                timed_out = !wake_.wait_until(lock, *deadline, woken);
            else
                wake_.wait(lock, woken);
            waiting_ = false;
        }
        // Sent after a timeout or a stop as well, so each BeforeWaiting is followed by an
        // AfterWaiting.
        notify(mode, kRunLoopAfterWaiting);
        if (timed_out) {
            result = RunResult::TimedOut;
            break;
        }
    }
    notify(mode, kRunLoopExit);
    std::lock_guard lock(mutex_);
    // runs_ points at a Run on this stack frame, which is why the loop is left by break and not by
    // return.
    std::erase(runs_, &run);
    return result;
}

void RunLoop::run() {
    run_in_mode(kDefaultMode, std::nullopt, false);
}

void RunLoop::stop() {
    std::lock_guard lock(mutex_);
    if (runs_.empty())
        return;
    // With one run nested in another, a first stop ends the inner one; a second, made after that
    // has left runs_, ends the outer.
    runs_.back()->stopped = true;
    ++wake_count_;
    wake_.notify_all();
}

void RunLoop::wake_up() {
    source_changed();
}

bool RunLoop::is_running() const {
    std::lock_guard lock(mutex_);
    return !runs_.empty();
}

std::optional<std::string> RunLoop::current_mode() const {
    std::lock_guard lock(mutex_);
    if (runs_.empty())
        return std::nullopt;
    return runs_.back()->mode;
}

bool RunLoop::is_waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

} // namespace olbin::user
