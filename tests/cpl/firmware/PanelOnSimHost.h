// What the device window's component tests share: JUCE's message loop, the defaults and the log,
// olbin-simhost serving a socket of the test's own (with --report), the device model on it, a
// scripted dialog seam, and firmware files written to order.
#pragma once

#include "dialogs/Dialogs.h"
#include "log/EventLogger.h"
#include "look/PELMLookAndFeel.h"
#include "pal/TheSystem.h"
#include "settings/DefaultsHolder.h"
#include "tests/MessageLoop.h"
#include "tests/cpl/ProgramRun.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <memory>

namespace olbin::cpl::test {

inline constexpr uint64_t kDeskGuid = 0x0a0b0c0000401001ull;
inline constexpr uint64_t kRackGuid = 0x0a0b0c0001002002ull;
inline constexpr const char* kDesk = "0a0b0c0000401001";

// Answers alerts and questions from a queue (missing answers: the first button) and file
// dialogs with a chosen file; records every alert's text.
class ScriptedDialogs : public Dialogs::Handler {
public:
    ScriptedDialogs() { Dialogs::setHandler(this); }
    ~ScriptedDialogs() override { Dialogs::setHandler(nullptr); }
    int ask(const Dialogs::Alert& alert) override;
    juce::File choose(const Dialogs::FileRequest& request) override;

    std::deque<int> answers;
    juce::File chosen;
    juce::StringArray texts;
    juce::StringArray fileTitles;
};

// A firmware file: `length` bytes of a pattern with a text record (vendor, product and
// application version as hexadecimal and decimal texts) at byte 1000; without a record when
// vendor is null.
juce::File writeFirmware(const juce::File& folder, const juce::String& name, size_t length, const char* vendor,
                         const char* product, const char* major, const char* minor);

struct LogLines : juce::ActionListener {
    LogLines() { EventLogger::getInstance()->addActionListener(this); }
    ~LogLines() override {
        if (auto* logger = EventLogger::getInstanceWithoutCreating())
            logger->removeActionListener(this);
    }
    void actionListenerCallback(const juce::String& message) override {
        texts.add(message.fromFirstOccurrenceOf(" : ", false, false));
    }
    juce::StringArray texts;
};

class PanelOnSimHost : public ::testing::Test {
protected:
    PanelOnSimHost();
    ~PanelOnSimHost() override;

    // olbin-simhost on `config` (the default configuration when empty), the model on it, and
    // the configuration's `devices` devices on the first bus. `settled`: once every device is up
    // and locked; `listed`: once they are listed, locked or not (the sanitizer build cannot run
    // more than two devices fast enough to lock); `whileBooting`: as soon as olbin-simhost
    // serves, before the driver has settled (as the panel does when it is started a moment after
    // the computer).
    enum class Connect { settled, listed, whileBooting };
    void startSimHost(const std::string& config = {}, Connect connect = Connect::settled,
                      size_t devices = 2);
    event_bus* firstBus();
    pelm::vorl::reference<event_device> device(uint64_t guid);
    // Waits until the device is on the bus (again) with an application record.
    bool waitForDevice(uint64_t guid, int limit_ms = 40000);

    static bool pumpUntil(const std::function<bool()>& condition, int limit_ms = 5000) {
        return olbin::test::pump_until(condition, limit_ms);
    }
    static void pump(int ms) { olbin::test::pump(ms); }

    // olbin-simctl with these arguments; its standard output.
    std::string simctl(const std::vector<std::string>& args, int* status = nullptr);
    // SIGTERM to olbin-simhost; its report.
    std::string stopWithReport();

    // The default configuration with `extra` JSON members added to Desk Model A.
    std::string configWithDeskExtras(const std::string& extra);

    juce::File root;
    juce::File resources;
    DefaultsHolder holder;
    PELMLookAndFeel lookAndFeel;
    std::unique_ptr<LogLines> log;
    ScriptedDialogs dialogs;
    std::string socket;
    std::unique_ptr<Process> simhost;
    pelm::vorl::reference<TheSystem> system;
};

} // namespace olbin::cpl::test
