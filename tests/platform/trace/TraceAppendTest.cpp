// Appending to the logs: complete entries in write order with the machine's uptime, a ring that
// keeps the newest entries, and the stop countdown a trigger class starts.
#include "tests/platform/trace/TraceFixture.h"

#include <thread>
#include <vector>

namespace olbin::trace::testing {
namespace {

// Both helpers assume the normal path of a driver class: connect() publishes a service and opens
// the client on it, and send() picks the log and goes through the fixture's enable test. A test
// therefore sees what the log kept, not merely what was offered to it.
class TraceAppendTest : public TraceFixture {
protected:
    // The fatal assertions leave only this helper, not the calling test, so a test goes on after a
    // failed connect with a service that may be null.
    void connect(QLMTraceServiceOptions options) {
        ASSERT_NE(publish(options), nullptr);
        ASSERT_EQ(open(), kIOReturnSuccess);
    }
    // A class with a disabled bit is dropped in std_msg() or rlt_msg(), before the append function
    // is reached.
    void send(TraceLog log, uint32_t cls, uint32_t id, uint64_t a1 = 0, uint64_t a2 = 0,
              uint64_t a3 = 0, uint64_t a4 = 0) {
        if (log == TraceLog::Standard) {
            std_msg(cls, id, a1, a2, a3, a4);
        } else {
            rlt_msg(cls, id, a1, a2, a3, a4);
        }
    }
    // The close has to come before the base tear-down, which unloads the client and drops the
    // service. A null service means the test has already closed its connection and retired the
    // service, so a further close would find no user.
    void TearDown() override {
        if (service != nullptr) {
            close();
        }
        TraceFixture::TearDown();
    }
};

TEST_F(TraceAppendTest, EntriesAreCompleteAndInWriteOrder) {
    connect({.standard_enable = ~0u, .realtime_enable = ~0u});
    struct Sent {
        TraceLog log;
        QLMLogEntry entry;
    };
    std::vector<Sent> sent;
    for (uint32_t i = 0; i < 60; ++i) {
        // The step is 0 whenever i is a multiple of 7, so some neighbours share a timestamp:
        // entries 13 and 14 both go to the standard log at the same time. Their order can then
        // come only from the write position.
        machine.run_for(std::chrono::microseconds(125 * (i % 7)));
        // Every third message goes to the real-time log, 20 of the 60, so the two logs are written
        // interleaved and must still keep separate counters and order.
        const TraceLog log = i % 3 == 0 ? TraceLog::RealTime : TraceLog::Standard;
        const uint32_t cls = (i % 2 == 0 ? kQLMClassProgress : kQLMClassDetail) |
                             (log == TraceLog::RealTime ? kQLMClassMidi : kQLMClassStreamSetup);
        // The expected time is read before the send, which works because virtual time does not
        // advance between the two. The arguments differ in form so that truncation to 32 bits or a
        // swap shows up: a small number, one in the upper half, a complement, and a single bit
        // moving down from bit 63 at i = 0 to bit 4 at i = 59.
        const QLMLogEntry e{
            1000 + i,
            cls,
            static_cast<uint64_t>(machine.now().count()),
            {i, uint64_t{i} << 32, ~uint64_t{i}, 0x8000000000000000ull >> (i % 64)}};
        send(log, e.cls, e.id, e.args[0], e.args[1], e.args[2], e.args[3]);
        sent.push_back({log, e});
    }
    // Filtering the sent list by log keeps the order of sending, so each log can be compared index
    // by index with its own share.
    for (TraceLog log : {TraceLog::Standard, TraceLog::RealTime}) {
        std::vector<QLMLogEntry> expected;
        for (const Sent& s : sent) {
            if (s.log == log) {
                expected.push_back(s.entry);
            }
        }
        const std::vector<QLMLogEntry> got = service->entries(log);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(service->write_counter(log), expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "entry " << k);
            EXPECT_EQ(got[k].id, expected[k].id);
            EXPECT_EQ(got[k].cls, expected[k].cls);
            EXPECT_EQ(got[k].time_ns, expected[k].time_ns);
            for (int a = 0; a < 4; ++a) {
                EXPECT_EQ(got[k].args[a], expected[k].args[a]) << "argument " << a + 1;
            }
        }
    }
}

TEST_F(TraceAppendTest, TheRingKeepsTheNewestEntries) {
    connect({.standard_entries = 16, .standard_enable = ~0u});
    for (uint32_t id = 0; id < 40; ++id) {
        send(TraceLog::Standard, kQLMClassProgress, id);
    }
    // The counter counts every append, including those whose entries have been overwritten, and
    // does not wrap with the ring.
    EXPECT_EQ(service->write_counter(TraceLog::Standard), 40u);
    const std::vector<QLMLogEntry> got = service->entries(TraceLog::Standard);
    ASSERT_EQ(got.size(), 16u);
    for (uint32_t k = 0; k < 16; ++k) {
        // Of 40 writes into 16 slots the first 40 - 16 = 24 are gone, so entries() must start at
        // id 24 and end at id 39, oldest first.
        EXPECT_EQ(got[k].id, 24 + k);
    }
}

TEST_F(TraceAppendTest, DisabledClassesAreNotSent) {
    connect({.standard_enable = kQLMClassFailure | kQLMClassProgress,
             .realtime_enable = kQLMClassFailure | kQLMClassMidi});
    send(TraceLog::Standard, kQLMClassFailure, 1);
    send(TraceLog::Standard, kQLMClassDetail, 2);
    // One enabled bit is not enough: Progress is on but StreamSetup is off, so id 3 is dropped,
    // while id 4 passes with both of its bits on.
    send(TraceLog::Standard, kQLMClassProgress | kQLMClassStreamSetup, 3);
    send(TraceLog::Standard, kQLMClassFailure | kQLMClassProgress, 4);
    send(TraceLog::RealTime, kQLMClassFailure | kQLMClassMidi, 5);
    // The same rule on the other log, where Midi is enabled and Progress is not.
    send(TraceLog::RealTime, kQLMClassProgress | kQLMClassMidi, 6);
    const auto std_ids = service->entries(TraceLog::Standard);
    ASSERT_EQ(std_ids.size(), 2u);
    EXPECT_EQ(std_ids[0].id, 1u);
    EXPECT_EQ(std_ids[1].id, 4u);
    const auto rlt_ids = service->entries(TraceLog::RealTime);
    ASSERT_EQ(rlt_ids.size(), 1u);
    EXPECT_EQ(rlt_ids[0].id, 5u);
}

// The mask is what the service is armed with, the class is what the message carries. One shared
// bit is enough to trigger, unlike the enable test, which needs all bits of the class.
struct TriggerCase {
    const char* name;
    TraceLog log;
    uint32_t trigger_mask;
    uint32_t trigger_class;
};

// The last row shows the overlap rule: the mask holds Failure and Unexpected, the message
// Unexpected and Midi, and the single common bit starts the countdown.
const TriggerCase kTriggerCases[] = {
    {"failure on the standard log", TraceLog::Standard, kQLMClassFailure, kQLMClassFailure},
    {"failure on the real-time log", TraceLog::RealTime, kQLMClassFailure, kQLMClassFailure},
    {"a class sharing one bit", TraceLog::Standard, kQLMClassFailure,
     kQLMClassFailure | kQLMClassStreamSetup},
    {"one of two trigger classes", TraceLog::RealTime, kQLMClassFailure | kQLMClassUnexpected,
     kQLMClassUnexpected | kQLMClassMidi},
};

TEST_F(TraceAppendTest, ATriggerLetsFortyNineMoreEntriesThroughThenStopsBothLogs) {
    for (const TriggerCase& c : kTriggerCases) {
        SCOPED_TRACE(c.name);
        connect({.standard_enable = ~0u, .realtime_enable = ~0u});
        const TraceLog other =
            c.log == TraceLog::Standard ? TraceLog::RealTime : TraceLog::Standard;
        {
            olbin::kernel::Machine::Scope scope(machine);
            service->set_trigger_mask(c.log, c.trigger_mask);
        }
        // Classes without a trigger bit start nothing.
        for (uint32_t id = 0; id < 5; ++id) {
            send(c.log, kQLMClassProgress | kQLMClassDetail, id);
        }
        EXPECT_EQ(service->stop_countdown(c.log), 0u);

        send(c.log, c.trigger_class, 100);
        EXPECT_EQ(service->stop_countdown(c.log), 49u) << "the trigger is the first decrement";
        // Only ids 101 to 149 get through. The append that brings the countdown to 0 clears the
        // enable words, and the remaining 150 messages fail the enable test.
        for (uint32_t id = 101; id < 300; ++id) {
            send(c.log, kQLMClassProgress, id);
        }
        const std::vector<QLMLogEntry> got = service->entries(c.log);
        // Five entries before the trigger, the trigger itself and 49 after it make 55, which puts
        // the trigger at index 5 and id 149 at the end.
        ASSERT_EQ(got.size(), 5u + 1 + 49);
        EXPECT_EQ(got[5].id, 100u);
        EXPECT_EQ(got.back().id, 149u);
        // Both words are cleared although the trigger was seen on one log only, so the other log
        // is frozen at the same moment.
        EXPECT_EQ(service->enable_word(TraceLog::Standard), 0u);
        EXPECT_EQ(service->enable_word(TraceLog::RealTime), 0u);
        EXPECT_EQ(service->stop_countdown(c.log), 0u);
        EXPECT_FALSE(QLM_StdEnabled(kQLMClassFailure));
        EXPECT_FALSE(QLM_RltEnabled(kQLMClassFailure));
        send(other, kQLMClassFailure, 500);
        EXPECT_TRUE(service->entries(other).empty());

        // Tracing stays off until the service enables it again; then nothing stops it.
        {
            olbin::kernel::Machine::Scope scope(machine);
            // Only this log's word is restored. The trigger mask stays set, but the Progress
            // messages below share no bit with it, and a countdown resting at 0 must not be taken
            // for one about to expire.
            service->set_enable_word(c.log, ~0u);
        }
        for (uint32_t id = 600; id < 700; ++id) {
            send(c.log, kQLMClassProgress, id);
        }
        // Enabling again does not empty the ring: the 100 new entries follow the 55 kept ones.
        EXPECT_EQ(service->entries(c.log).size(), 5u + 1 + 49 + 100);
        EXPECT_EQ(service->enable_word(c.log), ~0u);

        // Each case needs a fresh service, so this one is closed, terminated and released here.
        // Clearing the pointer also tells TearDown() that nothing is left to close after the last
        // case.
        EXPECT_EQ(close(), kIOReturnSuccess);
        machine.run_thread("retire", [this] {
            service->terminate(kIOServiceSynchronous);
            service->release();
            service = nullptr;
        });
    }
}

TEST_F(TraceAppendTest, RacingWritersNeverTakeTheCountdownBelowZero) {
    // Real OS threads, because the race is between contexts that run at the same time (the
    // packet engine's completion context and the work loop): every message triggers, so the
    // countdown keeps restarting and writers keep meeting on its last steps. A countdown that
    // wrapped below 0 would stay far above its start.
    connect({.standard_entries = 1024, .standard_trigger = kQLMClassFailure});
    constexpr int kWriters = 8;
    constexpr int kMessagesEach = 200000;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([this, w] {
            // Each writer enters its own scope, as it is a separate OS thread that calls the
            // client directly.
            olbin::kernel::Machine::Scope scope(machine);
            for (int i = 0; i < kMessagesEach; ++i) {
                // Calling the append without the enable test matters: a countdown that reaches 0
                // clears the enable word, and guarded writers would then fall silent and end the
                // race.
                QLM_StdMsg(kQLMClassFailure, static_cast<uint32_t>(w), static_cast<uint64_t>(i), 0,
                           0, 0);
                // The countdown is unsigned, so a decrement below 0 would show as a huge value. A
                // failure here ends only this writer, which then also leaves the final write count
                // short.
                ASSERT_LE(service->stop_countdown(TraceLog::Standard), kQLMStopCountdown);
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    EXPECT_LE(service->stop_countdown(TraceLog::Standard), kQLMStopCountdown);
    // All 8 * 200000 = 1600000 appends must be counted, though the ring holds just 1024 entries; a
    // lost increment between racing writers would make the sum smaller.
    EXPECT_EQ(service->write_counter(TraceLog::Standard),
              static_cast<uint32_t>(kWriters * kMessagesEach));
}

} // namespace
} // namespace olbin::trace::testing
