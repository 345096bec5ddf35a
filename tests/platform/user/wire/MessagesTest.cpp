// The wire format: what a receiver accepts and what it refuses.
#include "platform/user/wire/Messages.h"

#include <gtest/gtest.h>

namespace olbin::wire {
namespace {

std::vector<uint8_t> packet_of(MessageWriter& writer) {
    return writer.packet();
}

TEST(WireProtocol, RecordsSurviveTheRoundTrip) {
    // The lists have different contents and the numbers differ from one another, so a mix-up of
    // two fields would show in the comparisons.
    CallMethod call;
    call.connection = 3;
    call.selector = 19;
    call.scalar_input = {1, 2, 3};
    call.structure_input = {9, 8, 7};
    call.scalar_output_capacity = 2;
    call.structure_output_capacity = 3816;
    call.wake_port = 11;
    call.reference = {0, 0xDEADBEEF, 0xFEED};
    MessageWriter writer(MessageType::CallMethod, 77);
    write(writer, call);
    auto packet = packet_of(writer);
    MessageReader reader(packet);
    ASSERT_TRUE(reader.valid());
    EXPECT_EQ(reader.type(), MessageType::CallMethod);
    EXPECT_EQ(reader.request_id(), 77u);
    CallMethod back;
    ASSERT_TRUE(read(reader, back));
    // Fields are decoded one after another, so a wrong width or order in an early one would also
    // disturb those compared after it.
    EXPECT_EQ(back.scalar_input, call.scalar_input);
    EXPECT_EQ(back.structure_input, call.structure_input);
    EXPECT_EQ(back.structure_output_capacity, 3816u);
    EXPECT_EQ(back.reference, call.reference);
}

TEST(WireProtocol, HeadersThatLieAreRefused) {
    MessageWriter writer(MessageType::Uptime, 1);
    const auto good = packet_of(writer);
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
    };
    // Each case overwrites one byte of a sound packet. An Uptime message is written without a
    // payload, so a length of 1 promises a byte that isn't there.
    const Case cases[] = {
        {"magic", 0, 0x00},
        {"version", 4, 0x02},
        {"length", 12, 0x01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the damage of one from carrying into the next.
        auto bad = good;
        bad[c.offset] = c.value;
        EXPECT_FALSE(MessageReader(bad).valid());
    }
    // The untouched packet passes, which ties the refusals above to the changed byte alone.
    EXPECT_TRUE(MessageReader(good).valid());
    EXPECT_FALSE(MessageReader(std::span(good).first(kHeaderBytes - 1)).valid());
}

TEST(WireProtocol, PayloadsThatDoNotDecodeExactlyAreRefused) {
    struct Case {
        const char* name;
        std::function<void(MessageWriter&)> fill;
    };
    // The record takes nine bytes, a 64-bit number and a one-byte boolean. The cases supply four
    // bytes, then ten, then the right nine with 2 as the boolean, so the last one is refused for
    // its value and not its size.
    const Case cases[] = {
        {"too short", [](MessageWriter& w) { w.u32(1); }},
        {"left over", [](MessageWriter& w) { w.u64(4096).u8(0).u8(0); }},
        {"boolean other than 0 or 1", [](MessageWriter& w) { w.u64(4096).u8(2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageWriter writer(MessageType::Reply, 1);
        c.fill(writer);
        auto packet = packet_of(writer);
        MessageReader reader(packet);
        MemoryMapped record;
        // The header is sound in these cases, so the refusal has to come from decoding the
        // payload.
        EXPECT_FALSE(read(reader, record));
    }
}

TEST(WireProtocol, BoundsOfListsAndSizesAreEnforced) {
    {
        MessageWriter writer(MessageType::AsyncResult, 0);
        AsyncResult event;
        // One past the limit, with the arguments really present, so the packet is consistent and
        // only the bound can refuse it.
        event.args.assign(kMaxAsyncArgs + 1, 1);
        write(writer, event);
        auto packet = packet_of(writer);
        MessageReader reader(packet);
        AsyncResult back;
        EXPECT_FALSE(read(reader, back)) << "too many arguments";
    }
    {
        MessageWriter writer(MessageType::FireWireRead, 1);
        FireWireRead request;
        // Only the number is too large. The request carries no data block, so the packet itself
        // stays small.
        request.size = kMaxFireWireBytes + 1;
        write(writer, request);
        auto packet = packet_of(writer);
        MessageReader reader(packet);
        FireWireRead back;
        EXPECT_FALSE(read(reader, back)) << "a block larger than the bus carries";
    }
    {
        MessageWriter writer(MessageType::CallMethod, 1);
        CallMethod call;
        // A capacity is a promise about the reply, so it has to be refused while reading the
        // request, before anything is sized by it.
        call.structure_output_capacity = kMaxStructureBytes + 1;
        write(writer, call);
        auto packet = packet_of(writer);
        MessageReader reader(packet);
        CallMethod back;
        EXPECT_FALSE(read(reader, back)) << "an output larger than a reply holds";
    }
    {
        MessageWriter writer(MessageType::GetMatchingServices, 1);
        // Written field by field instead of through a record, which lets the count be set without
        // building that many matches.
        writer.string("IOService").string("").u32(kMaxPropertyMatches + 1);
        auto packet = packet_of(writer);
        MessageReader reader(packet);
        GetMatchingServices back;
        EXPECT_FALSE(read(reader, back)) << "too many property matches";
    }
    {
        MessageWriter writer(MessageType::ServiceEvent, 0);
        // The count claims 4294967295 entries and none follow. A reader that reserved room for
        // them before comparing the count with the bytes left would ask for an enormous
        // allocation.
        writer.u32(1).u32(0xFFFFFFFFu);
        auto packet = packet_of(writer);
        MessageReader reader(packet);
        ServiceEvent back;
        EXPECT_FALSE(read(reader, back)) << "a count the payload cannot hold";
    }
}

} // namespace
} // namespace olbin::wire
