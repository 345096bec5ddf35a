// The scheduler of one simulated computer: it decides which simulated thread or inline event
// runs next, in a fixed order (wake time, then sequence number; equal times first-in
// first-out), so the same inputs give the same interleaving on every run.
//
// Two kinds of work:
// - Inline events: plain callbacks that run on the scheduler's own thread with no thread
//   switch. They are the contexts that never block: the FireWire context, isochronous
//   completion, the devices' per-cycle work, timer dispatch. An inline event that blocks or
//   takes a gate is a programmer error and aborts (KernelAssert.h).
// - Simulated threads (SimThread.h): blocking code. Every blocking primitive (sleep, wait
//   queues, gates) is a scheduling point where the turn goes back to the scheduler.
//
// Virtual mode: when nothing is runnable the clock jumps to the next deadline; a thread outside
// the machine (the test) drives it with run_for and run_until. Real mode: a loop thread of the
// scheduler runs everything as the wall clock reaches it; outside threads post work and wait.
#pragma once

#include "platform/kernel/Clock.h"
#include "platform/kernel/SimThread.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace olbin::kernel {

class Machine;
class WaitQueue;

// Identifies a pending inline event, for cancel(). A default handle names no event.
struct EventHandle {
    Nanos when{0};
    uint64_t seq = 0;
    bool valid() const { return seq != 0; }
};

// Thrown out of a blocking primitive when the machine shuts down while a simulated thread is
// still blocked, so the thread unwinds and can be joined. Not an error to catch. Blocking
// calls made while it unwinds return at once.
struct ThreadAbort {};

class Scheduler {
public:
    Scheduler(Machine& machine, Clock& clock);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Real mode: how late an inline event may run while an onlooker is there, so that one wake
    // of the loop runs every event due within it (threads wake on time).
    static constexpr Nanos kRealTimeSlack = std::chrono::milliseconds(1);
    // Real mode without an onlooker: inline events wait for the next thread or outside work,
    // at most this long, and are caught up then.
    static constexpr Nanos kUnwatchedSlack = std::chrono::milliseconds(100);
    // Real mode: how far the machine time may fall behind the wall clock. A machine slower
    // than real time (a sanitizer build) would fall ever further behind; beyond this its work
    // reads the wall clock less this lag instead of its due time, so what it schedules next
    // comes later and the machine slips, as a real computer's late work would.
    static constexpr Nanos kMostLag = std::chrono::milliseconds(250);

    // Real mode: someone outside that may see the machine's work as it happens, not only
    // through a thread's answer: a client connected to the machine's socket (its notifications
    // and mapped memory), an outside thread waiting for a job or a predicate. While one is
    // there, per-cycle work runs within kRealTimeSlack of its time; the order of everything
    // and the times the machine reads are the same either way. Any thread.
    // A `waiting` onlooker is an outside caller waiting for an answer (a socket request): while
    // one waits, inline events run on time, since the answer may hang on a bus transfer.
    class Onlooker {
    public:
        explicit Onlooker(Scheduler& scheduler, bool waiting = false);
        ~Onlooker();
        Onlooker(const Onlooker&) = delete;
        Onlooker& operator=(const Onlooker&) = delete;

    private:
        Scheduler& scheduler_;
        bool waiting_;
    };

    Machine& machine() const { return machine_; }
    Clock& clock() const { return clock_; }
    Nanos now() const { return clock_.now(); }

    // Inline events. Thread-safe: any thread, including OS threads outside the machine. A time
    // in the past means "as soon as possible" (it runs after the entries already due). The
    // context names the logical context for diagnostics ("firewire", "isoch", "timer").
    EventHandle schedule_at(Nanos uptime, std::function<void()> fn, const char* context = "inline");
    EventHandle schedule_after(Nanos delay, std::function<void()> fn,
                               const char* context = "inline");
    // Removes a pending event. True when it was pending (it will not run); false when it has
    // run, is running or was never scheduled. Thread-safe.
    bool cancel(EventHandle handle);

    // Creates a simulated thread, runnable at the current time behind the entries already
    // due. Thread-safe. The scheduler owns the thread and joins it when it finishes.
    SimThread* spawn(std::string name, std::function<void()> body);

    // Scheduling points; simulated threads only.
    void sleep_until(Nanos uptime);
    void sleep_for(Nanos duration);
    // Gives the turn to everything else that is due now, then continues.
    void yield_now();

    // Drives the machine; outside threads only (never a simulated thread or inline event).
    // Virtual mode: runs every entry due within `duration`, then sets the clock to the end of
    // the window. Real mode: waits `duration` of wall time while the loop thread runs.
    void run_for(Nanos duration);
    // Runs until `predicate` holds (checked first, then after every entry, on the thread that
    // runs the entries) or `limit` has passed; returns the predicate's last value. In virtual
    // mode the clock stays at the entry that made the predicate true.
    bool run_until(const std::function<bool()>& predicate, Nanos limit);

    // Real mode only: starts and stops the loop thread (the Machine does this).
    void start_loop_thread();
    void stop_loop_thread();

    // Ends every simulated thread: threads still blocked get ThreadAbort out of their blocking
    // call. Joins them all and drops pending events. Outside threads only; idempotent.
    void shutdown();

    // Context of the calling thread.
    static bool in_inline_event();
    static Scheduler* current();
    // True on a simulated thread that shutdown is aborting: its blocking calls no longer
    // block (they throw ThreadAbort, or return at once while it unwinds).
    static bool aborting();

    size_t live_threads() const;
    size_t pending_events() const;

private:
    friend class WaitQueue;
    friend class SimThread;

    struct Key {
        int64_t when_ns;
        uint64_t seq;
        bool operator<(const Key& other) const {
            return when_ns != other.when_ns ? when_ns < other.when_ns : seq < other.seq;
        }
    };
    struct Entry {
        // Exactly one of fn (inline event) and thread (a thread to wake) is set.
        std::function<void()> fn;
        SimThread* thread = nullptr;
        const char* context = "";
        // An inline event an outside thread posted (it may be waiting for it): in real mode the
        // loop wakes for it on time, as for a thread.
        bool from_outside = false;
    };
    struct Watcher;

    Key insert_locked(int64_t when_ns, Entry entry);
    void make_ready_locked(SimThread* thread);
    void erase_wake_entry_locked(SimThread* thread);
    // For a thread being aborted: throws ThreadAbort the first time, later returns true (the
    // blocking call then returns at once). False for a thread that is not aborted.
    bool abort_check_locked(SimThread* self);
    // Blocks the calling simulated thread until a wake entry for it runs. The caller has put
    // that entry (or a wait-queue registration) in place. Throws ThreadAbort on shutdown.
    void block_current_locked(std::unique_lock<std::mutex>& lock, SimThread* self);
    SimThread* require_current_thread(const char* operation) const;
    // One step of the loop: runs the first entry if it is due by `horizon_ns`, reading its due
    // time as the time, or `earliest_ns` if that is later (the real-mode slip, see kMostLag).
    // False when nothing is due.
    bool step_locked(std::unique_lock<std::mutex>& lock, int64_t horizon_ns,
                     int64_t earliest_ns = INT64_MIN);
    void run_thread_turn_locked(std::unique_lock<std::mutex>& lock, SimThread* thread);
    void reap_locked(std::unique_lock<std::mutex>& lock);
    void loop_thread_main();
    // Real mode: when the loop wakes next. A thread (which may answer a socket or an outside
    // caller) and work an outside thread posted run at their time; other inline events wait up
    // to kRealTimeSlack (kUnwatchedSlack without an onlooker), so one wake runs all the
    // per-cycle work that came due meanwhile. The queue is not empty.
    int64_t real_wake_locked() const;
    void check_watchers_locked();

    Machine& machine_;
    Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable loop_cv_;
    std::map<Key, Entry> queue_;
    uint64_t next_seq_ = 1;
    uint64_t next_thread_id_ = 1;
    std::vector<std::unique_ptr<SimThread>> threads_;
    SimThread* running_ = nullptr;
    bool driving_ = false;
    bool shutting_down_ = false;
    bool loop_stop_ = false;
    std::thread loop_thread_;
    std::vector<Watcher*> watchers_;
    size_t onlookers_ = 0;
    size_t waiting_callers_ = 0;
};

} // namespace olbin::kernel
