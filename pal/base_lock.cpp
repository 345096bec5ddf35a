/*
 * Wraps pthread mutexes and turns failing calls on them into xptn_resource. One recursive mutex,
 * built on first use and never deleted, serves the model through lock_base and unlock_base.
 * base_guard pairs those two for a scope, while mutex does the same for a pthread mutex that the
 * caller owns.
 */
#include "pal/base_lock.h"

#include "pal/exceptions.h"

namespace pelm::vorl {

base_lock::base_lock() {
    pthread_mutexattr_t lock_attr;
    if (::pthread_mutexattr_init(&lock_attr) != 0)
        PELM_THROW(xptn_resource, "::pthread_mutexattr_init (&lock_attr)");
    if (::pthread_mutexattr_settype(&lock_attr, PTHREAD_MUTEX_RECURSIVE) != 0) {
        ::pthread_mutexattr_destroy(&lock_attr);
        PELM_THROW(xptn_resource, "::pthread_mutexattr_settype (&lock_attr,PTHREAD_MUTEX_RECURSIVE)");
    }
    // The result is kept until the attributes are destroyed, so a failing init does not leave them
    // behind; an initialised mutex no longer depends on them.
    const int init = ::pthread_mutex_init(&m_lock, &lock_attr);
    ::pthread_mutexattr_destroy(&lock_attr);
    if (init != 0)
        PELM_THROW(xptn_resource, "::pthread_mutex_init (&m_lock,&lock_attr)");
}

base_lock::~base_lock() { ::pthread_mutex_destroy(&m_lock); }

void base_lock::_lock() {
    if (::pthread_mutex_lock(&m_lock) != 0)
        PELM_THROW(xptn_resource, "::pthread_mutex_lock(&m_lock)");
}

void base_lock::_unlock() {
    if (::pthread_mutex_unlock(&m_lock) != 0)
        PELM_THROW(xptn_resource, "::pthread_mutex_unlock(&m_lock)");
}

namespace {

// Built on first use, so that model objects of other translation units' static initialisers
// find it; never destroyed before them.
base_lock& the_lock() {
    static base_lock* lock = new base_lock();
    return *lock;
}

} // namespace

void lock_base() { the_lock()._lock(); }
void unlock_base() { the_lock()._unlock(); }

base_guard::base_guard(const base* b) : m_base(b) {
    // The destructor makes the same test, which keeps lock and unlock paired. The pointer is only
    // compared with null, not followed.
    if (m_base)
        lock_base();
}

base_guard::~base_guard() {
    if (m_base)
        unlock_base();
}

mutex::mutex(pthread_mutex_t* m) : m_pthread_mutex(m) {
    if (::pthread_mutex_lock(m_pthread_mutex) != 0)
        PELM_THROW(xptn_resource, "::pthread_mutex_lock(m_pthread_mutex)");
}

mutex::~mutex() noexcept(false) {
    if (::pthread_mutex_unlock(m_pthread_mutex) != 0)
        PELM_THROW(xptn_resource, "::pthread_mutex_unlock(m_pthread_mutex)");
}

} // namespace pelm::vorl
