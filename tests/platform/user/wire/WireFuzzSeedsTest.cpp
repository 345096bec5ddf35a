// The wire fuzz harness over a packet of every message type, each of them truncated and with
// single bytes changed, and over seeded random inputs in every mode, so the normal build runs
// what the libFuzzer target checks. A failure prints the case; the input can be rebuilt from it.
#include "fuzz/wire_message_harness.h"
#include "platform/user/wire/Messages.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace olbin::wire {
namespace {

// Input number i uses seed kFirstSeed + i, so the seeds are fixed and a run repeats exactly.
constexpr uint64_t kFirstSeed = 0x57495245; // "WIRE"
constexpr int kRandomInputs = 2000;

struct Sample {
    const char* name;
    // Builds the packet anew at each call, so the table holds recipes rather than bytes, and a
    // test may alter its copy freely.
    std::function<std::vector<uint8_t>()> packet;
};

// Turns a record into a function that writes it as one packet: the writer is opened with the type
// and id, and the record follows. With reply set, a zero i32 goes ahead of the record, so
// PortCreated{3} is written as 0 and then the record.
template <class Record>
std::function<std::vector<uint8_t>()> Encoded(MessageType type, uint32_t id, Record record,
                                              bool reply = false) {
    // The captures must be copies: the returned function runs long after Encoded has returned,
    // when references to its parameters would dangle.
    return [=] {
        MessageWriter writer(type, id);
        if (reply) {
            writer.i32(0);
        }
        write(writer, record);
        return writer.packet();
    };
}

// The two entries differ in their flag, one set with a number and one clear with a string, so both
// forms pass through the encoder.
Matching SampleMatching() {
    return Matching{"OlbinFirewire", "name", {{"GUID", true, 42, ""}, {"Model", false, 0, "D"}}};
}

// The table is built once, at the first call, and the reference stays valid from then on. Each
// reply carries the id of the request it belongs to: PortCreated has 4 like CreatePort, and
// UptimeAnswer has 17 like Uptime. A new message type is truncated and altered by the test below
// only once it has a row here.
const std::vector<Sample>& Samples() {
    static const std::vector<Sample> samples = {
        {"Welcome", Encoded(MessageType::Welcome, 0, Welcome{1000, 77})},
        {"Refused", Encoded(MessageType::Refused, 0, Refused{-536870207})},
        {"AsyncResult",
         Encoded(MessageType::AsyncResult, 0, AsyncResult{3, 1, 2, 0, true, {5, 6}})},
        {"ServiceEvent", Encoded(MessageType::ServiceEvent, 0, ServiceEvent{4, {9, 10}})},
        {"GetMatchingServices",
         Encoded(MessageType::GetMatchingServices, 1, GetMatchingServices{SampleMatching()})},
        {"AddMatchingNotification",
         Encoded(MessageType::AddMatchingNotification, 2,
                 AddMatchingNotification{7, "IOServicePublish", SampleMatching(), 3})},
        {"RemoveNotification", Encoded(MessageType::RemoveNotification, 3, RemoveNotification{7})},
        {"CreatePort", [] { return MessageWriter(MessageType::CreatePort, 4).packet(); }},
        {"DestroyPort", Encoded(MessageType::DestroyPort, 5, DestroyPort{3})},
        {"ServiceOpen", Encoded(MessageType::ServiceOpen, 6, ServiceOpen{0x1234, 0})},
        {"ServiceClose", Encoded(MessageType::ServiceClose, 7, ServiceClose{1})},
        {"SetNotificationPort",
         Encoded(MessageType::SetNotificationPort, 8, SetNotificationPort{1, 0, 3, 99})},
        {"CallMethod", Encoded(MessageType::CallMethod, 9,
                               CallMethod{1, 19, {1, 2}, {7, 8, 9}, 2, 64, 3, {0, 5}})},
        {"MapMemory", Encoded(MessageType::MapMemory, 10, MapMemory{1, 0})},
        {"FireWireFind", Encoded(MessageType::FireWireFind, 11, FireWireFind{0x0A0B0C0000401001})},
        {"FireWireOpen", Encoded(MessageType::FireWireOpen, 12, FireWireOpen{0x0A0B0C0000401001})},
        {"FireWireClose", Encoded(MessageType::FireWireClose, 13, FireWireClose{2})},
        {"FireWireRead", Encoded(MessageType::FireWireRead, 14,
                                 FireWireRead{2, {0, 0xFFFF, 0xE0000000}, 8, 1, true})},
        {"FireWireWrite",
         Encoded(MessageType::FireWireWrite, 15,
                 FireWireWrite{2, {0, 0xFFFF, 0xE0000010}, {1, 2, 3, 4}, 1, false})},
        {"SimControl",
         Encoded(MessageType::SimControl, 16, SimControl{SimControlOp::DeviceFaults, 5, "{}"})},
        {"Uptime", [] { return MessageWriter(MessageType::Uptime, 17).packet(); }},
        {"ServiceList", Encoded(MessageType::Reply, 1, ServiceList{{9, 10}}, true)},
        {"NotificationAdded", Encoded(MessageType::Reply, 2, NotificationAdded{{9}}, true)},
        {"PortCreated", Encoded(MessageType::Reply, 4, PortCreated{3}, true)},
        {"ConnectionOpened", Encoded(MessageType::Reply, 6, ConnectionOpened{1}, true)},
        {"MethodOutput", Encoded(MessageType::Reply, 9, MethodOutput{{1, 2}, {3, 4, 5}}, true)},
        {"MemoryMapped", Encoded(MessageType::Reply, 10, MemoryMapped{4096, true}, true)},
        {"FireWireOpened", Encoded(MessageType::Reply, 12, FireWireOpened{2}, true)},
        {"FireWireData", Encoded(MessageType::Reply, 14, FireWireData{{1, 2, 3, 4}}, true)},
        {"FireWireWritten", Encoded(MessageType::Reply, 15, FireWireWritten{4}, true)},
        {"SimControlAnswer", Encoded(MessageType::Reply, 16, SimControlAnswer{"done"}, true)},
        {"UptimeAnswer", Encoded(MessageType::Reply, 17, UptimeAnswer{123456789}, true)},
    };
    return samples;
}

// The harness takes its mode from the first input byte, so the mode is put ahead of the packet: 12
// packet bytes become 13 input bytes. The result is the harness's own text, empty when its checks
// held.
std::string HarnessFailure(uint8_t mode, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> input{mode};
    input.insert(input.end(), bytes.begin(), bytes.end());
    return wire_fuzz::RunWireMessageHarness(input.data(), input.size());
}

// A packet of n bytes takes 1 + n + 3n harness runs, 81 for 20 bytes. The first failed ASSERT ends
// the whole test, so the samples after it are not run.
TEST(WireFuzzSeeds, EveryMessageTypeTruncatedAndAlteredKeepsEveryCheck) {
    for (const Sample& sample : Samples()) {
        SCOPED_TRACE(sample.name);
        const std::vector<uint8_t> packet = sample.packet();
        // The untouched packet goes first, so that a failure here points to the sample itself and
        // not to the damage done to it below.
        ASSERT_EQ(HarnessFailure(wire_fuzz::kModeRawPacket, packet), "");
        // Runs from 0 to one byte short of the packet, as the full length has been checked above.
        // At 0 the harness gets the mode byte alone.
        for (size_t size = 0; size < packet.size(); ++size) {
            const std::vector<uint8_t> cut(packet.begin(), packet.begin() + size);
            ASSERT_EQ(HarnessFailure(wire_fuzz::kModeRawPacket, cut), "") << "cut to " << size;
        }
        for (size_t at = 0; at < packet.size(); ++at) {
            // The masks flip the lowest bit, the highest bit and the whole byte: 0x03 becomes
            // 0x02, 0x83 and 0xFC. None is zero, so the byte does change.
            for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                // A fresh copy for each mask keeps the change to exactly one byte; flips made in
                // place would pile up.
                std::vector<uint8_t> altered = packet;
                altered[at] ^= flip;
                ASSERT_EQ(HarnessFailure(wire_fuzz::kModeRawPacket, altered), "")
                    << "byte " << at << " ^ " << int(flip);
            }
        }
    }
}

TEST(WireFuzzSeeds, RandomInputsInEveryModeKeepEveryCheck) {
    for (int i = 0; i < kRandomInputs; ++i) {
        const uint64_t seed = kFirstSeed + static_cast<uint64_t>(i);
        // A new generator per input makes the printed seed enough to rebuild it without the inputs
        // before it. The mode follows from the seed too, as (seed - kFirstSeed) % kModes.
        std::mt19937_64 random(seed);
        // The length is the first draw and lies between 1 and 512, so input[0] exists. Each byte
        // then takes one more draw; a change in this order gives other inputs for the same seeds.
        std::vector<uint8_t> input(1 + random() % 512);
        for (uint8_t& b : input) {
            b = static_cast<uint8_t>(random());
        }
        // Written after the fill, so it replaces a random byte and the modes take turns instead of
        // being left to chance.
        input[0] = static_cast<uint8_t>(i % wire_fuzz::kModes);
        const std::string failure = wire_fuzz::RunWireMessageHarness(input.data(), input.size());
        ASSERT_TRUE(failure.empty()) << "seed " << seed << ": " << failure;
    }
}

// The three sizes cover no mode byte at all, a mode with nothing after it, and a mode with a
// single byte of data. EXPECT lets the later sizes run even if an earlier one fails.
TEST(WireFuzzSeeds, EmptyAndTinyInputsRun) {
    const uint8_t bytes[] = {wire_fuzz::kModeReaderCalls, 0xFF};
    EXPECT_EQ(wire_fuzz::RunWireMessageHarness(bytes, 0), "");
    EXPECT_EQ(wire_fuzz::RunWireMessageHarness(bytes, 1), "");
    EXPECT_EQ(wire_fuzz::RunWireMessageHarness(bytes, 2), "");
}

} // namespace
} // namespace olbin::wire
