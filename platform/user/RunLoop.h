// A small run loop in the manner of Core Foundation's: a per-thread loop that waits for its
// sources to be signalled and performs them, calls observers at run-loop activities, and can
// be stopped from any thread. Notification ports deliver asynchronous results and service
// notifications through a source on such a loop, so every callback of a client runs on the
// thread that runs the loop.
//
// Modes: sources and observers are added for a mode; a run serves one mode, and the common
// modes (kCommonModes) belong to every run. Stopping ends the run in progress only: a stop
// while nothing runs is forgotten (so a stale stop never ends a later run).
//
// Thread use: RunLoop::current() makes the calling thread's loop; run() only on that thread;
// add/remove, stop, wake_up, is_running and current_mode from any thread. The order of the
// user library's locks is written in Link.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace olbin::user {

class RunLoop;

// Activities at which observers are called (bit values as Core Foundation's).
enum RunLoopActivity : uint32_t {
    kRunLoopEntry = 1u << 0,
    kRunLoopBeforeTimers = 1u << 1,
    kRunLoopBeforeSources = 1u << 2,
    kRunLoopBeforeWaiting = 1u << 5,
    kRunLoopAfterWaiting = 1u << 6,
    kRunLoopExit = 1u << 7,
    kRunLoopAllActivities = 0x0FFFFFFFu,
};

inline constexpr const char* kDefaultMode = "kCFRunLoopDefaultMode";
inline constexpr const char* kCommonModes = "kCFRunLoopCommonModes";

// Work that a loop performs once each time it has been signalled (signals before a perform
// coalesce). Any thread may signal; the perform runs on the loop's thread.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
public:
    RunLoopSource(int64_t order, std::function<void()> perform);

    void signal();
    // After invalidate the source is never performed again and leaves every loop.
    void invalidate();
    bool is_valid() const;
    int64_t order() const { return order_; }

private:
    friend class RunLoop;
    // Takes the signal if set and the source is valid; true when it must be performed.
    bool take_signal();
    void attach(RunLoop* loop);
    void detach(RunLoop* loop);

    const int64_t order_;
    std::function<void()> perform_;
    // Guards signalled_, valid_ and loops_. Held while the loops in loops_ are told of a
    // signal (RunLoop::source_changed takes the loop's lock): source before loop.
    mutable std::mutex mutex_;
    bool signalled_ = false;
    bool valid_ = true;
    std::vector<RunLoop*> loops_;
};

// Called at the activities of its mask; a non-repeating observer is invalidated after its
// first call.
class RunLoopObserver {
public:
    RunLoopObserver(uint32_t activities, bool repeats, int64_t order,
                    std::function<void(RunLoopActivity)> callout);

    void invalidate();
    bool is_valid() const;
    int64_t order() const { return order_; }

private:
    friend class RunLoop;
    // Calls the callout when the activity is in the mask and the observer is valid.
    void fire(RunLoopActivity activity);

    const uint32_t activities_;
    const bool repeats_;
    const int64_t order_;
    std::function<void(RunLoopActivity)> callout_;
    // Guards valid_; never held while the callout runs.
    mutable std::mutex mutex_;
    bool valid_ = true;
};

class RunLoop {
public:
    enum class RunResult { Finished = 1, Stopped = 2, TimedOut = 3, HandledSource = 4 };

    // The calling thread's loop, created on first use; it lives as long as the thread.
    static RunLoop* current();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    void add_source(const std::shared_ptr<RunLoopSource>& source, const std::string& mode);
    void remove_source(const std::shared_ptr<RunLoopSource>& source, const std::string& mode);
    // Removes the source from every mode.
    void remove_source_everywhere(const std::shared_ptr<RunLoopSource>& source);
    bool contains_source(const std::shared_ptr<RunLoopSource>& source,
                         const std::string& mode) const;
    void add_observer(const std::shared_ptr<RunLoopObserver>& observer, const std::string& mode);
    void remove_observer(const std::shared_ptr<RunLoopObserver>& observer, const std::string& mode);

    // Runs `mode` until stopped, until the mode has no sources left (Finished), for at most
    // `seconds` (TimedOut; none = no limit), or, with `return_after_source`, after the first
    // source performed (HandledSource). The owning thread only; runs nest.
    RunResult run_in_mode(const std::string& mode, std::optional<double> seconds,
                          bool return_after_source);
    // run_in_mode(kDefaultMode) until stopped or finished.
    void run();

    // Ends the innermost run in progress; nothing when the loop is not running. Any thread.
    void stop();
    // Makes a waiting run look at its sources again. Any thread.
    void wake_up();
    bool is_running() const;
    // The mode of the innermost run, or none when not running.
    std::optional<std::string> current_mode() const;
    // True while a run waits for a source.
    bool is_waiting() const;

private:
    RunLoop() = default;
    friend class RunLoopSource;
    struct Entry {
        std::string mode;
        std::shared_ptr<RunLoopSource> source;
        std::shared_ptr<RunLoopObserver> observer;
    };
    struct Run {
        std::string mode;
        bool stopped = false;
    };
    bool in_mode(const std::string& entry_mode, const std::string& run_mode) const;
    std::vector<std::shared_ptr<RunLoopSource>> sources_of(const std::string& mode) const;
    void notify(const std::string& mode, RunLoopActivity activity);
    // Called by a source when it is signalled or invalidated.
    void source_changed();

    // Guards entries_, runs_ (and each Run's stopped), wake_count_ and waiting_; wake_ waits on
    // it. Innermost of the user library's locks: released before a source is attached,
    // detached or performed and before an observer fires.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Entry> entries_;
    std::vector<Run*> runs_; // innermost last
    uint64_t wake_count_ = 0;
    bool waiting_ = false;
};

} // namespace olbin::user
