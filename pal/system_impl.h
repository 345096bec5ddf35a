// The root of the device model, platform part: the notification port on which every service
// notification and every driver callback of the model is delivered, the run loop that serves
// it, and the private thread that runs that loop when the creating thread runs none. It finds
// the driver's services (class OlbinFirewire) and follows their publication and termination;
// system<T> (system.h) keeps one bus per service.
//
// Threads: create on the caller's thread; scan, update, error and every bus callback on the
// notification thread (the private thread, or the creating thread when its loop was running;
// such a system is then also destroyed on that thread, which no callback runs beside).
// Destruction must not run while the destroying thread holds base_lock: it stops and joins the
// private thread, which may be waiting for the lock.
//
// Locks: scans take base_lock. m_mutex guards m_state and m_thread_running (and m_cond is
// broadcast at each change of them); it is never held while base_lock is taken.
#pragma once

#include "pal/exceptions.h"
#include "pal/lifetime.h"
#include "platform/user/IOKitLib.h"

#include <pthread.h>

#include <cstdint>

namespace pelm::vorl {

// The driver's service class.
inline constexpr const char* kPELM_VORL_DRV_STR = "OlbinFirewire";

class system_impl : public base {
public:
    enum state : uint32_t { starting = 0, running = 1, stopped = 2 };

    system_impl();

    // Enumerates the driver's services and attaches a bus for each; true when any was attached.
    virtual bool scan();
    // After a scan that changed something.
    virtual void update();
    // A failure on the notification thread.
    virtual void error(const pelm::exception::base& e);
    virtual ~system_impl();
    // Sets up the notifications and the run loop. With a private thread, returns once the first
    // scan was made and throws what it threw; inside a running loop, returns at once. Throws
    // xptn_resource when a platform call fails.
    virtual void create();
    virtual bool attach_bus(io_service_t id) = 0;
    // Whether `id` is among the currently matching services.
    virtual bool exists(io_service_t id);
    virtual void thread();
    virtual void callback_runloop_observer();

    static void* static_thread(void* system);
    static void static_callback_runloop_observer(CFRunLoopObserverRef observer,
                                                 CFRunLoopActivity activity, void* system);
    static void system_callback_bus_arrival_removal(void* system, io_iterator_t iterator);

    IONotificationPortRef notification_port() const { return m_io_notification; }
    uint32_t start_state();
    // Whether a private thread serves the port.
    bool has_private_thread() const { return m_thread_started; }

protected:
    // Takes the port's source off its loop and stops and joins the private thread, so no
    // callback runs any more. Idempotent; the first step of every destructor in the hierarchy,
    // since callbacks call virtual operations of the derived classes.
    void shutdown();

    IONotificationPortRef m_io_notification = nullptr;
    CFRunLoopRef m_io_runloop = nullptr;
    CFRunLoopSourceRef m_io_runloop_source = nullptr;
    pthread_t m_thread{};
    bool m_thread_started = false;
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    bool m_sync_initialised = false;
    uint32_t m_state = starting;
    // Whether the private thread is inside its run (set before it enters, cleared after).
    bool m_thread_running = false;
    pelm::exception::base m_exception;

private:
    io_iterator_t m_publish_iterator = IO_OBJECT_NULL;
    io_iterator_t m_terminate_iterator = IO_OBJECT_NULL;

    void set_state(uint32_t state);
    void stop_private_thread();
};

} // namespace pelm::vorl
