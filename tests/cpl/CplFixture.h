// What the control panel's component tests share: JUCE's message loop, the defaults, the event
// log, and the model on the model tests' stand-in driver.
#pragma once

#include "log/EventLogger.h"
#include "look/PELMLookAndFeel.h"
#include "settings/DefaultsHolder.h"
#include "tests/MessageLoop.h"
#include "tests/pal/ModelFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace olbin::cpl::test {

inline constexpr uint64_t kDeskGuid = 0x0a0b0c0000401001ull;
inline constexpr uint64_t kRackGuid = 0x0a0b0c0001002002ull;

// The stand-in driver's records for a bus with Desk Model A (master, slot 0) and Rack Model D.
pal::test::StandInRecords twoDevices();

// The log lines as the log view receives them, from "[log event]" on.
class LogCapture : public juce::ActionListener {
public:
    LogCapture();
    ~LogCapture() override;
    void actionListenerCallback(const juce::String& message) override;
    // The texts after the time stamp's " : ".
    juce::StringArray texts;
};

class CplTest : public pal::test::ModelTest {
protected:
    CplTest();
    ~CplTest() override;

    // Runs the message loop until the condition holds or the limit passes.
    static bool pumpUntil(const std::function<bool()>& condition, int limit_ms = 5000) {
        return olbin::test::pump_until(condition, limit_ms);
    }
    // Runs the message loop for a while.
    static void pump(int ms) { olbin::test::pump(ms); }
    // Every request of the service with that selector.
    size_t requestCount(int service, uint32_t selector) const;

    juce::File resources;
    DefaultsHolder holder;
    PELMLookAndFeel lookAndFeel;
    std::unique_ptr<LogCapture> log;
};

} // namespace olbin::cpl::test
