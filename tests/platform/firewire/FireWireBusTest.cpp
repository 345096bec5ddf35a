// The physical bus on its own: numbering and resets, transaction timing, fault rules, the
// transfer log, and requests from nodes to the host.
#include "platform/firewire/FireWireBus.h"

#include "FakeNode.h"
#include "platform/kernel/Machine.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace olbin::firewire::test {
namespace {

using namespace std::chrono_literals;
using kernel::Nanos;

// The host side of the bus without a controller. It records resets and writes and refuses reads
// and locks, each with an error of its own.
class RecordingHost : public FireWireHostPort {
public:
    struct Write {
        uint16_t source;
        uint64_t address;
        std::vector<uint8_t> data;
        uint32_t generation;
        uint32_t tcode;
    };

    void bus_reset(uint32_t generation) override { resets.push_back(generation); }
    FireWireResponse receive_write(uint16_t source, uint64_t address, std::span<const uint8_t> data,
                                   uint32_t generation, uint32_t tcode) override {
        // Copies the data, because the span refers to the sender's bytes and need not outlive the
        // call.
        writes.push_back({source, address, {data.begin(), data.end()}, generation, tcode});
        return write_answer;
    }
    FireWireReadResult receive_read(uint16_t, uint64_t, uint32_t, uint32_t, uint32_t) override {
        return {FireWireResponse::data_error, {}};
    }
    FireWireLockResult receive_compare_swap64(uint16_t, uint64_t, uint64_t, uint64_t,
                                              uint32_t) override {
        return {FireWireResponse::type_error, 0};
    }

    std::vector<uint32_t> resets;
    std::vector<Write> writes;
    // What the next writes are answered with; a test may change it.
    FireWireResponse write_answer = FireWireResponse::complete;
};

// One bus with a recording host on a simulated machine. Nothing happens on the bus until a test
// lets time pass with run_for, so each test plugs its nodes, runs 1 ms for the first reset, and
// only then sends.
class FireWireBusTest : public ::testing::Test {
protected:
    explicit FireWireBusTest(FireWireBusOptions options = {}) {
        bus = std::make_unique<FireWireBus>(machine.scheduler(), options);
        bus->attach_host(&host);
    }
    ~FireWireBusTest() override {
        // The host is detached before shutdown, so nothing that happens while the machine goes
        // down is reported to it.
        bus->attach_host(nullptr);
        machine.shutdown();
    }

    // Sends a host request and records its outcome and the time it came.
    void send(FireWireRequest request) {
        // Forgets the previous outcome, so that an empty value after the run means that no answer
        // came for this request.
        outcome.reset();
        bus->send_from_host(std::move(request), [this](const FireWireOutcome& result) {
            outcome = result;
            outcome_time = machine.now();
        });
    }

    // Stamps the request with the generation at the time it is built, not when it is sent. The
    // stale-generation test depends on that. Four bytes make a quadlet read and any other length a
    // block read.
    FireWireRequest read_request(uint16_t destination, uint64_t address, uint32_t length) {
        FireWireRequest request;
        request.kind = length == 4 ? FireWireTransactionKind::read_quadlet
                                   : FireWireTransactionKind::read_block;
        request.destination = destination;
        request.generation = bus->generation();
        request.address = address;
        request.length = length;
        return request;
    }

    // Declared before the bus and so destroyed after it, since the bus works with this machine's
    // scheduler. The same goes for the host.
    kernel::Machine machine;
    RecordingHost host;
    std::unique_ptr<FireWireBus> bus;
    std::optional<FireWireOutcome> outcome;
    Nanos outcome_time{0};
};

// Remote nodes are numbered from 0xFFC0 in plug order, and the local node takes the next id. With
// two nodes it is 0xFFC2; once the first is unplugged, the second moves down to 0xFFC0 and the
// local node to 0xFFC1.
TEST_F(FireWireBusTest, RenumbersRemoteNodesInPlugOrderAndPutsTheLocalNodeLast) {
    FakeNode a(0x0A0B0C0000400001);
    FakeNode b(0x0A0B0C0000400002);
    const FireWireNodeHandle ha = bus->plug(a);
    const FireWireNodeHandle hb = bus->plug(b);
    machine.run_for(1ms);

    // Two plugs at once make one reset.
    EXPECT_EQ(bus->generation(), 1u);
    EXPECT_EQ(bus->node(ha)->node_id, 0xFFC0);
    EXPECT_EQ(bus->node(hb)->node_id, 0xFFC1);
    EXPECT_EQ(bus->local_node_id(), 0xFFC2);
    EXPECT_EQ(a.resets, (std::vector<std::pair<uint32_t, uint16_t>>{{1, 0xFFC0}}));
    EXPECT_EQ(host.resets, std::vector<uint32_t>{1});

    // Handles survive the renumbering that node ids do not: hb still finds its node under the new
    // id, while ha finds nothing.
    bus->unplug(ha);
    machine.run_for(1ms);
    EXPECT_EQ(bus->generation(), 2u);
    EXPECT_FALSE(bus->node(ha).has_value());
    EXPECT_EQ(bus->node(hb)->node_id, 0xFFC0);
    EXPECT_EQ(bus->local_node_id(), 0xFFC1);
    EXPECT_EQ(b.resets.back(), (std::pair<uint32_t, uint16_t>{2, 0xFFC0}));
    EXPECT_EQ(a.resets.size(), 1u) << "an unplugged node hears nothing more";
    EXPECT_EQ(host.resets, (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(bus->nodes().size(), 1u);
    EXPECT_EQ(bus->nodes()[0].rom.guid, 0x0A0B0C0000400002u);
}

TEST_F(FireWireBusTest, RequestAndResponseEachTakeOnePacketDelay) {
    FakeNode node(0x0A0B0C0000400001);
    node.set_bytes(kFakeWindowBase + 8, {1, 2, 3, 4});
    bus->plug(node);
    machine.run_for(1ms);

    // Taken before sending, so the difference covers the whole round trip: one delay for the
    // request and one for the response.
    const Nanos sent = machine.now();
    send(read_request(0xFFC0, kFakeWindowBase + 8, 4));
    machine.run_for(1ms);

    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result, FireWireTransferResult::complete);
    EXPECT_EQ(outcome->data, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(outcome_time - sent, 2 * bus->options().packet_delay);

    // The log must agree with what the sender saw. The source is 0xFFC1, the local node, as only
    // one remote node is plugged.
    const auto records = bus->transfer_log().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].request_time, sent);
    EXPECT_EQ(records[0].finish_time, outcome_time);
    EXPECT_EQ(records[0].source, 0xFFC1);
    EXPECT_EQ(records[0].destination, 0xFFC0);
    EXPECT_EQ(records[0].address, kFakeWindowBase + 8);
    EXPECT_EQ(records[0].kind, FireWireTransactionKind::read_quadlet);
    EXPECT_EQ(records[0].length, 4u);
    EXPECT_EQ(records[0].transferred, 4u);
    EXPECT_EQ(records[0].generation, 1u);
}

// One fault rule and its expected effects. What the sender hears and what the log says are kept
// apart because they can differ: an unanswered request is logged but never delivered.
struct FaultCase {
    const char* name;
    FireWireFaultRule rule;
    std::optional<FireWireTransferResult> delivered; // nullopt: no outcome ever comes
    FireWireTransferResult logged;
    // Checked against both the delivered data and the log's transferred count.
    size_t bytes;
    // Shows whether the request got as far as the node or was dealt with by the bus.
    int node_reads;
    uint32_t generation_after;
};

// A rule with nothing but an action set; the fault test and the cases narrow it down from there.
FireWireFaultRule rule(FireWireFaultAction action) {
    FireWireFaultRule r;
    r.action = action;
    return r;
}

class FireWireBusFaultTest : public FireWireBusTest,
                             public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FireWireBusFaultTest, AppliesTheRuleToAHostRead) {
    const FaultCase& c = GetParam();
    FakeNode node(0x0A0B0C0000400001);
    bus->plug(node);
    machine.run_for(1ms);
    // Set after the first reset has settled, so the generation is 1 in each case before the read
    // goes out.
    bus->set_faults(FireWireFaultOptions{{c.rule}});

    // A block of 16 bytes, so that a short answer of 12 can be told from a full one.
    send(read_request(0xFFC0, kFakeWindowBase, 16));
    machine.run_for(10ms);

    // First whether an outcome came at all, then its contents. If only one side has a value, this
    // line fails and the block below is skipped without touching an empty optional.
    EXPECT_EQ(outcome.has_value(), c.delivered.has_value());
    if (outcome && c.delivered) {
        EXPECT_EQ(outcome->result, *c.delivered);
        EXPECT_EQ(outcome->data.size(), c.bytes);
    }
    EXPECT_EQ(node.reads, c.node_reads);
    EXPECT_EQ(bus->generation(), c.generation_after);
    // Exactly one record in each case, including the one without an outcome.
    const auto records = bus->transfer_log().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, c.logged);
    EXPECT_EQ(records[0].transferred, c.bytes);
    // A request that never gets its answer must not stay on the books either.
    EXPECT_EQ(bus->requests_in_flight(), 0u);
}

// Answers with data_error. It is the base of the cases that must not match, because a rule applied
// by mistake would show up as an error.
FireWireFaultRule error_rule() {
    FireWireFaultRule r = rule(FireWireFaultAction::error_response);
    r.response = FireWireResponse::data_error;
    return r;
}

// Returns 12 of the 16 bytes asked for, yet the transfer still counts as complete. Only the length
// of the data shows that something is missing.
FireWireFaultRule short_rule() {
    FireWireFaultRule r = rule(FireWireFaultAction::short_block);
    r.returned_bytes = 12;
    return r;
}

// An error response never reaches the node, so it counts no read, while a short block is read once
// and then cut. The reset in mid-transfer is the one case that moves the generation on, from 1 to
// 2. The three rules that do not match must leave a plain read of 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    Faults, FireWireBusFaultTest,
    ::testing::Values(
        FaultCase{"none_at_other_address",
                  [] {
                      FireWireFaultRule r = error_rule();
                      // The read covers offsets 0 to 15, so a rule that starts at 16 misses it by
                      // a single byte.
                      r.address_first = kFakeWindowBase + 16;
                      return r;
                  }(),
                  FireWireTransferResult::complete, FireWireTransferResult::complete, 16, 1, 1},
        FaultCase{"error_response", error_rule(), FireWireTransferResult::data_error,
                  FireWireTransferResult::data_error, 0, 0, 1},
        FaultCase{"short_block", short_rule(), FireWireTransferResult::complete,
                  FireWireTransferResult::complete, 12, 1, 1},
        FaultCase{"no_answer", rule(FireWireFaultAction::no_answer), std::nullopt,
                  FireWireTransferResult::no_answer, 0, 0, 1},
        FaultCase{"bus_reset_mid_transfer", rule(FireWireFaultAction::bus_reset_mid_transfer),
                  FireWireTransferResult::bus_reset, FireWireTransferResult::bus_reset, 0, 0, 2},
        FaultCase{"other_node_only",
                  [] {
                      FireWireFaultRule r = error_rule();
                      // A GUID that no plugged node has.
                      r.guid = 0x0A0B0C0000400099;
                      return r;
                  }(),
                  FireWireTransferResult::complete, FireWireTransferResult::complete, 16, 1, 1},
        FaultCase{"writes_only",
                  [] {
                      FireWireFaultRule r = error_rule();
                      // The rule is for writes only, and the request is a read.
                      r.access = kFireWireAccessWrite;
                      return r;
                  }(),
                  FireWireTransferResult::complete, FireWireTransferResult::complete, 16, 1, 1}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// Three equal reads against a rule with a count of 2: two fail and the third is answered by the
// node. The hit counter stays at 2, so a request that passes is not counted as a hit.
TEST_F(FireWireBusTest, AFaultRuleWithACountHealsAfterThatManyHits) {
    FakeNode node(0x0A0B0C0000400001);
    bus->plug(node);
    machine.run_for(1ms);
    FireWireFaultRule r = error_rule();
    r.count = 2;
    bus->set_faults(FireWireFaultOptions{{r}});

    std::vector<FireWireTransferResult> results;
    for (int i = 0; i < 3; ++i) {
        send(read_request(0xFFC0, kFakeWindowBase, 4));
        // Each read has to finish before the next is sent, because send() clears the outcome that
        // is read below.
        machine.run_for(1ms);
        results.push_back(outcome->result);
    }
    EXPECT_EQ(results, (std::vector<FireWireTransferResult>{FireWireTransferResult::data_error,
                                                            FireWireTransferResult::data_error,
                                                            FireWireTransferResult::complete}));
    EXPECT_EQ(bus->faults().hits(), std::vector<uint32_t>{2});
}

TEST_F(FireWireBusTest, ARequestOfAStaleGenerationNeverReachesTheNode) {
    FakeNode node(0x0A0B0C0000400001);
    bus->plug(node);
    machine.run_for(1ms);
    // Built before the reset, so it carries generation 1 while the bus moves on to 2. The node
    // keeps its id 0xFFC0, which leaves the generation as the only reason for the request to fail.
    FireWireRequest request = read_request(0xFFC0, kFakeWindowBase, 4);
    bus->reset();
    machine.run_for(1ms);

    send(request);
    machine.run_for(1ms);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result, FireWireTransferResult::bus_reset);
    EXPECT_EQ(node.reads, 0);
}

TEST_F(FireWireBusTest, AResetWhileARequestIsOnTheBusLosesIt) {
    FakeNode node(0x0A0B0C0000400001);
    bus->plug(node);
    machine.run_for(1ms);
    send(read_request(0xFFC0, kFakeWindowBase, 4));
    // No time has passed since the send, so the request is still on its way. It was sent with the
    // current generation, unlike in the test before, and is lost all the same.
    bus->reset();
    machine.run_for(1ms);

    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result, FireWireTransferResult::bus_reset);
    EXPECT_EQ(node.reads, 0);
    EXPECT_EQ(bus->generation(), 2u);
}

// With one remote node only 0xFFC0 and the local 0xFFC1 exist. Unlike the no_answer fault, which
// leaves the sender waiting, a missing node is reported to it.
TEST_F(FireWireBusTest, ARequestToANodeIdNobodyHasIsNotAcknowledged) {
    FakeNode node(0x0A0B0C0000400001);
    bus->plug(node);
    machine.run_for(1ms);
    send(read_request(0xFFC5, kFakeWindowBase, 4));
    machine.run_for(1ms);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result, FireWireTransferResult::no_node);
}

TEST_F(FireWireBusTest, AnAbandonedRequestDeliversNothing) {
    FakeNode node(0x0A0B0C0000400001);
    bus->plug(node);
    machine.run_for(1ms);
    bool called = false;
    const FireWireRequestId id = bus->send_from_host(
        read_request(0xFFC0, kFakeWindowBase, 4), [&](const FireWireOutcome&) { called = true; });
    // Gives up only the callback. The read still runs its course and leaves its record in the log.
    bus->abandon(id);
    machine.run_for(1ms);
    EXPECT_FALSE(called);
    EXPECT_EQ(bus->transfer_log().size(), 1u) << "the transaction itself still happened";
}

// The writer is plugged second, so it has 0xFFC1 and the host 0xFFC2. The host must see the
// writer's id as the source and not that of the first node.
TEST_F(FireWireBusTest, ANodeWriteReachesTheHostWithItsSourceAndGeneration) {
    FakeNode first(0x0A0B0C0000400001);
    FakeNode second(0x0A0B0C0000400002);
    bus->plug(first);
    const FireWireNodeHandle writer = bus->plug(second);
    machine.run_for(1ms);

    FireWireRequest request;
    request.kind = FireWireTransactionKind::write_quadlet;
    request.destination = bus->local_node_id();
    request.generation = bus->generation();
    request.address = 0x0001'0000'0010;
    request.data = {0, 0, 0, 0x20};
    std::optional<FireWireOutcome> answer;
    bus->send_from_node(writer, request, [&](const FireWireOutcome& o) { answer = o; });
    machine.run_for(1ms);

    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].source, 0xFFC1);
    EXPECT_EQ(host.writes[0].address, 0x0001'0000'0010u);
    EXPECT_EQ(host.writes[0].data, (std::vector<uint8_t>{0, 0, 0, 0x20}));
    EXPECT_EQ(host.writes[0].generation, 1u);
    // 0 is the IEEE 1394 transaction code of a quadlet write request.
    EXPECT_EQ(host.writes[0].tcode, 0u);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->result, FireWireTransferResult::complete);
    const auto records = bus->transfer_log().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, 0xFFC1);
    EXPECT_EQ(records[0].destination, 0xFFC2);
}

// The rule has no address, GUID or access set and would swallow any host request. A node's write
// must still arrive.
TEST_F(FireWireBusTest, NodeWritesAreNotSubjectToTheHostsFaultRules) {
    FakeNode node(0x0A0B0C0000400001);
    const FireWireNodeHandle writer = bus->plug(node);
    machine.run_for(1ms);
    bus->set_faults(FireWireFaultOptions{{rule(FireWireFaultAction::no_answer)}});

    FireWireRequest request;
    request.kind = FireWireTransactionKind::write_quadlet;
    request.destination = bus->local_node_id();
    request.generation = bus->generation();
    request.address = 0x0001'0000'0000;
    request.data = {0, 0, 0, 1};
    // The node does not ask for the outcome; the callback is optional here.
    bus->send_from_node(writer, request);
    machine.run_for(1ms);
    EXPECT_EQ(host.writes.size(), 1u);
}

// Five reads at offsets 0, 4, 8, 12 and 16 into a log with room for three: the first two are
// dropped and counted, and the records left run from offset 8 to 16, oldest first.
TEST(FireWireBusLimits, TheTransferLogKeepsTheNewestRecordsAndCountsTheDropped) {
    kernel::Machine machine;
    FireWireBusOptions options;
    options.transfer_log_capacity = 3;
    FireWireBus bus(machine.scheduler(), options);
    FakeNode node(0x0A0B0C0000400001);
    bus.plug(node);
    machine.run_for(1ms);
    for (uint32_t i = 0; i < 5; ++i) {
        FireWireRequest request;
        request.kind = FireWireTransactionKind::read_quadlet;
        request.destination = 0xFFC0;
        request.generation = bus.generation();
        request.address = kFakeWindowBase + 4 * i;
        request.length = 4;
        bus.send_from_host(request, [](const FireWireOutcome&) {});
        machine.run_for(1ms);
    }
    const auto records = bus.transfer_log().records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].address, kFakeWindowBase + 8);
    EXPECT_EQ(records[2].address, kFakeWindowBase + 16);
    EXPECT_EQ(bus.transfer_log().dropped(), 2u);
    machine.shutdown();
}

// A bus has room for 63 nodes, and the local one takes a place, so 62 can be plugged. They get
// numbers 0 to 61 and the local node 62.
TEST(FireWireBusLimits, PlugAndUnplugRefuseWhatTheBusCannotDo) {
    kernel::Machine machine;
    FireWireBus bus(machine.scheduler());
    std::vector<std::unique_ptr<FakeNode>> nodes;
    for (uint64_t i = 0; i < 62; ++i) {
        // Held by pointer because the bus goes on using the node it was given, and a growing
        // vector of nodes would move them.
        nodes.push_back(std::make_unique<FakeNode>(0x0A0B0C0000400000 + i, 8));
        bus.plug(*nodes.back());
    }
    FakeNode extra(0x0A0B0C00004000FF, 8);
    // Refused at once, before any reset has run, and the node count below shows that the failed
    // plug left nothing behind.
    EXPECT_THROW(bus.plug(extra), std::length_error);
    EXPECT_THROW(bus.unplug(12345), std::invalid_argument);
    machine.run_for(1ms);
    EXPECT_EQ(bus.nodes().size(), 62u);
    EXPECT_EQ(bus.local_node_id(), 0xFFC0 | 62);
    machine.shutdown();
}

} // namespace
} // namespace olbin::firewire::test
