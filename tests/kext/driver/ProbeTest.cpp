// The per-unit service accepts a unit by its GUID alone: product id (bits 22-31) 1 to 11 with
// bits 32-39 clear.
#include "kext/OlbinFirewireAudio.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSNumber.h"
#include "shared/vorl_constants.h"
#include "sim/device/SimDeviceDescription.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// Each case gives a bare IOService provider an optional GUID property, lets an OlbinFirewireAudio
// unit probe it and checks the returned pointer, the score and the logged text. The objects are
// created, used and released by hand inside one Machine::Scope, and the machine is shut down only
// after both are released.
struct ProbeCase {
    const char* name;
    std::optional<uint64_t> guid;
    bool matches;
    const char* log_text;
};

uint64_t Guid(uint32_t product) {
    return olbin::sim::make_guid(pelm::vorl::kDeviceVendorId, product, 7);
}

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, AcceptsOnlySupportedProductIds) {
    const ProbeCase& c = GetParam();
    olbin::kernel::Machine machine;
    olbin::kernel::Machine::Scope scope(machine);
    IOService* provider = new IOService;
    ASSERT_TRUE(provider->init());
    // Without a GUID the property is not set at all, so probe meets a provider that lacks it.
    if (c.guid) {
        provider->setProperty("GUID", *c.guid, 64);
    }
    OlbinFirewireAudio* unit = new OlbinFirewireAudio;
    ASSERT_TRUE(unit->init(nullptr));
    SInt32 score = 42;

    IOService* result = unit->probe(provider, &score);

    // Acceptance means that probe returns the unit itself; null or another object counts as a
    // refusal.
    EXPECT_EQ(result == unit, c.matches);
    // The score must come back untouched whether or not the unit is accepted.
    EXPECT_EQ(score, 42);
    EXPECT_TRUE(machine.log().contains(c.log_text)) << c.log_text;
    unit->release();
    provider->release();
    machine.shutdown();
}

// Products 0 and 12 lie just outside the accepted range. The last two GUID cases take accepted
// products and set bit 32 or bit 39, the two ends of the field that must be clear.
INSTANTIATE_TEST_SUITE_P(
    Products, ProbeTest,
    ::testing::Values(
        ProbeCase{"product0", Guid(0), false, "unsupported device guid:"},
        ProbeCase{"product1", Guid(1), true, "Olbin Engineering Ltd. Model A guid:"},
        ProbeCase{"product11", Guid(11), true, "Olbin Engineering Ltd. Model L guid:"},
        ProbeCase{"product12", Guid(12), false, "unsupported device guid:"},
        ProbeCase{"product11Bit32", Guid(11) | (1ull << 32), false, "unsupported device guid:"},
        ProbeCase{"product1Bit39", Guid(1) | (1ull << 39), false, "unsupported device guid:"},
        ProbeCase{"noGuid", std::nullopt, false, "provider without GUID"}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

} // namespace
