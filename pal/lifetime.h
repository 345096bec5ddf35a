// Lifetime of the device model's objects. Every model object (system, bus, device) derives from
// pelm::vorl::base, which lists who refers to it, and is held only through
// pelm::vorl::reference. A reference held as a member of another model object names that object
// as its owner; any other reference (a window's, a listener's, a local variable's) has a null
// owner and is a root. An object lives while some chain of referrers from it reaches a root, so
// the model's cycles (a device refers to its bus, the bus lists the device) keep nothing alive.
//
// Thread use: any thread. Referrer lists and the reachability walk are touched only under
// base_lock (taken by _attach and _detach). Deleting an unreachable object happens on the thread
// that released the last reference, without base_lock held (a system's destructor joins its
// thread, which may need the lock).
#pragma once

#include "pal/base_lock.h"

#include <type_traits>
#include <vector>

namespace pelm::vorl {

template <class T>
class reference;

class base {
public:
    base() = default;
    base(const base&) = delete;
    base& operator=(const base&) = delete;

    // Called only by reference.
    void _attach(base* referrer);
    // True: the object is now unreachable and the caller deletes it.
    bool _detach(base* referrer);
    bool _unreachable();

    // How many references are registered (for tests and diagnostics).
    size_t referrer_count() const;
    // Set once the object is unreachable and its deletion has begun. Under base_lock.
    bool _detaching() const { return m_detaching; }

    // Not virtual: model classes are deleted through their own virtual destructors.
    ~base() = default;

private:
    std::vector<base*> m_referrers;
    bool m_marked = false;
    bool m_detaching = false;
};

// A base no reference ever targets: what base_guard is given where code must take base_lock
// with no model object at hand.
extern base s_root_base;

template <class T>
class reference {
public:
    explicit reference(base* owner = nullptr) : m_owner(owner) {}
    // A copy carries the owner of the reference it copies.
    reference(const reference& other) : m_object(other.m_object), m_owner(other.m_owner) {
        if (m_object)
            as_base(m_object)->_attach(m_owner);
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    reference(const reference<U>& other) : m_object(other.get()), m_owner(other.owner()) {
        if (m_object)
            as_base(m_object)->_attach(m_owner);
    }
    ~reference() { _release(); }

    // Releases the current object, then holds `object` with this reference's own owner.
    reference& operator=(T* object) {
        _release();
        m_object = object;
        if (m_object)
            as_base(m_object)->_attach(m_owner);
        return *this;
    }
    reference& operator=(const reference& other) { return *this = other.get(); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    reference& operator=(const reference<U>& other) {
        return *this = static_cast<T*>(other.get());
    }

    // Drops this reference's registration; deletes the object when that leaves it unreachable.
    // When the object stays alive m_object is kept, as the callers that use _release alone
    // (a listener's unmount) clear it with clear_after_release.
    void _release() {
        if (!m_object)
            return;
        if (as_base(m_object)->_detach(m_owner)) {
            T* doomed = m_object;
            m_object = nullptr;
            delete doomed;
        }
    }
    void clear_after_release() { m_object = nullptr; }
    // Release and forget in one step.
    void reset() {
        _release();
        m_object = nullptr;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    bool empty() const { return m_object == nullptr; }
    explicit operator bool() const { return m_object != nullptr; }
    base* owner() const { return m_owner; }

private:
    static base* as_base(T* object) { return static_cast<base*>(object); }

    T* m_object = nullptr;
    base* m_owner;
};

// A root reference (null owner) to `object`.
template <class T>
reference<T> root_reference(T* object) {
    reference<T> r;
    r = object;
    return r;
}

} // namespace pelm::vorl
