// The control panel's root object: the system of event_bus objects that also announces every
// change of the set of buses with the action message "bus changed" (delivered asynchronously on
// the message thread to the action listeners).
//
// Threads: create, close_all and destruction on the message thread; update and error on the
// model's notification thread.
#pragma once

#include "pal/event_bus.h"
#include "pal/system.h"

#include <juce_events/juce_events.h>

#include <atomic>

class TheSystem : public pelm::vorl::system<event_bus>, public juce::ActionBroadcaster {
public:
    TheSystem();
    ~TheSystem() override;

    // ^system_impl
    void update() override;
    void error(const pelm::exception::base& e) override;

    // ^system
    event_bus* create_bus() override;

    bool had_error() const { return m_error; }

    std::atomic<bool> m_error{false};
    uint32_t m_first_bus_id = 0;
};
