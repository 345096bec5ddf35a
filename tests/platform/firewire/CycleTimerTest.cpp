// The cycle timer as read from machine uptime: register layout, the 8 s wrap of the driver's
// tick arithmetic and the 128 s wrap of the register's seconds field.
#include "IsochTestSupport.h"
#include "platform/firewire/CycleTimer.h"

#include <gtest/gtest.h>
#include <ostream>

namespace olbin::firewire::test {
namespace {

// initial_cycle is the cycle number at uptime 0; the last three fields are the expected parts of
// the register.
struct RegisterCase {
    const char* name;
    uint64_t initial_cycle;
    uint64_t uptime_ns;
    uint32_t seconds;
    uint32_t cycle;
    uint32_t offset;
    friend void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }
};

class CycleTimerRegister : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(CycleTimerRegister, HasSecondsCycleAndOffsetOfUptime) {
    const RegisterCase& c = GetParam();
    const CycleTimer timer(c.initial_cycle);
    const uint32_t value = timer.value_at(c.uptime_ns);
    // Seconds take the top 7 bits, the cycle the 13 bits below them and the offset the low 12. The
    // shift binds tighter than the mask, so no parentheses are needed.
    EXPECT_EQ(value >> 25, c.seconds);
    EXPECT_EQ(value >> 12 & 0x1FFF, c.cycle);
    EXPECT_EQ(value & 0xFFF, c.offset);
}

// Offsets are whole ticks, rounded down: 62500 ns are exactly 1536 ticks, and 124999 ns are
// 3071.98, which reads as 3071. The initial cycle 1'023'999 is 128 * 8000 - 1, the last one before
// the seconds field wraps, so a single cycle of uptime brings the register to zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, CycleTimerRegister,
    ::testing::Values(RegisterCase{"Zero", 0, 0, 0, 0, 0},
                      // 24.576 MHz: one tick is 40.69 ns, so 40 ns has not reached the first tick.
                      RegisterCase{"BeforeFirstTick", 0, 40, 0, 0, 0},
                      RegisterCase{"FirstTick", 0, 41, 0, 0, 1},
                      RegisterCase{"HalfCycle", 0, 62500, 0, 0, 1536},
                      RegisterCase{"LastTickOfCycle", 0, 124999, 0, 0, 3071},
                      RegisterCase{"SecondCycle", 0, 125000, 0, 1, 0},
                      RegisterCase{"LastCycleOfSecond", 0, 999'875'000, 0, 7999, 0},
                      RegisterCase{"OneSecond", 0, 1'000'000'000, 1, 0, 0},
                      RegisterCase{"EightSecondsKeepCounting", 0, 8'000'000'000, 8, 0, 0},
                      RegisterCase{"LastSecondOfRegister", 0, 127'999'875'000, 127, 7999, 0},
                      RegisterCase{"SecondsWrapAt128", 0, 128'000'000'000, 0, 0, 0},
                      RegisterCase{"InitialCycleBeforeWrap", 1'023'999, 0, 127, 7999, 0},
                      RegisterCase{"InitialCycleAfterWrap", 1'023'999, 125'000, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Cycle 1000 starts at uptime 0 here, so cycle 9000 starts 8000 cycles, or one second, later. One
// nanosecond before that still belongs to cycle 8999, which pins down the rounding.
TEST(CycleTimer, CycleStartsAreExactMultiplesOf125Microseconds) {
    const CycleTimer timer(1000);
    EXPECT_EQ(timer.cycle_start_ns(1000), 0u);
    EXPECT_EQ(timer.cycle_start_ns(1001), 125'000u);
    EXPECT_EQ(timer.cycle_at(timer.cycle_start_ns(9000)), 9000u);
    EXPECT_EQ(timer.cycle_at(timer.cycle_start_ns(9000) - 1), 8999u);
}

// The seconds are kept modulo 8 above a 13-bit cycle. Second 7 still fits as 7 << 13, while second
// 8 drops out and leaves only the cycle, 5.
TEST(CycleTimer, CycleTime16HasThreeSecondBitsAndTheCycle) {
    EXPECT_EQ(CycleTimer::cycle_time16(0), 0u);
    EXPECT_EQ(CycleTimer::cycle_time16(7999), 7999u);
    EXPECT_EQ(CycleTimer::cycle_time16(8000), 1u << 13);
    EXPECT_EQ(CycleTimer::cycle_time16(7 * 8000 + 5), 7u << 13 | 5);
    EXPECT_EQ(CycleTimer::cycle_time16(8 * 8000 + 5), 5u);
}

// The driver reduces register values to ticks modulo 0xBB80000 (8 s). Consecutive cycles
// must stay exactly 3072 ticks apart across both wraps, so a stream never sees a jump.
struct WrapCase {
    const char* name;
    uint64_t first_cycle;
    friend void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }
};

class CycleTimerWrap : public ::testing::TestWithParam<WrapCase> {};

// Starts five cycles before a wrap and checks ten steps, so the fifth step crosses it and the
// others lie on both sides.
TEST_P(CycleTimerWrap, ConsecutiveCyclesStayOneCycleOfTicksApart) {
    const uint64_t first = GetParam().first_cycle;
    for (uint64_t cycle = first; cycle < first + 10; ++cycle) {
        const uint32_t a = ticks_mod_wrap(CycleTimer::register_value(cycle));
        const uint32_t b = ticks_mod_wrap(CycleTimer::register_value(cycle + 1));
        // Adding kWrapTicks first keeps the unsigned difference from going below zero. From cycle
        // 63999 to 64000, b is 0 and a is kWrapTicks - 3072, which gives 3072.
        EXPECT_EQ((b + kWrapTicks - a) % kWrapTicks, 3072u) << "cycle " << cycle;
    }
}

// 1'024'000 cycles are 128 s, a multiple of 8 s, so in the last case the tick value and the
// register's seconds wrap at the same cycle.
INSTANTIATE_TEST_SUITE_P(Cases, CycleTimerWrap,
                         ::testing::Values(WrapCase{"AcrossEightSeconds", 64000 - 5},
                                           WrapCase{"AcrossSixteenSeconds", 128000 - 5},
                                           WrapCase{"AcrossRegisterWrap", 1'024'000 - 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// 64000 cycles of 3072 ticks are 196'608'000 ticks, exactly 0xBB80000, so the cycle before the
// wrap is one cycle of ticks short of it.
TEST(CycleTimer, TickValueWrapsToZeroAtEightSeconds) {
    EXPECT_EQ(ticks_mod_wrap(CycleTimer::register_value(63999)), kWrapTicks - 3072);
    EXPECT_EQ(ticks_mod_wrap(CycleTimer::register_value(64000)), 0u);
    EXPECT_EQ(ticks_mod_wrap(CycleTimer::register_value(1'024'000)), 0u);
}

class BusCycleTimer : public ::testing::Test, public IsochBusTest {};

TEST_F(BusCycleTimer, ReadsTheMachineClock) {
    EXPECT_EQ(bus_->cycle_time(), 0u);
    // One second, then 500 ms as 4000 cycles, then half a cycle as 1536 ticks: each register field
    // gets a value that is not zero.
    machine_.run_for(1500ms + 62500ns);
    const uint32_t value = bus_->cycle_time();
    EXPECT_EQ(value >> 25, 1u);
    EXPECT_EQ(value >> 12 & 0x1FFF, 4000u);
    EXPECT_EQ(value & 0xFFF, 1536u);
}

} // namespace
} // namespace olbin::firewire::test
