// Opening and closing the trace client: user counting, the 1 s wait for the service, and a
// handshake that fails in each of its steps leaving the client disconnected.
#include "platform/kernel/KernTime.h"
#include "tests/platform/trace/TraceFixture.h"

namespace olbin::trace::testing {
namespace {

// Unlike the append tests, these close their connections themselves, because the inherited
// tear-down only unloads the client.
class TraceConnectionTest : public TraceFixture {};

TEST_F(TraceConnectionTest, FlagsReadZeroBeforeAnyOpen) {
    // Both pointers must be readable with nothing connected, since this check reads through them.
    EXPECT_TRUE(flags_on_zero_words());
    EXPECT_FALSE(QLM_StdEnabled(kQLMClassFailure));
    EXPECT_FALSE(QLM_RltEnabled(kQLMClassFailure));
}

TEST_F(TraceConnectionTest, OpenPointsTheFlagsAtTheServiceWords) {
    // The two words differ, so pointers set to the wrong log would read the wrong value below.
    ASSERT_NE(publish({.standard_enable = 0x140, .realtime_enable = 0x4200}), nullptr);
    EXPECT_EQ(open(), kIOReturnSuccess);
    EXPECT_EQ(last_call_time, Nanos{0}) << "a present service is not waited for";
    EXPECT_EQ(g_QLM_Std_Log_Flags, service->enable_word_address(TraceLog::Standard));
    EXPECT_EQ(g_QLM_Rlt_Log_Flags, service->enable_word_address(TraceLog::RealTime));
    EXPECT_EQ(*g_QLM_Std_Log_Flags, 0x140u);
    EXPECT_EQ(*g_QLM_Rlt_Log_Flags, 0x4200u);
    // A message is sent only when every one of its class bits is enabled.
    EXPECT_TRUE(QLM_StdEnabled(0x140));
    EXPECT_TRUE(QLM_StdEnabled(0x40));
    // 0x240 & 0x140 leaves 0x40, so bit 0x200 is missing and the class counts as disabled. In the
    // same way 0x4100 has only 0x4000 in common with 0x4200.
    EXPECT_FALSE(QLM_StdEnabled(0x240));
    EXPECT_TRUE(QLM_RltEnabled(0x4200));
    EXPECT_FALSE(QLM_RltEnabled(0x4100));
    // The service switches classes on and off under a connected client.
    {
        olbin::kernel::Machine::Scope scope(machine);
        // The client reads the service's own word through its pointer, so the change takes effect
        // without a new open or a further request; the count of 3 below confirms it.
        service->set_enable_word(TraceLog::Standard, 0x200);
    }
    EXPECT_FALSE(QLM_StdEnabled(0x40));
    EXPECT_TRUE(QLM_StdEnabled(0x200));
    EXPECT_EQ(service->requests_answered(), 3u) << "version and the two log states";
    EXPECT_EQ(close(), kIOReturnSuccess);
}

TEST_F(TraceConnectionTest, TwoOpensAndOneCloseKeepTheConnection) {
    ASSERT_NE(publish({.standard_enable = ~0u, .realtime_enable = ~0u}), nullptr);
    // This count is a steady baseline only because publish() has already let the matching finish
    // and drop its reference.
    const int retainsBefore = service->getRetainCount();
    ASSERT_EQ(open(), kIOReturnSuccess);
    ASSERT_EQ(open(), kIOReturnSuccess);
    EXPECT_EQ(service->requests_answered(), 3u) << "the second open only counts a user";
    // The client holds one reference for the connection, not one for each open.
    EXPECT_EQ(service->getRetainCount(), retainsBefore + 1);

    // The first close only takes one user off, so the pointers must stay on the service's words
    // and messages must still arrive.
    EXPECT_EQ(close(), kIOReturnSuccess);
    EXPECT_EQ(g_QLM_Std_Log_Flags, service->enable_word_address(TraceLog::Standard));
    std_msg(0x100, 1);
    rlt_msg(0x100, 2);
    EXPECT_EQ(service->write_counter(TraceLog::Standard), 1u);
    EXPECT_EQ(service->write_counter(TraceLog::RealTime), 1u);

    EXPECT_EQ(close(), kIOReturnSuccess);
    EXPECT_TRUE(flags_on_zero_words());
    EXPECT_EQ(service->getRetainCount(), retainsBefore) << "the service is released";
    // Disconnected: messages do nothing, even when sent without the enable test.
    {
        olbin::kernel::Machine::Scope scope(machine);
        QLM_StdMsg(0x100, 3, 0, 0, 0, 0);
        QLM_RltMsg(0x100, 4, 0, 0, 0, 0);
    }
    EXPECT_EQ(service->write_counter(TraceLog::Standard), 1u);
    EXPECT_EQ(service->write_counter(TraceLog::RealTime), 1u);

    // A surplus close must fail without taking the user count below zero, or the open that follows
    // would not start a connection.
    EXPECT_EQ(close(), kIOReturnError) << "no user left";
    EXPECT_EQ(open(), kIOReturnSuccess) << "a new connection after the last close";
    // Two full handshakes of 3 requests each: the last close dropped the connection, so the new
    // open has to ask for everything again.
    EXPECT_EQ(service->requests_answered(), 6u);
    EXPECT_EQ(close(), kIOReturnSuccess);
}

TEST_F(TraceConnectionTest, CloseBeforeAnyOpenIsAnError) {
    EXPECT_EQ(close(), kIOReturnError);
    EXPECT_TRUE(flags_on_zero_words());
}

TEST_F(TraceConnectionTest, WithoutAServiceOpenFailsAfterOneSecondAndMessagesDoNothing) {
    EXPECT_EQ(open(), kIOReturnError);
    // The wait runs in virtual time, so the exact second can be compared and the test does not
    // really take that long.
    EXPECT_EQ(last_call_time, Nanos{std::chrono::seconds(1)});
    EXPECT_TRUE(flags_on_zero_words());
    // A class without bits has none that is disabled, so this message can pass the enable test
    // even on a zero word. The append itself must then cope with having no log.
    std_msg(0, 1);
    {
        olbin::kernel::Machine::Scope scope(machine);
        QLM_StdMsg(0x40, 1, 0, 0, 0, 0);
        QLM_RltMsg(0x40, 2, 0, 0, 0, 0);
    }
    EXPECT_EQ(close(), kIOReturnError);

    // A service that comes later sees nothing of those messages; the next open finds it.
    ASSERT_NE(publish({.standard_enable = ~0u}), nullptr);
    EXPECT_EQ(service->write_counter(TraceLog::Standard), 0u);
    EXPECT_EQ(open(), kIOReturnSuccess);
    EXPECT_EQ(last_call_time, Nanos{0});
    EXPECT_EQ(close(), kIOReturnSuccess);
}

TEST_F(TraceConnectionTest, OpenWaitsForAServicePublishedWithinTheSecond) {
    // The callback runs while open() is blocked in its wait, because that wait is what moves
    // virtual time forward. It stores the service in the fixture, which releases it at tear-down.
    machine.scheduler().schedule_after(std::chrono::milliseconds(300),
                                       [this] { service = QLMTraceService::publish({}); });
    EXPECT_EQ(open(), kIOReturnSuccess);
    // The open returns at the moment of publication, not at the end of its one-second limit.
    EXPECT_EQ(last_call_time, Nanos{std::chrono::milliseconds(300)});
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(g_QLM_Std_Log_Flags, service->enable_word_address(TraceLog::Standard));
    EXPECT_EQ(close(), kIOReturnSuccess);
}

TEST_F(TraceConnectionTest, ConcurrentOpensWaitForEachOtherAndShareOneConnection) {
    // Two units start at once: the second open waits on the lock while the first waits for the
    // service, then only counts a user.
    machine.scheduler().schedule_after(std::chrono::milliseconds(200),
                                       [this] { service = QLMTraceService::publish({}); });
    // Starting from an invalid code tells an open that never finished apart from one that
    // succeeded.
    IOReturn first = kIOReturnInvalid;
    IOReturn second = kIOReturnInvalid;
    machine.spawn("open 1", [&] { first = QLM_OpenConnection(); });
    machine.spawn("open 2", [&] { second = QLM_OpenConnection(); });
    // Spawning does not wait for the threads. Two seconds cover the publication at 200 ms and
    // would also cover a full one-second wait.
    machine.run_for(std::chrono::seconds(2));
    EXPECT_EQ(first, kIOReturnSuccess);
    EXPECT_EQ(second, kIOReturnSuccess);
    ASSERT_NE(service, nullptr);
    // One handshake for both opens; a second connection would have made it 6.
    EXPECT_EQ(service->requests_answered(), 3u);
    EXPECT_EQ(close(), kIOReturnSuccess);
    EXPECT_EQ(g_QLM_Std_Log_Flags, service->enable_word_address(TraceLog::Standard));
    EXPECT_EQ(close(), kIOReturnSuccess);
    EXPECT_TRUE(flags_on_zero_words());
}

// The request count shows how far the handshake got: 1 for the version, 2 for the standard log, 3
// for the real-time log. The request that made it fail is included.
struct HandshakeFault {
    const char* name;
    QLMTraceServiceOptions options;
    IOReturn result;
    uint32_t requests; // answered before the client gave up
};

const HandshakeFault kHandshakeFaults[] = {
    {"version answer with another magic", {.version_magic = 12296}, kIOReturnBadMessageID, 1},
    {"version answer of zeros", {.version_magic = 0}, kIOReturnBadMessageID, 1},
    {"no standard log", {.answer_standard = false}, kIOReturnError, 2},
    {"no real-time log", {.answer_realtime = false}, kIOReturnError, 3},
};

TEST_F(TraceConnectionTest, AFailedHandshakeLeavesTheClientDisconnected) {
    for (const HandshakeFault& f : kHandshakeFaults) {
        SCOPED_TRACE(f.name);
        QLMTraceServiceOptions options = f.options;
        // With every class enabled in the service, a flag that reads 0 after the failed open
        // cannot come from the service's words.
        options.standard_enable = ~0u;
        options.realtime_enable = ~0u;
        ASSERT_NE(publish(options), nullptr);
        const int retainsBefore = service->getRetainCount();

        EXPECT_EQ(open(), f.result);
        EXPECT_EQ(service->requests_answered(), f.requests);
        EXPECT_TRUE(flags_on_zero_words());
        EXPECT_EQ(service->getRetainCount(), retainsBefore) << "the service is released";
        {
            // These calls skip the enable test, so the counters stay at 0 only if the client has
            // dropped the log states it had already received. In the last case that includes a
            // valid standard log.
            olbin::kernel::Machine::Scope scope(machine);
            QLM_StdMsg(0x100, 1, 0, 0, 0, 0);
            QLM_RltMsg(0x100, 2, 0, 0, 0, 0);
        }
        EXPECT_EQ(service->write_counter(TraceLog::Standard), 0u);
        EXPECT_EQ(service->write_counter(TraceLog::RealTime), 0u);
        EXPECT_EQ(close(), kIOReturnError) << "the failed open counted no user";

        // Take this service out of the way of the next case's.
        machine.run_thread("retire", [this] {
            service->terminate(kIOServiceSynchronous);
            service->release();
            service = nullptr;
        });
    }
}

} // namespace
} // namespace olbin::trace::testing
