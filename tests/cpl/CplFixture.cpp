/*
 * Sets up what the panel's component tests run on. A global environment keeps JUCE initialised for
 * the process, while each fixture makes a resources folder, fills the defaults, installs them and
 * the look and feel globally, and then starts capturing the log. Its destructor undoes these steps
 * in reverse.
 */
#include "tests/cpl/CplFixture.h"

#include "settings/BuiltInDefaults.h"

#include <cstdlib>

namespace olbin::cpl::test {
namespace {
// JUCE's message manager for the whole test process (one test case runs per process).
struct JuceEnvironment : ::testing::Environment {
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};
// GoogleTest takes ownership of the environment; a static initialiser registers it before the
// tests run.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

juce::File makeResources() {
    auto folder = juce::File::createTempFile("cpl-resources");
    folder.createDirectory();
    ::setenv("OLBIN_CPL_RESOURCES", folder.getFullPathName().toRawUTF8(), 1);
    return folder;
}
} // namespace

pal::test::StandInRecords twoDevices() {
    pal::test::StandInRecords records;
    records.config = pal::test::standin_config({{kDeskGuid, "Desk Model A", 1, 0}, {kRackGuid, "Rack Model D", 1, 1}});
    records.config.clock_caps = 0x07; // 32, 44.1 and 48 kHz
    records.config.sync_caps = (1u << 0) | (1u << 12);
    records.clocks[0].lock_status = 1;
    records.clocks[0].measured_rate = 48000;
    return records;
}

LogCapture::LogCapture() {
    EventLogger::getInstance()->addActionListener(this);
}

LogCapture::~LogCapture() {
    // Asking without creating keeps a late destructor from bringing a deleted logger back.
    if (auto* logger = EventLogger::getInstanceWithoutCreating())
        logger->removeActionListener(this);
}

void LogCapture::actionListenerCallback(const juce::String& message) {
    // A message without " : " yields an empty string, which is still added and counts in size().
    texts.add(message.fromFirstOccurrenceOf(" : ", false, false));
}

// The folder member is declared before the holder, so the environment variable is set before the
// holder is constructed.
CplTest::CplTest() : resources(makeResources()) {
    holder.setNames("cpl", "defs");
    writeBuiltInDefaults(*holder.getFallback());
    setDefaultsHolder(&holder);
    lookAndFeel.loadColours();
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    log = std::make_unique<LogCapture>();
}

CplTest::~CplTest() {
    log.reset();
    // Cleared while lookAndFeel still exists, because JUCE's global pointer does not own it.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    setDefaultsHolder(nullptr);
    resources.deleteRecursively();
    ::unsetenv("OLBIN_CPL_RESOURCES");
}

size_t CplTest::requestCount(int service, uint32_t selector) const {
    size_t count = 0;
    for (const auto& request : driver_.requests(service))
        count += request.selector == selector ? 1 : 0;
    return count;
}

} // namespace olbin::cpl::test
