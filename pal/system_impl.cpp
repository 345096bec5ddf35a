/*
 * Follows the driver's services by answering IOKit publication and termination notifications with
 * a full rescan. create arms both notifications and puts the port's source on a run loop: the
 * caller's if one is running, otherwise that of a private thread, whose first loop entry makes the
 * first scan while create waits on m_cond. After that the notification callback drains its
 * iterator and calls the virtual scan and update. Teardown goes the other way: shutdown removes
 * the source and joins the thread before the destructor releases the iterators, the port and the
 * mutex.
 */
#include "pal/system_impl.h"

#include "pal/qlm_trace.h"
#include "shared/version_word.h"

namespace pelm::vorl {

namespace {

constexpr uint32_t kTraceCall = 0x10100;
constexpr uint32_t kTraceFailure = 0x10040;

// Releases an IOKit object at the end of its scope.
struct io_object_owner {
    // Owners are brace-initialised in place and not copied, since a copy would release the same
    // object twice.
    io_object_t object = IO_OBJECT_NULL;
    ~io_object_owner() {
        if (object != IO_OBJECT_NULL)
            IOObjectRelease(object);
    }
};

// IOKit sends further notifications for an iterator only once it has been read to its end, so this
// loop arms the notification as well as releasing what it yields.
void drain(io_iterator_t iterator) {
    while (io_object_t object = IOIteratorNext(iterator))
        IOObjectRelease(object);
}

} // namespace

system_impl::system_impl() {
    // Comes before the first trace_std, which would otherwise test a zero enable word and send
    // nothing; the destructor closes the connection after its last message for the same reason.
    QLM_OpenConnection();
    trace_std(0x100, 0x7DC036, kDriverVersionWord);
}

system_impl::~system_impl() {
    trace_std(kTraceCall, 0x7DC043, trace_address(this));
    // When system<T>'s destructor has already done this, the repeat finds m_io_runloop null and
    // m_thread_started false and does nothing.
    shutdown();
    if (m_publish_iterator != IO_OBJECT_NULL)
        IOObjectRelease(m_publish_iterator);
    if (m_terminate_iterator != IO_OBJECT_NULL)
        IOObjectRelease(m_terminate_iterator);
    if (m_io_notification)
        IONotificationPortDestroy(m_io_notification);
    m_io_notification = nullptr;
    // The source was obtained with a Get call and belongs to the port, so it is forgotten here and
    // not released.
    m_io_runloop_source = nullptr;
    m_io_runloop = nullptr;
    // Set only on create's private-thread path; destroying a mutex that was never initialised is
    // undefined.
    if (m_sync_initialised) {
        pthread_cond_destroy(&m_cond);
        pthread_mutex_destroy(&m_mutex);
    }
    trace_std(0x100, 0x7DC072);
    QLM_CloseConnection();
}

void system_impl::shutdown() {
    // Destructors call this, and an exception escaping from one would end the program.
    try {
        // The source leaves the loop first, so no callback starts once the loop runs again; then
        // the private thread is stopped and joined, whatever its start-up ended in.
        if (m_io_runloop && m_io_runloop_source)
            CFRunLoopRemoveSource(m_io_runloop, m_io_runloop_source, kCFRunLoopDefaultMode);
        stop_private_thread();
    } catch (const pelm::exception::base&) {
    }
    // A private loop ended with its thread.
    m_io_runloop = nullptr;
}

void system_impl::stop_private_thread() {
    if (!m_thread_started)
        return;
    {
        mutex hold(&m_mutex);
        // A stop reaches only a run in progress; keep stopping until the thread has left it.
        while (m_thread_running || m_state == starting) {
            // Null until the private thread has recorded its loop; the timed wait below gives up
            // the mutex so that it can.
            if (m_io_runloop)
                CFRunLoopStop(m_io_runloop);
            timespec soon;
            clock_gettime(CLOCK_REALTIME, &soon);
            // The deadline is absolute and its nanoseconds must stay below one second: 995,000,000
            // + 10,000,000 becomes one more second and 5,000,000.
            soon.tv_nsec += 10 * 1000000L;
            if (soon.tv_nsec >= 1000000000L) {
                soon.tv_sec += 1;
                soon.tv_nsec -= 1000000000L;
            }
            pthread_cond_timedwait(&m_cond, &m_mutex, &soon);
        }
    }
    pthread_join(m_thread, nullptr);
    m_thread_started = false;
}

uint32_t system_impl::start_state() {
    // Inside the caller's own loop the mutex was never initialised and must not be locked.
    if (!m_sync_initialised)
        return m_state;
    mutex hold(&m_mutex);
    return m_state;
}

void system_impl::set_state(uint32_t state) {
    // The state changes under the mutex that create holds between testing it and waiting, so the
    // broadcast cannot fall between the two.
    mutex hold(&m_mutex);
    m_state = state;
    if (pthread_cond_broadcast(&m_cond) != 0)
        PELM_THROW(xptn_resource, "::pthread_cond_broadcast(&m_cond)");
}

void system_impl::create() {
    trace_std(kTraceCall, 0x7DC11F, trace_address(this));
    m_io_notification = IONotificationPortCreate(kIOMasterPortDefault);
    if (!m_io_notification)
        PELM_THROW(xptn_resource, "m_io_notification = IONotificationPortCreate(kIOMasterPortDefault)");
    // The call consumes the matching dictionary, so each registration builds its own.
    if (IOServiceAddMatchingNotification(m_io_notification, kIOFirstPublishNotification,
                                         IOServiceMatching(kPELM_VORL_DRV_STR),
                                         system_callback_bus_arrival_removal, this,
                                         &m_publish_iterator) != kIOReturnSuccess)
        PELM_THROW(xptn_resource, "::IOServiceAddMatchingNotification(kIOFirstPublishNotification)");
    drain(m_publish_iterator);
    if (IOServiceAddMatchingNotification(m_io_notification, kIOTerminatedNotification,
                                         IOServiceMatching(kPELM_VORL_DRV_STR),
                                         system_callback_bus_arrival_removal, this,
                                         &m_terminate_iterator) != kIOReturnSuccess)
        PELM_THROW(xptn_resource, "::IOServiceAddMatchingNotification(kIOTerminatedNotification)");
    drain(m_terminate_iterator);
    m_io_runloop_source = IONotificationPortGetRunLoopSource(m_io_notification);
    if (!m_io_runloop_source)
        PELM_THROW(xptn_resource, "m_io_runloop_source");

    CFRunLoopRef current = CFRunLoopGetCurrent();
    // A loop has a current mode only while it is running, which is how a caller that already
    // serves its loop is told from one that does not. The mode is a copy and has to be released.
    if (CFStringRef mode = CFRunLoopCopyCurrentMode(current)) {
        CFRelease(mode);
        m_io_runloop = current;
        CFRunLoopAddSource(current, m_io_runloop_source, kCFRunLoopDefaultMode);
        return;
    }

    if (pthread_mutex_init(&m_mutex, nullptr) != 0)
        PELM_THROW(xptn_resource, "::pthread_mutex_init(&m_mutex, NULL)");
    if (pthread_cond_init(&m_cond, nullptr) != 0) {
        // m_sync_initialised is still false, so the destructor would not destroy this mutex.
        pthread_mutex_destroy(&m_mutex);
        PELM_THROW(xptn_resource, "::pthread_cond_init(&m_cond, NULL)");
    }
    m_sync_initialised = true;
    // Held across pthread_create: the new thread blocks on its first lock until the wait below
    // releases the mutex, by which time m_thread_started is set. The caller must not hold
    // base_lock, because the first scan takes it while this thread waits.
    mutex hold(&m_mutex);
    if (pthread_create(&m_thread, nullptr, static_thread, this) != 0)
        PELM_THROW(xptn_resource, "::pthread_create(&m_thread, NULL, static_thread, this)");
    m_thread_started = true;
    while (m_state == starting)
        if (pthread_cond_wait(&m_cond, &m_mutex) != 0)
            PELM_THROW(xptn_resource, "::pthread_cond_wait(&m_cond, &m_mutex)");
    // The callback stores m_exception before it sets the state under the mutex, so the exception
    // is complete when read here.
    if (m_state != running)
        throw m_exception;
}

void* system_impl::static_thread(void* system) {
    static_cast<system_impl*>(system)->thread();
    return nullptr;
}

void system_impl::thread() {
    try {
        {
            mutex hold(&m_mutex);
            // Tells stop_private_thread that there is a run to stop, even after the state has left
            // starting.
            m_thread_running = true;
            m_io_runloop = CFRunLoopGetCurrent();
        }
        CFRunLoopObserverContext context{0, this};
        // Added before CFRunLoopRun so that the loop's first entry, which precedes any source
        // being served, triggers the first scan.
        CFRunLoopObserverRef observer =
            CFRunLoopObserverCreate(nullptr, kCFRunLoopEntry, true, 0,
                                    static_callback_runloop_observer, &context);
        if (!observer)
            PELM_THROW(xptn_resource, "::CFRunLoopObserverCreate(kCFRunLoopEntry)");
        CFRunLoopAddObserver(m_io_runloop, observer, kCFRunLoopDefaultMode);
        CFRunLoopAddSource(m_io_runloop, m_io_runloop_source, kCFRunLoopDefaultMode);
        // Returns after CFRunLoopStop, or once the default mode has no source left, which shutdown
        // brings about by removing it.
        CFRunLoopRun();
        CFRunLoopRemoveObserver(m_io_runloop, observer, kCFRunLoopDefaultMode);
        CFRelease(observer);
    } catch (const pelm::exception::base& e) {
        error(e);
    } catch (...) {
        error(PELM_XPTN_WRAPPED(xptn_internal));
    }
    // Reached after a failure too: create's wait and stop_private_thread's loop both depend on
    // these two values to end.
    try {
        mutex hold(&m_mutex);
        m_thread_running = false;
        m_state = stopped;
        pthread_cond_broadcast(&m_cond);
    } catch (const pelm::exception::base& e) {
        error(e);
    }
}

void system_impl::static_callback_runloop_observer(CFRunLoopObserverRef, CFRunLoopActivity,
                                                   void* system) {
    static_cast<system_impl*>(system)->callback_runloop_observer();
}

void system_impl::callback_runloop_observer() {
    // Only the first entry of the loop makes the first scan.
    if (start_state() != starting)
        return;
    uint32_t state = running;
    try {
        // Exceptions are caught here because they must not unwind through the run loop's C frames.
        if (scan())
            update();
    } catch (const xptn_resource_file& e) {
        // This one kind of failure is only reported: the state stays running, so create returns
        // normally. Its handler has to stand before the one for the base type.
        error(e);
    } catch (const pelm::exception::base& e) {
        m_exception = e;
        state = stopped;
    } catch (...) {
        m_exception = PELM_XPTN_WRAPPED(xptn_internal);
        state = stopped;
    }
    try {
        set_state(state);
    } catch (const pelm::exception::base& e) {
        error(e);
    }
    // After a failed first scan the loop keeps serving the port until the system is destroyed.
}

void system_impl::system_callback_bus_arrival_removal(void* refcon, io_iterator_t iterator) {
    auto* system = static_cast<system_impl*>(refcon);
    trace_std(kTraceCall, 0x7DC080, trace_address(system));
    if (!system)
        return;
    // No reference is held here: the system's destruction stops this thread's loop and waits
    // for this callback to end before it releases anything.
    drain(iterator);
    // The iterator was drained first, so a service that arrives during this scan raises a new
    // notification instead of being missed. The scan compares the whole service list, so what the
    // iterator held does not matter.
    try {
        if (system->scan())
            system->update();
    } catch (const pelm::exception::base& e) {
        trace_std(kTraceFailure, 0x7DC08C, trace_address(system));
        system->error(e);
    } catch (...) {
        trace_std(kTraceFailure, 0x7DC092, trace_address(system));
        system->error(PELM_XPTN_WRAPPED(xptn_internal));
    }
}

bool system_impl::scan() {
    base_guard guard(this);
    trace_std(kTraceCall, 0x7DC174, trace_address(this));
    io_object_owner services;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kPELM_VORL_DRV_STR),
                                     &services.object) != kIOReturnSuccess)
        return false;
    bool attached = false;
    while (io_service_t service = IOIteratorNext(services.object)) {
        io_object_owner owned{service};
        // attach_bus stands first so that it runs for every service; the other way round, the
        // first success would short-circuit the rest. system<T> answers false for a service it
        // already lists, which makes rescanning harmless.
        attached = attach_bus(service) || attached;
    }
    return attached;
}

bool system_impl::exists(io_service_t id) {
    io_object_owner services;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kPELM_VORL_DRV_STR),
                                     &services.object) != kIOReturnSuccess)
        return false;
    while (io_service_t service = IOIteratorNext(services.object)) {
        io_object_owner owned{service};
        // Two handles for one service may differ in value, so they are compared by IOKit and not
        // with ==.
        if (IOObjectIsEqualTo(service, id))
            return true;
    }
    return false;
}

void system_impl::update() {}
void system_impl::error(const pelm::exception::base&) {}

} // namespace pelm::vorl
