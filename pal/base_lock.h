// The device model's one process-wide recursive lock, its scoped guard and the scoped lock over
// a given POSIX mutex.
//
// base_lock serialises every operation on the model (system, buses, devices, listener lists,
// referrer lists). It is recursive, so a model operation may call others and a listener called
// under it may call back into the model on the same thread.
//
// Lock order: base_lock may be held when a pelm::vorl::mutex (a bus's ready flag, the system's
// start-up state) is taken; nothing takes base_lock while holding one of those.
//
// Thread use: any thread. Built during static initialisation, destroyed at exit; the model must
// not be used before or after.
#pragma once

#include <pthread.h>

namespace pelm::vorl {

class base;

class base_lock {
public:
    // Throws xptn_resource when a pthread call fails.
    base_lock();
    ~base_lock();
    base_lock(const base_lock&) = delete;
    base_lock& operator=(const base_lock&) = delete;

    void _lock();
    void _unlock();

private:
    pthread_mutex_t m_lock;
};

// The one instance.
void lock_base();
void unlock_base();

// Holds base_lock for its scope when given a model object (or &s_root_base); a null base takes
// nothing.
class base_guard {
public:
    explicit base_guard(const base* b);
    ~base_guard();
    base_guard(const base_guard&) = delete;
    base_guard& operator=(const base_guard&) = delete;

private:
    const base* m_base;
};

// Locks a POSIX mutex for its scope (used with a condition variable). A failing lock or unlock
// throws xptn_resource (an unlock failing while an exception unwinds ends the process).
class mutex {
public:
    explicit mutex(pthread_mutex_t* m);
    ~mutex() noexcept(false);
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

private:
    pthread_mutex_t* m_pthread_mutex;
};

} // namespace pelm::vorl
