/*
 * Runs the base system's update, then notes under the lock the id of the first bus with devices,
 * keeping the former id when none has, and announces the change.
 */
#include "pal/TheSystem.h"

using pelm::vorl::base_guard;

TheSystem::TheSystem() = default;

TheSystem::~TheSystem() { shutdown(); }

void TheSystem::update() {
    pelm::vorl::system<event_bus>::update();
    {
        base_guard guard(this);
        for (const auto& bus : m_buses)
            if (!bus->m_devices.empty()) {
                m_first_bus_id = bus->id();
                break;
            }
    }
    sendActionMessage("bus changed");
}

void TheSystem::error(const pelm::exception::base&) { m_error = true; }

event_bus* TheSystem::create_bus() { return new event_bus(); }
