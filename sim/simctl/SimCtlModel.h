// The device model as olbin-simctl's device commands use it: one system of buses of EAP
// devices, created on the command's thread (its notifications on the model's private thread),
// and the lookup of a device on the first bus by GUID.
//
// Threads: the command's thread; the model's own thread delivers its notifications. Lookups
// take base_lock.
#pragma once

#include "pal/bus.h"
#include "pal/system.h"
#include "tools/pal_notify/eap_device.h"

#include <cstdint>
#include <memory>

namespace olbin::simctl {

class SimCtlModel {
public:
    // Starts the model and waits for its first scan. Throws the model's exceptions.
    SimCtlModel();
    ~SimCtlModel();
    SimCtlModel(const SimCtlModel&) = delete;
    SimCtlModel& operator=(const SimCtlModel&) = delete;

    // A root reference to the device with `guid` on the first bus; throws SimCtlError
    // "no device 0x... on the bus" when there is none.
    pelm::vorl::reference<pelm::vorl::eap_device> device(uint64_t guid) const;

private:
    class Bus : public pelm::vorl::bus<pelm::vorl::eap_device> {
    public:
        pelm::vorl::eap_device* create_device() override { return new pelm::vorl::eap_device; }
    };
    class System : public pelm::vorl::system<Bus> {
    public:
        Bus* create_bus() override { return new Bus; }
    };

    pelm::vorl::reference<System> system_;
};

} // namespace olbin::simctl
