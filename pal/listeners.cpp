/*
 * Gives a listener a root hold on its subject while mounted, and on destruction takes it out of
 * the lists of the objects in m_listed_in.
 */
#include "pal/listeners.h"

#include "pal/event_bus.h"
#include "pal/event_device.h"

#include <algorithm>

using pelm::vorl::base_guard;

void device_listener::mount(const pelm::vorl::reference<event_device>& device) {
    // A null reference leaves the present subject in place.
    if (device)
        m_subject = device.get();
}

void device_listener::unmount() { m_subject.reset(); }

device_listener::~device_listener() {
    // A device named twice in m_listed_in does no harm: the first std::erase removes every entry
    // of this listener, the second finds none.
    base_guard guard(&pelm::vorl::s_root_base);
    // Leave every list, also those of objects that unmounted this listener earlier.
    for (event_device* device : m_listed_in)
        std::erase(device->m_listeners, this);
    m_listed_in.clear();
    m_subject.reset();
}

void bus_listener::mount(const pelm::vorl::reference<event_bus>& bus) {
    if (bus)
        m_subject = bus.get();
}

void bus_listener::unmount() { m_subject.reset(); }

bus_listener::~bus_listener() {
    base_guard guard(&pelm::vorl::s_root_base);
    for (event_bus* bus : m_listed_in)
        std::erase(bus->m_listeners, this);
    m_listed_in.clear();
    m_subject.reset();
}
