// Running JUCE's message loop from a test or a benchmark on the message thread: until a
// condition holds within a wall-time limit, or for a while. Header only.
#pragma once

#include <functional>
#include <juce_events/juce_events.h>

namespace olbin::test {

// Runs the loop in steps of `step_ms` until `condition` holds or `limit_ms` have passed;
// whether it held.
inline bool pump_until(const std::function<bool()>& condition, int limit_ms, int step_ms = 5) {
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(limit_ms);
    while (!condition()) {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(step_ms);
    }
    return true;
}

inline void pump(int ms) {
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

} // namespace olbin::test
