// A bus with its device objects: bus_impl plus the list of devices of class T (a device class
// of the model, in the control panel event_device). The list is kept in ascending order of the
// devices' GUIDs with at most one device per GUID, holds each device with the bus as owner, and
// follows the driver's device list at every refresh.
//
// Locks: the list changes only under base_lock, on the notification thread (or while the
// system attaches the bus). Windows walking m_devices from another thread take base_lock, as
// find_device and find_device_by_nickname do. Mount, unmount and the device work run under it.
#pragma once

#include "pal/bus_impl.h"
#include "pal/qlm_trace.h"

#include <cstring>
#include <string>
#include <vector>

namespace pelm::vorl {

template <class T>
class bus : public bus_impl {
public:
    bus();
    ~bus() override;

    // ^bus_impl
    bool add_device(const DEVICE_INFO& info) override;
    void dispatch_device_notifications() override;
    bool refresh_devices(uint32_t bits) override;
    void update_devices() override;
    bool fetch_devices() override;

    virtual void mount();
    virtual void unmount();
    // A root reference to the listed device with that GUID, or an empty one.
    virtual reference<T> find_device(uint64_t guid) const;
    // A root reference to the first device whose current nickname (read within its 64 bytes; a
    // first quadlet of all ones counts as "") equals `nickname`, or an empty one.
    virtual reference<T> find_device_by_nickname(const std::string& nickname) const;
    // The device factory.
    virtual T* create_device() = 0;

    bool mounted() const { return m_mounted; }

    std::vector<reference<T>> m_devices;

protected:
    bool m_mounted = false;
};

template <class T>
bus<T>::bus() {
    trace_std(0x10100, 0x7D6139, trace_address(this));
}

template <class T>
bus<T>::~bus() {
    trace_std(0x10100, 0x7D613F, trace_address(this));
    if (m_mounted)
        trace_std(0x10040, 0x7D6142, trace_address(this));
    base_guard root(&s_root_base);
    m_devices.clear();
}

template <class T>
bool bus<T>::add_device(const DEVICE_INFO& info) {
    base_guard guard(this);
    auto position = m_devices.begin();
    while (position != m_devices.end() && (*position)->guid() < info.guid64)
        ++position;
    if (position != m_devices.end() && (*position)->guid() == info.guid64)
        return false;
    T* created = create_device();
    if (!created)
        return false;
    reference<T> temporary(this);
    temporary = created;
    created->open(this, &info);
    created->fetch(info, 0xFFFFFFFF);
    m_devices.insert(position, temporary);
    created->mount();
    return true;
}

template <class T>
void bus<T>::dispatch_device_notifications() {
    const ioctl::NOTIFICATION_QUADLETS quadlets = notifications();
    base_guard guard(this);
    const uint32_t count = listed_device_count();
    for (uint32_t i = 0; i < count; ++i) {
        const DEVICE_INFO& info = m_cache[0].config.devices[i];
        // A slot index the driver should never send; no quadlet belongs to it.
        if (info.idx >= kDeviceSlots)
            continue;
        reference<T> device = find_device(info.guid64);
        if (device)
            device->fetch(info, quadlets.quadlets[info.idx]);
    }
}

template <class T>
bool bus<T>::refresh_devices(uint32_t bits) {
    base_guard guard(this);
    bool refreshed = true;
    const uint32_t count = listed_device_count();
    for (uint32_t i = 0; i < count; ++i) {
        const DEVICE_INFO& info = m_cache[0].config.devices[i];
        reference<T> device = find_device(info.guid64);
        if (!device)
            continue;
        try {
            device->fetch(info, info.idx < kDeviceSlots ? bits : 0);
        } catch (const pelm::exception::base& e) {
            trace_std(0x10040, 0x7DE0BD, trace_address(this));
            error(e);
            refreshed = false;
        }
    }
    return refreshed;
}

template <class T>
void bus<T>::update_devices() {
    base_guard guard(this);
    for (size_t i = 0; i < m_devices.size(); ++i)
        m_devices[i]->update();
}

template <class T>
bool bus<T>::fetch_devices() {
    base_guard guard(this);
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if (device_listed((*it)->guid())) {
            ++it;
            continue;
        }
        (*it)->unmount();
        it = m_devices.erase(it);
    }
    return bus_impl::fetch_devices();
}

template <class T>
void bus<T>::mount() {
    trace_std(0x10100, 0x7D6148, trace_address(this));
    base_guard guard(this);
    m_mounted = true;
}

template <class T>
void bus<T>::unmount() {
    trace_std(0x10100, 0x7D614E, trace_address(this));
    base_guard guard(this);
    if (!m_mounted)
        return;
    m_mounted = false;
    for (size_t i = 0; i < m_devices.size(); ++i)
        m_devices[i]->unmount();
}

template <class T>
reference<T> bus<T>::find_device(uint64_t guid) const {
    base_guard guard(this);
    for (const auto& device : m_devices)
        if (device->guid() == guid)
            return root_reference(device.get());
    return reference<T>();
}

template <class T>
reference<T> bus<T>::find_device_by_nickname(const std::string& nickname) const {
    base_guard guard(this);
    for (const auto& device : m_devices)
        if (device->nickname_text() == nickname)
            return root_reference(device.get());
    return reference<T>();
}

} // namespace pelm::vorl
