// The root of the device model with its buses: system_impl plus one bus of class T per driver
// service, held with the system as owner and kept in step with the services at every scan.
//
// Locks: the bus list changes only under base_lock on the notification thread (or during the
// first scan). Windows walking m_buses from another thread take base_lock, as find_bus and
// close_all do.
#pragma once

#include "pal/qlm_trace.h"
#include "pal/system_impl.h"

#include <vector>

namespace pelm::vorl {

template <class T>
class system : public system_impl {
public:
    system();
    ~system() override;

    // ^system_impl
    bool scan() override;
    void update() override;
    bool attach_bus(io_service_t id) override;

    // Unmounts and closes every bus; they stay listed until the system goes. Message thread.
    virtual void close_all();
    virtual T* create_bus() = 0;

    // A root reference to the listed bus of that service, or an empty one.
    reference<T> find_bus(io_service_t id) const;
    bool is_open() const { return m_open; }

    std::vector<reference<T>> m_buses;

protected:
    bool m_open = true;
};

template <class T>
system<T>::system() {
    trace_std(0x10100, 0x7D4320, trace_address(this));
}

template <class T>
system<T>::~system() {
    shutdown();
    trace_std(0x10100, 0x7D42C2, trace_address(this));
    if (m_open)
        trace_std(0x10040, 0x7D42C6, trace_address(this));
    base_guard root(&s_root_base);
    m_buses.clear();
}

template <class T>
bool system<T>::scan() {
    base_guard guard(this);
    trace_std(0x10100, 0x7D42F7, trace_address(this));
    bool changed = false;
    for (auto it = m_buses.begin(); it != m_buses.end();) {
        if (exists((*it)->id())) {
            ++it;
            continue;
        }
        (*it)->unmount();
        it = m_buses.erase(it);
        changed = true;
    }
    return system_impl::scan() || changed;
}

template <class T>
void system<T>::update() {
    trace_std(0x10100, 0x7D430A, trace_address(this));
    base_guard guard(this);
    for (size_t i = 0; i < m_buses.size(); ++i)
        m_buses[i]->update_devices();
}

template <class T>
bool system<T>::attach_bus(io_service_t id) {
    trace_std(0x10100, 0x7D42DD, trace_address(this));
    if (find_bus(id))
        return false;
    T* created = create_bus();
    if (!created)
        return false;
    reference<T> temporary(this);
    temporary = created;
    base_guard guard(created);
    created->attach(this, id);
    created->open();
    created->fetch();
    created->fetch_devices();
    m_buses.push_back(temporary);
    created->ready_set();
    created->mount();
    created->update();
    created->devices_changed();
    return true;
}

template <class T>
void system<T>::close_all() {
    trace_std(0x10100, 0x7D42CE, trace_address(this));
    base_guard guard(this);
    for (size_t i = 0; i < m_buses.size(); ++i) {
        m_buses[i]->unmount();
        m_buses[i]->close();
    }
    m_open = false;
}

template <class T>
reference<T> system<T>::find_bus(io_service_t id) const {
    base_guard guard(this);
    for (const auto& bus : m_buses)
        if (IOObjectIsEqualTo(bus->id(), id))
            return root_reference(bus.get());
    return reference<T>();
}

} // namespace pelm::vorl
