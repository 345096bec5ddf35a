// The selector control: only its selections may be asked for, the handler decides a change
// and a refusal keeps the value, and the hardware's own changes bypass the handler.
#include "platform/audio/IOAudioSelectorControl.h"
#include "platform/kernel/Machine.h"

#include <gtest/gtest.h>
#include <vector>

namespace audio_test {
namespace {

// Keeps each (old, new) pair the handler was asked about, and the answer it is to give next.
struct HandlerLog {
    std::vector<std::pair<SInt32, SInt32>> calls;
    IOReturn answer = kIOReturnSuccess;
};

// Deriving from OSObject lets the log travel through the handler's target argument.
class Target : public OSObject {
public:
    HandlerLog log;
};

IOReturn Handler(OSObject* target, IOAudioControl*, SInt32 oldValue, SInt32 newValue) {
    // The cast relies on SelectorRig registering a Target together with this handler.
    auto* t = static_cast<Target*>(target);
    t->log.calls.emplace_back(oldValue, newValue);
    return t->log.answer;
}

// Member order matters: the machine is built before the scope that makes it current and destroyed
// after it. The destructor body releases the control while the target it points to still exists.
struct SelectorRig {
    SelectorRig() : scope(machine) {
        // The initial value 12 matches neither selection, so tests can tell an untouched value
        // from a chosen 0 or 1.
        control = IOAudioSelectorControl::create(
            12, kIOAudioControlChannelIDAll, kIOAudioControlChannelNameAll, 0,
            kIOAudioSelectorControlSubTypeClockSource, kIOAudioControlUsageInput);
        control->addAvailableSelection(0, "AES 1");
        control->addAvailableSelection(1, "Internal");
        control->setValueChangeHandler(Handler, &target);
    }
    ~SelectorRig() { control->release(); }
    olbin::kernel::Machine machine;
    olbin::kernel::Machine::Scope scope;
    Target target;
    IOAudioSelectorControl* control = nullptr;
};

TEST(SelectorControl, CarriesItsCodesAndTheValueItWasCreatedWith) {
    SelectorRig rig;
    EXPECT_EQ(rig.control->getType(), kIOAudioControlTypeSelector);
    EXPECT_EQ(rig.control->getSubType(), kIOAudioSelectorControlSubTypeClockSource);
    EXPECT_EQ(rig.control->getUsage(), kIOAudioControlUsageInput);
    EXPECT_EQ(rig.control->getChannelName(), "All Channels");
    EXPECT_EQ(rig.control->getIntValue(), 12);
}

TEST(SelectorControl, RefusesAValueWithoutASelectionBeforeTheHandler) {
    SelectorRig rig;
    EXPECT_EQ(rig.control->setValue(2), kIOReturnBadArgument);
    // The empty log shows that the selection check comes first, as the handler would have accepted
    // the value.
    EXPECT_TRUE(rig.target.log.calls.empty());
    EXPECT_EQ(rig.control->getIntValue(), 12);
}

TEST(SelectorControl, TheHandlerDecidesAndARefusalKeepsTheValue) {
    SelectorRig rig;
    ASSERT_EQ(rig.control->setValue(1), kIOReturnSuccess);
    EXPECT_EQ(rig.control->getIntValue(), 1);
    // From here the handler refuses, so the request for 0, itself a valid selection, must fail
    // with the handler's own code.
    rig.target.log.answer = kIOReturnError;
    EXPECT_EQ(rig.control->setValue(0), kIOReturnError);
    EXPECT_EQ(rig.control->getIntValue(), 1);
    // The same value again succeeds without asking.
    EXPECT_EQ(rig.control->setValue(1), kIOReturnSuccess);
    // Three requests leave two entries: 12 to 1 accepted, 1 to 0 refused, and the repeated 1 never
    // reaches the handler.
    const std::vector<std::pair<SInt32, SInt32>> calls = {{12, 1}, {1, 0}};
    EXPECT_EQ(rig.target.log.calls, calls);
}

TEST(SelectorControl, SelectionsAreUniqueAndRemovable) {
    SelectorRig rig;
    EXPECT_EQ(rig.control->addAvailableSelection(1, "Again"), kIOReturnBadArgument);
    rig.control->removeAvailableSelection(0);
    // No selection 7 exists, so removing it must leave the list alone; only "Internal" remains.
    rig.control->removeAvailableSelection(7);
    ASSERT_EQ(rig.control->availableSelections().size(), 1u);
    EXPECT_EQ(rig.control->availableSelections()[0].description, "Internal");
    EXPECT_FALSE(rig.control->valueExists(0));
}

TEST(SelectorControl, HardwareChangesBypassTheHandler) {
    SelectorRig rig;
    // A setValue(0) would have logged the pair (12, 0); here the value changes and the log stays
    // empty.
    rig.control->hardwareValueChanged(0);
    EXPECT_EQ(rig.control->getIntValue(), 0);
    EXPECT_TRUE(rig.target.log.calls.empty());
}

} // namespace
} // namespace audio_test
