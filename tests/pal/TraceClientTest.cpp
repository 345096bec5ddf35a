// The model's trace client against the trace service's user client: without a service nothing
// is traced, a service of another format is refused, and an enabled class reaches the log.
#include "pal/qlm_trace.h"
#include "tests/pal/ModelFixture.h"

namespace olbin::pal::test {
namespace {

using namespace pelm::vorl;

class TraceClientTest : public ModelTest {
protected:
    void TearDown() override {
        ModelTest::TearDown();
        // Closes until a close fails, so that no connection a test opened, directly or through
        // start(), carries over into the next one. The loop ends because closing with no user left
        // returns an error.
        while (QLM_CloseConnection() == kIOReturnSuccess) {
        }
    }
};

TEST_F(TraceClientTest, WithoutAServiceTheEnableWordsAreZeroWords) {
    EXPECT_EQ(QLM_OpenConnection(), kIOReturnError);
    // The flag pointers are read although the open failed, so they must point at readable words
    // even without a service.
    EXPECT_EQ(*g_QLM_Std_Log_Flags, 0u);
    EXPECT_EQ(*g_QLM_Rlt_Log_Flags, 0u);
    EXPECT_EQ(QLM_CloseConnection(), kIOReturnError) << "no user to close";
}

TEST_F(TraceClientTest, AServiceOfAnotherFormatIsRefused) {
    // Only the first argument differs from the test below, 12296 against 12295, so it alone makes
    // the open fail.
    driver_.publish_trace_service(12296, 0x10100);
    EXPECT_EQ(QLM_OpenConnection(), kIOReturnBadMessageID);
    EXPECT_EQ(*g_QLM_Std_Log_Flags, 0u);
    EXPECT_EQ(QLM_CloseConnection(), kIOReturnError) << "the failed open left no user";
}

TEST_F(TraceClientTest, AnEnabledClassIsLoggedAndOthersAreNot) {
    driver_.publish_trace_service(12295, 0x10100);
    driver_.publish(StandInRecords{});
    ASSERT_TRUE(start());
    EXPECT_EQ(*g_QLM_Std_Log_Flags, 0x10100u);
    trace_std(0x10100, 0x7D0001, 5);
    // 0x10200 shares the bit 0x10000 with the enabled word 0x10100 but lacks 0x200 there, so a
    // partial match must not be enough.
    trace_std(0x10200, 0x7D0002, 6);
    const auto traced = driver_.traced_standard();
    const auto has = [&](uint32_t id) {
        return std::any_of(traced.begin(), traced.end(), [&](auto& m) { return m.id == id; });
    };
    EXPECT_TRUE(has(0x7DC036)) << "the system's version message";
    EXPECT_TRUE(has(0x7D0001));
    EXPECT_FALSE(has(0x7D0002)) << "0x200 is not enabled";
    EXPECT_TRUE(has(0x7DE160)) << "the bus's open";
    // This loop checks nothing when the message is absent; the has() check above covers that case.
    for (const auto& m : traced) {
        if (m.id == 0x7DC036) {
            EXPECT_EQ(m.a1, 0xa4219f13u);
        }
    }
}

} // namespace
} // namespace olbin::pal::test
