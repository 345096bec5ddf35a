// Pseudo address spaces: where the family puts them, and how other nodes' requests reach
// their callbacks (inline, with the requester's node id and the generation).
#include "FamilyFixture.h"
#include "platform/firewire/IOFWPseudoAddressSpace.h"
#include "platform/firewire/IOFireWireLocalNode.h"
#include "platform/kernel/IOMemoryDescriptor.h"
#include "platform/kernel/SimThread.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace olbin::firewire::test {
namespace {

using namespace std::chrono_literals;

// Tests how the host answers requests that another node sends to a pseudo address space. The
// fixture plugs in one fake node, creates a space through the controller and sends requests from
// the node over the bus. The space's callbacks get this record as their refcon, write down what
// arrived and return the answer the test has put there. Tests therefore set the answer or read
// source before sending, and compare the record with the outcome the node got afterwards. Work on
// the family's objects goes through on_thread, while requests are sent from the test body.
struct Served {
    int calls = 0;
    UInt16 node_id = 0;
    UInt32 generation = 0;
    UInt32 tcode = 0;
    FWAddress address;
    std::vector<uint8_t> bytes;
    bool inline_context = false;
    UInt32 answer = kFWResponseComplete;
    IOMemoryDescriptor* read_from = nullptr;
};

// Both conditions are needed: the code must run inside an inline scheduler event and must not be
// on a simulated thread.
bool in_firewire_context() {
    return kernel::Scheduler::in_inline_event() && kernel::SimThread::current() == nullptr;
}

UInt32 serve_write(void* refcon, UInt16 nodeID, IOFWSpeed&, FWAddress addr, UInt32 len,
                   const void* buf, IOFWRequestRefCon request) {
    auto* served = static_cast<Served*>(refcon);
    ++served->calls;
    served->node_id = nodeID;
    served->generation = request->generation;
    served->tcode = request->tcode;
    served->address = addr;
    const auto* bytes = static_cast<const uint8_t*>(buf);
    // Copied so that the test can compare the bytes after the callback has returned.
    served->bytes.assign(bytes, bytes + len);
    served->inline_context = in_firewire_context();
    return served->answer;
}

// Supplies data by handing over a descriptor and a start offset instead of copying bytes. The
// requested length is ignored, so read_from has to cover whatever the test asks for.
UInt32 serve_read(void* refcon, UInt16 nodeID, IOFWSpeed&, FWAddress addr, UInt32,
                  IOMemoryDescriptor** buf, IOByteCount* offset, IOFWRequestRefCon request) {
    auto* served = static_cast<Served*>(refcon);
    ++served->calls;
    served->node_id = nodeID;
    served->generation = request->generation;
    served->address = addr;
    served->inline_context = in_firewire_context();
    *buf = served->read_from;
    *offset = 0;
    // The descriptor is handed over even when the answer is an error; the response code decides
    // what the node gets.
    return served->answer;
}

class PseudoAddressSpaceTest : public FamilyFixture {
protected:
    // The node has to be plugged in and the bus settled before make_space can find its device by
    // GUID.
    PseudoAddressSpaceTest() : node(kGuidA) {
        handle = bus->plug(node);
        settle();
    }
    ~PseudoAddressSpaceTest() override {
        // Stays null in tests that make their own spaces and never call make_space.
        if (space != nullptr)
            on_thread([this] { space->release(); });
    }

    // Leaves the space active with base filled in. Without a reader the space has only a write
    // callback.
    void make_space(UInt32 length, bool with_reader = true) {
        on_thread([&] {
            space = controller->findDevice(kGuidA)->createPseudoAddressSpace(
                &base, length, with_reader ? &serve_read : nullptr, &serve_write, &served);
            ASSERT_NE(space, nullptr);
            ASSERT_EQ(space->activate(), kIOReturnSuccess);
        });
    }

    // A request from the node to the host; returns the outcome the node got.
    std::optional<FireWireOutcome> from_node(FireWireRequest request) {
        // Destination and generation are filled in at send time on a private copy, so a test can
        // send the same request object again.
        request.destination = bus->local_node_id();
        request.generation = bus->generation();
        std::optional<FireWireOutcome> outcome;
        bus->send_from_node(handle, request, [&](const FireWireOutcome& o) { outcome = o; });
        // The outcome arrives while virtual time runs; if none comes within this millisecond, the
        // result stays empty.
        machine.run_for(1ms);
        return outcome;
    }

    std::optional<FireWireOutcome> write_quadlet(uint64_t address, std::vector<uint8_t> data) {
        FireWireRequest request;
        // Four bytes travel as a quadlet write and any other size as a block write, so the 8-byte
        // case below is a block.
        request.kind = data.size() == 4 ? FireWireTransactionKind::write_quadlet
                                        : FireWireTransactionKind::write_block;
        request.address = address;
        request.data = std::move(data);
        return from_node(request);
    }

    FakeNode node;
    FireWireNodeHandle handle = 0;
    Served served;
    IOFWPseudoAddressSpace* space = nullptr;
    FWAddress base;
};

TEST_F(PseudoAddressSpaceTest, AWriteArrivesInlineWithTheWritersNodeAndTheGeneration) {
    make_space(4);
    EXPECT_EQ(base.nodeID, bus->local_node_id());

    const auto outcome = write_quadlet(base.offset(), {0, 0, 0, 0x20});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result, FireWireTransferResult::complete);
    EXPECT_EQ(served.calls, 1);
    EXPECT_TRUE(served.inline_context);
    EXPECT_EQ(served.node_id, bus->nodes()[0].node_id);
    EXPECT_EQ(served.generation, bus->generation());
    EXPECT_EQ(served.tcode, kFWTCodeWriteQuadlet);
    EXPECT_EQ(served.address.offset(), base.offset());
    EXPECT_EQ(served.bytes, (std::vector<uint8_t>{0, 0, 0, 0x20}));
}

TEST_F(PseudoAddressSpaceTest, ANodesQuadletWriteToAnOwnerAddressTravelsBigEndian) {
    make_space(4);
    // A full address has the node id in the top 16 bits and the offset in the lower 48: node
    // 0xFFC1 with offset 0x1000 gives 0xFFC1000000001000.
    const uint64_t destination = uint64_t{bus->local_node_id()} << 48 | base.offset();
    bus->send_quadlet_write(handle, destination, 0x00010020);
    machine.run_for(1ms);
    ASSERT_EQ(served.calls, 1);
    // The value 0x00010020 arrives with its most significant byte first, whatever the byte order
    // of the machine running the test.
    EXPECT_EQ(served.bytes, (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x20}));
    EXPECT_EQ(served.node_id, bus->nodes()[0].node_id);
}

TEST_F(PseudoAddressSpaceTest, TheCallbacksResponseCodeGoesBackToTheWriter) {
    make_space(4);
    // Differs from the default answer, so the outcome can only match if the callback's code was
    // passed on.
    served.answer = kFWResponseConflictError;
    const auto outcome = write_quadlet(base.offset(), {0, 0, 0, 1});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result, FireWireTransferResult::conflict_error);
}

TEST_F(PseudoAddressSpaceTest, RequestsOutsideAnActiveSpaceGetAnAddressError) {
    make_space(8);
    struct Case {
        const char* name;
        uint64_t address;
        size_t length;
        FireWireTransferResult result;
    };
    // The space covers offsets 0 to 7 from its base. Four bytes at 4 end exactly at its limit,
    // eight bytes at 4 would end at 12, and 8 and -4 lie wholly outside.
    for (const Case& c :
         {Case{"inside", base.offset() + 4, 4, FireWireTransferResult::complete},
          Case{"spanning_the_end", base.offset() + 4, 8, FireWireTransferResult::address_error},
          Case{"past_the_end", base.offset() + 8, 4, FireWireTransferResult::address_error},
          Case{"before_it", base.offset() - 4, 4, FireWireTransferResult::address_error}}) {
        const auto outcome = write_quadlet(c.address, std::vector<uint8_t>(c.length, 1));
        ASSERT_TRUE(outcome.has_value()) << c.name;
        EXPECT_EQ(outcome->result, c.result) << c.name;
    }
    // Only the inside case reached the callback; the spanning write is refused whole, not cut down
    // to the part that fits.
    EXPECT_EQ(served.calls, 1);

    on_thread([&] { space->deactivate(); });
    // The same base address was valid until the deactivation, so the error comes from the space's
    // state and not from its range.
    const auto after = write_quadlet(base.offset(), {0, 0, 0, 1});
    EXPECT_EQ(after->result, FireWireTransferResult::address_error);
    EXPECT_EQ(served.calls, 1);
}

TEST_F(PseudoAddressSpaceTest, ReadsAreServedByTheReadCallback) {
    make_space(4);
    uint8_t bytes[4] = {9, 8, 7, 6};
    // The descriptor refers to the local array, so both must last until the second read is done.
    // The test keeps the reference and releases it at the end.
    on_thread(
        [&] { served.read_from = IOMemoryDescriptor::withAddress(bytes, 4, kIODirectionOut); });
    FireWireRequest request;
    request.kind = FireWireTransactionKind::read_quadlet;
    request.address = base.offset();
    request.length = 4;

    const auto complete = from_node(request);
    ASSERT_TRUE(complete.has_value());
    EXPECT_EQ(complete->result, FireWireTransferResult::complete);
    EXPECT_EQ(complete->data, (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_TRUE(served.inline_context);

    served.answer = kFWResponseDataError;
    const auto refused = from_node(request);
    EXPECT_EQ(refused->result, FireWireTransferResult::data_error);
    on_thread([&] { served.read_from->release(); });
}

TEST_F(PseudoAddressSpaceTest, MissingCallbacksAndLocksAnswerATypeError) {
    // No read callback this time, so a read inside the range must fail on its type and not on its
    // address.
    make_space(8, false);
    FireWireRequest read;
    read.kind = FireWireTransactionKind::read_quadlet;
    read.address = base.offset();
    read.length = 4;
    EXPECT_EQ(from_node(read)->result, FireWireTransferResult::type_error);

    // Creating a space takes a read and a write callback but none for locks, so a lock has nowhere
    // to go.
    FireWireRequest lock;
    lock.kind = FireWireTransactionKind::lock_compare_swap64;
    lock.address = base.offset();
    EXPECT_EQ(from_node(lock)->result, FireWireTransferResult::type_error);
    // Shows that neither request was passed to the write callback instead.
    EXPECT_EQ(served.calls, 0);
}

TEST_F(PseudoAddressSpaceTest, EverySpaceGetsItsOwnAddresses) {
    std::vector<IOFWPseudoAddressSpace*> spaces;
    std::vector<FWAddress> bases;
    on_thread([&] {
        // The odd length 5 matters: the next base must lie at least 5 further on and still be a
        // multiple of 8, which makes it at least 8 further on.
        for (UInt32 length : {4u, 5u, 4u}) {
            FWAddress at;
            spaces.push_back(controller->getLocalNode()->createPseudoAddressSpace(
                &at, length, nullptr, &serve_write, &served));
            bases.push_back(at);
        }
        // A space of length zero is refused.
        EXPECT_EQ(controller->getLocalNode()->createPseudoAddressSpace(nullptr, 0, nullptr,
                                                                       &serve_write, &served),
                  nullptr);
    });
    ASSERT_EQ(bases.size(), 3u);
    EXPECT_GE(bases[1].offset(), bases[0].offset() + 4);
    EXPECT_GE(bases[2].offset(), bases[1].offset() + 5);
    for (const FWAddress& at : bases) {
        EXPECT_EQ(at.offset() % 8, 0u);
        // Keeps the spaces below the top of the node's address range, where the standard register
        // space lies.
        EXPECT_LT(at.addressHi, 0xFFFF);
    }
    // These spaces are not held in the fixture's space member, so its destructor would not release
    // them.
    on_thread([&] {
        for (IOFWPseudoAddressSpace* made : spaces)
            made->release();
    });
}

TEST_F(PseudoAddressSpaceTest, AWriteSentBeforeAResetIsLostWithTheReset) {
    make_space(4);
    FireWireRequest request;
    request.kind = FireWireTransactionKind::write_quadlet;
    request.destination = bus->local_node_id();
    request.generation = bus->generation();
    request.address = base.offset();
    request.data = {0, 0, 0, 1};
    // Sent directly because from_node would run the machine and let the write complete. Here no
    // virtual time passes between the send and the reset, so the write is still under way.
    bus->send_from_node(handle, request);
    bus->reset();
    settle();
    EXPECT_EQ(served.calls, 0);
    // No completion callback was given, so the result is read from the bus's transfer log.
    EXPECT_EQ(bus->transfer_log().records().back().result, FireWireTransferResult::bus_reset);
}

} // namespace
} // namespace olbin::firewire::test
