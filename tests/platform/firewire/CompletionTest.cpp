// Group callbacks of local ports: a fixed delay after the cycle of the group's last packet, in
// order, in the isochronous completion context; none after stop; no cycles while idle.
#include "IsochTestSupport.h"
#include "platform/kernel/Scheduler.h"
#include "platform/kernel/SimThread.h"

#include <gtest/gtest.h>
#include <ostream>

namespace olbin::firewire::test {
namespace {

// What one callback saw on entry. The callback only stores these values; the tests compare them
// after the run, so a failed check never fires inside the completion context.
struct CallbackRecord {
    size_t group = 0;
    uint64_t uptime_ns = 0;
    bool inline_event = false;
    bool on_sim_thread = false;
    int depth = 0;
};

// The refcon of one group's callback.
struct Group {
    size_t index = 0;
    std::vector<CallbackRecord>* records = nullptr;
    int* depth = nullptr;
    // Points at the fixture's stop_port_ rather than at a port, so a test can choose the port to
    // stop after SetUp has already handed the refcons out.
    IOFWLocalIsochPort** stop_port = nullptr;
};

// Raises the shared depth before recording and lowers it on the way out. A callback entered while
// another is still running would therefore record depth 2, even if the two belong to different
// groups.
void group_callback(void* refcon) {
    auto* group = static_cast<Group*>(refcon);
    ++*group->depth;
    auto* machine = kernel::Machine::current();
    // The time comes from the simulated clock, which is why the tests can compare it for exact
    // equality instead of allowing a tolerance.
    group->records->push_back({group->index, static_cast<uint64_t>(machine->now().count()),
                               kernel::Scheduler::in_inline_event(),
                               kernel::SimThread::current() != nullptr, *group->depth});
    // Stops only after the record is stored, so the stopping callback itself still counts. While
    // *stop_port is null, as it is unless a test sets it, nothing is stopped.
    if (group->stop_port != nullptr && *group->stop_port != nullptr) {
        (*group->stop_port)->stop();
    }
    --*group->depth;
}

// One program shape: talking selects a send or a receive ring, and the ring holds groups *
// packets_per_group packets, with a callback on the last packet of each group.
struct CompletionCase {
    const char* name;
    bool talking;
    uint32_t delay_cycles;
    size_t groups;
    size_t packets_per_group;
    friend void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }
};

class GroupCallbacks : public ::testing::Test,
                       public IsochBusTest,
                       public ::testing::WithParamInterface<CompletionCase> {
protected:
    GroupCallbacks() : IsochBusTest({.callback_delay_cycles = GetParam().delay_cycles}) {}

    // Builds the ring, hangs the callbacks on it and only then opens, allocates and starts the
    // channel, so the program is complete before its first cycle.
    void SetUp() override {
        const CompletionCase& c = GetParam();
        const size_t packets = c.groups * c.packets_per_group;
        ring_ =
            c.talking ? make_send_ring(*bus_, packets, 16) : make_receive_ring(*bus_, packets, 24);
        // Sized once before the loop, because each refcon is the address of an element. Growing
        // the vector later would move the elements and leave those pointers dangling.
        groups_.resize(c.groups);
        for (size_t k = 0; k < c.groups; ++k) {
            groups_[k] = {k, &records_, &depth_, &stop_port_};
            // The last DCL of group k: with 8 packets per group, group 1 ends at index 2 * 8 - 1 =
            // 15.
            IOFWDCL* last = ring_->dcls[(k + 1) * c.packets_per_group - 1];
            last->setRefcon(&groups_[k]);
            last->setCallback(group_callback);
        }
        stream_ = open_stream(c.talking, *ring_, 9, log_);
        ASSERT_EQ(stream_.channel->allocateChannel(), kIOReturnSuccess);
        // A receiving port needs somebody to send on channel 9. A sending port keeps the cycles
        // going by itself.
        if (!c.talking) {
            bus_->add_talker(9, device_);
            device_attached_ = true;
        }
        ASSERT_EQ(stream_.channel->start(), kIOReturnSuccess);
    }
    // Runs even when an assertion in SetUp gave up early, hence the check for a channel that was
    // never opened.
    void TearDown() override {
        if (stream_.channel) {
            stream_.channel->releaseChannel();
        }
        detach_device();
    }
    // The flag makes a second call do nothing: the stop test may detach the talker itself before
    // TearDown comes here again.
    void detach_device() {
        if (device_attached_) {
            bus_->remove_talker(9, device_);
            device_attached_ = false;
        }
    }

    // Cycle in which the last packet of group k went out in pass m (the first packet goes out
    // in cycle 1).
    uint64_t last_packet_cycle(size_t pass, size_t k) const {
        // With 3 groups of 2 packets, group 0 of pass 1 ends in cycle 1 + 1 * 3 * 2 + 1 * 2 - 1 =
        // 8.
        const CompletionCase& c = GetParam();
        return 1 + pass * c.groups * c.packets_per_group + (k + 1) * c.packets_per_group - 1;
    }

    ScriptedTalker device_{[](const IsochCycle&, IsochPacketBuffer& packet) {
        packet.length = 16;
        return true;
    }};
    std::vector<std::string> log_;
    std::unique_ptr<PacketRing> ring_;
    std::vector<Group> groups_;
    std::vector<CallbackRecord> records_;
    int depth_ = 0;
    IOFWLocalIsochPort* stop_port_ = nullptr;
    bool device_attached_ = false;
    // Declared last and so destroyed first, while the ring, the log, the refcons and the records
    // it was set up with still exist.
    Stream stream_;
};

TEST_P(GroupCallbacks, RunInOrderAFixedDelayAfterTheGroupsLastCycle) {
    const CompletionCase& c = GetParam();
    const size_t passes = 3;
    // Just long enough for the last callback. With 4 groups of 8 and delay 1, the last packet goes
    // in cycle 96 and its callback is due in cycle 97; the next group would not be due before
    // cycle 105.
    run_cycles(passes * c.groups * c.packets_per_group + c.delay_cycles);

    ASSERT_EQ(records_.size(), passes * c.groups);
    for (size_t i = 0; i < records_.size(); ++i) {
        // Callbacks come group by group, pass by pass: with 4 groups, record 5 is group 1 of pass
        // 1.
        const size_t pass = i / c.groups;
        const size_t k = i % c.groups;
        const CallbackRecord& record = records_[i];
        EXPECT_EQ(record.group, k) << "callback " << i;
        const uint64_t due = bus_->cycle_timer().cycle_start_ns(last_packet_cycle(pass, k)) +
                             c.delay_cycles * kCycleNanoseconds;
        EXPECT_EQ(record.uptime_ns, due) << "callback " << i;
        EXPECT_TRUE(record.inline_event) << "the isochronous completion context is inline";
        EXPECT_FALSE(record.on_sim_thread);
        EXPECT_EQ(record.depth, 1) << "one at a time";
    }
}

TEST_P(GroupCallbacks, StopDropsCompletionsNotYetDeliveredAndEndsTheCycles) {
    const CompletionCase& c = GetParam();
    // Stop right after group 0's last packet went out, before its callback is due.
    run_to_cycle(last_packet_cycle(0, 0));
    ASSERT_TRUE(records_.empty());
    ASSERT_EQ(stream_.channel->stop(), kIOReturnSuccess);
    const uint64_t received = stream_.port->packetsReceived();
    // Four passes of cycles are longer than the delay in each of the cases, so a completion that
    // survived the stop would have shown up by now.
    run_cycles(4 * c.groups * c.packets_per_group);
    EXPECT_TRUE(records_.empty());
    EXPECT_EQ(stream_.port->packetsReceived(), received) << "a stopped port takes nothing";

    // A device talker alone keeps the cycles going; without it nothing is active.
    detach_device();
    // Counted after the detach, since in the receive cases the talker has kept cycles running
    // since the stop.
    const uint64_t cycles = bus_->cycles_run();
    run_cycles(4 * c.groups * c.packets_per_group);
    EXPECT_FALSE(bus_->cycling()) << "nothing active: no per-cycle events";
    EXPECT_EQ(bus_->cycles_run(), cycles);

    // Started again, the program begins anew and no completion of the first run comes back.
    const uint64_t restart = bus_->cycle_timer().cycle_at(now_ns()) + 1;
    ASSERT_EQ(stream_.channel->start(), kIOReturnSuccess);
    if (!c.talking) {
        bus_->add_talker(9, device_);
        device_attached_ = true;
    }
    // Reaches the first group's due cycle and no further. With groups of 2 and delay 3 that is
    // restart + 4, while the second group is due at restart + 6. A leftover completion would add a
    // record or shift the time.
    run_cycles(c.packets_per_group + c.delay_cycles);
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(records_[0].group, 0u);
    EXPECT_EQ(records_[0].uptime_ns, bus_->cycle_timer().cycle_start_ns(
                                         restart + c.packets_per_group - 1 + c.delay_cycles));
}

TEST_P(GroupCallbacks, StopFromInsideACallbackEndsTheCallbacks) {
    const CompletionCase& c = GetParam();
    // All the groups share this pointer, so whichever callback runs first does the stopping.
    stop_port_ = stream_.port.get();
    run_cycles(3 * c.groups * c.packets_per_group);
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_FALSE(stream_.port->isRunning());
}

// The cases include delays longer than a group, so that several completions are pending at once.
// In ReceiveDelay5, group 0 is due in cycle 4 + 5 = 9, but group 1 has already ended in cycle 8.
INSTANTIATE_TEST_SUITE_P(Cases, GroupCallbacks,
                         ::testing::Values(CompletionCase{"SendDelay1", true, 1, 4, 8},
                                           CompletionCase{"SendDelay3", true, 3, 3, 2},
                                           CompletionCase{"SendGroupsOfOne", true, 2, 5, 1},
                                           CompletionCase{"ReceiveDelay1", false, 1, 4, 8},
                                           CompletionCase{"ReceiveDelay5", false, 5, 2, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

class IdleBus : public ::testing::Test, public IsochBusTest {};

TEST_F(IdleBus, RunsNoCycleEventsWithoutPortsOrTalkers) {
    machine_.run_for(1s);
    EXPECT_FALSE(bus_->cycling());
    EXPECT_EQ(bus_->cycles_run(), 0u);

    RecordingListener listener;
    bus_->add_listener(2, listener);
    machine_.run_for(1s);
    EXPECT_EQ(bus_->cycles_run(), 0u) << "a listener alone needs no cycles";

    // Returns false for each cycle and still counts as active: being registered is what keeps the
    // cycles running.
    ScriptedTalker talker([](const IsochCycle&, IsochPacketBuffer&) { return false; });
    bus_->add_talker(2, talker);
    machine_.run_for(10ms);
    // 10 ms at 125 us per cycle make 80 cycles.
    EXPECT_EQ(bus_->cycles_run(), 80u);
    bus_->remove_talker(2, talker);
    EXPECT_FALSE(bus_->cycling());
    machine_.run_for(1s);
    EXPECT_EQ(bus_->cycles_run(), 80u);
    bus_->remove_listener(2, listener);
}

// The first three cycles run, then the talker leaves and returns within the same cycle. The 300 us
// that follow hold 2.4 cycles, enough for 4 and 5. If the return ran the current cycle again, 3
// would appear twice.
TEST_F(IdleBus, CyclesResumeWithoutRepeatingACycle) {
    std::vector<uint64_t> cycles;
    ScriptedTalker talker([&cycles](const IsochCycle& cycle, IsochPacketBuffer&) {
        cycles.push_back(cycle.cycle);
        return false;
    });
    bus_->add_talker(0, talker);
    run_cycles(3);
    bus_->remove_talker(0, talker);
    bus_->add_talker(0, talker);
    machine_.run_for(300us);
    bus_->remove_talker(0, talker);
    EXPECT_EQ(cycles, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

} // namespace
} // namespace olbin::firewire::test
