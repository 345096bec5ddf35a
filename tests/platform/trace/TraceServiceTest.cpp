// The trace service's side of the request format: what it answers to well-formed and malformed
// request records, and how it is found.
#include "platform/kernel/IOExternalMethodArguments.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/OSDictionary.h"
#include "tests/platform/trace/TraceFixture.h"

#include <cstring>

namespace olbin::trace::testing {
namespace {

// The defaults form a valid version request, so a table row names only what differs. The input
// size is separate from the input itself, which lets a row claim a name shorter than the real one.
struct Request {
    uint32_t magic = kQLMMagic;
    uint32_t request = kQLMRequestVersion;
    bool with_input = false;
    uint32_t input = 0;
    uint32_t input_size = 0;
    bool with_output = true;
    uint32_t output_size = 16;
};

struct RequestCase {
    const char* name;
    Request request;
    IOReturn result;
};

// Sizes are lower limits: 32 bytes are accepted for the 16-byte version answer and 15 are refused.
// A known request with a bad record gives a bad-argument error, while a request number the service
// does not know gives unsupported.
const RequestCase kRequestCases[] = {
    {"version", {}, kIOReturnSuccess},
    {"version into a larger buffer", {.output_size = 32}, kIOReturnSuccess},
    {"wrong magic", {.magic = 0x3008}, kIOReturnBadArgument},
    {"version without a buffer", {.with_output = false}, kIOReturnBadArgument},
    {"version into 15 bytes", {.output_size = 15}, kIOReturnBadArgument},
    {"standard log",
     {.request = kQLMRequestLogState,
      .with_input = true,
      .input = kQLMLogStandard,
      .input_size = 4,
      .output_size = 8},
     kIOReturnSuccess},
    {"real-time log",
     {.request = kQLMRequestLogState,
      .with_input = true,
      .input = kQLMLogRealTime,
      .input_size = 4,
      .output_size = 8},
     kIOReturnSuccess},
    {"unknown log name",
     {.request = kQLMRequestLogState,
      .with_input = true,
      .input = 0x474F4C58,
      .input_size = 4,
      .output_size = 8},
     kIOReturnBadArgument},
    {"log state without a name",
     {.request = kQLMRequestLogState, .with_input = false, .output_size = 8},
     kIOReturnBadArgument},
    {"log state with a short name",
     {.request = kQLMRequestLogState,
      .with_input = true,
      .input = kQLMLogStandard,
      .input_size = 2,
      .output_size = 8},
     kIOReturnBadArgument},
    {"log state into 4 bytes",
     {.request = kQLMRequestLogState,
      .with_input = true,
      .input = kQLMLogStandard,
      .input_size = 4,
      .output_size = 4},
     kIOReturnBadArgument},
    {"unknown request", {.request = 11}, kIOReturnUnsupported},
};

// These tests call the service's message() directly and never open the client, so the answered
// count contains only their own requests.
class TraceServiceTest : public TraceFixture {};

TEST_F(TraceServiceTest, AnswersWellFormedRequestsAndRefusesTheRest) {
    ASSERT_NE(publish(), nullptr);
    olbin::kernel::Machine::Scope scope(machine);
    for (const RequestCase& c : kRequestCases) {
        SCOPED_TRACE(c.name);
        unsigned char output[32];
        // The fill pattern makes writes visible: a refused request must leave all 32 bytes alone,
        // and an accepted one must not write past its answer.
        std::memset(output, 0xAB, sizeof(output));
        IOExternalMethodArguments record;
        // Fields that are not set below must be zero and not stack contents.
        std::memset(&record, 0, sizeof(record));
        // The magic travels in the version field and the request number in the selector.
        record.version = c.request.magic;
        record.selector = c.request.request;
        record.structureInput = c.request.with_input ? &c.request.input : nullptr;
        record.structureInputSize = c.request.input_size;
        record.structureOutput = c.request.with_output ? output : nullptr;
        record.structureOutputSize = c.request.output_size;
        // The count runs on through the table, so each row is compared with the value just before
        // its own call.
        const uint32_t answeredBefore = service->requests_answered();
        EXPECT_EQ(service->message(kQLMRequestMessageType, nullptr, &record), c.result);
        if (c.result != kIOReturnSuccess) {
            // A refusal must leave no trace, neither in the count nor in the caller's buffer.
            EXPECT_EQ(service->requests_answered(), answeredBefore);
            for (unsigned char byte : output) {
                ASSERT_EQ(byte, 0xAB) << "a refused request wrote its answer";
            }
            continue;
        }
        EXPECT_EQ(service->requests_answered(), answeredBefore + 1);
        if (c.request.request == kQLMRequestVersion) {
            uint32_t words[4];
            std::memcpy(words, output, sizeof(words));
            EXPECT_EQ(words[0], kQLMMagic);
            // Byte 16 is the first after the four words. It exists even when the record declares
            // only 16 bytes, because the real buffer is always 32.
            EXPECT_EQ(output[16], 0xAB) << "the answer is 16 bytes";
        } else {
            uint64_t address;
            // Copied out because a byte array need not be aligned for a 64-bit value.
            std::memcpy(&address, output, sizeof(address));
            const TraceLog log =
                c.request.input == kQLMLogStandard ? TraceLog::Standard : TraceLog::RealTime;
            const auto* block = reinterpret_cast<const unsigned char*>(address);
            // The answer is the address of the log's state block, not of the enable word; adding
            // the offset must lead to the very word the service reports for that log. This also
            // catches an answer for the wrong log.
            EXPECT_EQ(reinterpret_cast<const volatile uint32_t*>(block + kQLMStateEnableOffset),
                      service->enable_word_address(log));
            EXPECT_EQ(output[8], 0xAB) << "the answer is 8 bytes";
        }
    }
}

TEST_F(TraceServiceTest, OtherMessagesAndAMissingRecordAreRefused) {
    ASSERT_NE(publish(), nullptr);
    olbin::kernel::Machine::Scope scope(machine);
    // With the right message type the missing record is the error. With a foreign type the type is
    // refused first, so the null record does not change the result.
    EXPECT_EQ(service->message(kQLMRequestMessageType, nullptr, nullptr), kIOReturnBadArgument);
    EXPECT_EQ(service->message(0x12345678, nullptr, nullptr), kIOReturnUnsupported);
    EXPECT_EQ(service->requests_answered(), 0u);
}

TEST_F(TraceServiceTest, StateBlocksDescribeTheirRings) {
    // Different sizes for the two logs, so that exchanged blocks would show.
    ASSERT_NE(publish({.standard_entries = 64, .realtime_entries = 1024}), nullptr);
    const struct {
        TraceLog log;
        uint32_t entries;
    } kLogs[] = {{TraceLog::Standard, 64}, {TraceLog::RealTime, 1024}};
    for (const auto& l : kLogs) {
        // The fields are read at raw offsets, because that layout is what a client gets to work
        // with through the block's address.
        const auto* block = static_cast<const unsigned char*>(service->state_block(l.log));
        uint32_t mask;
        std::memcpy(&mask, block + kQLMStateIndexMaskOffset, sizeof(mask));
        // A mask of entries - 1 turns a running position into a slot: with 64 entries the mask is
        // 63, and position 64 falls back to slot 0.
        EXPECT_EQ(mask, l.entries - 1);
        EXPECT_EQ(service->entry_count(l.log), l.entries);
        uint64_t ring;
        std::memcpy(&ring, block + kQLMStateEntriesOffset, sizeof(ring));
        EXPECT_NE(ring, 0u);
        EXPECT_EQ(service->write_counter(l.log), 0u);
        EXPECT_TRUE(service->entries(l.log).empty());
    }
}

TEST_F(TraceServiceTest, RingSizesMustBePowersOfTwo) {
    // Zero needs its own check, since the usual test n & (n - 1) gives 0 for it as for a real
    // power of two; 3 gives 2 and 100 gives 96. Each bad size is tried on one log while the other
    // keeps its default.
    for (uint32_t bad : {0u, 3u, 100u}) {
        EXPECT_EQ(publish({.standard_entries = bad}), nullptr) << bad;
        EXPECT_EQ(publish({.realtime_entries = bad}), nullptr) << bad;
    }
}

TEST_F(TraceServiceTest, IsFoundByItsName) {
    ASSERT_NE(publish(), nullptr);
    IOService* found = nullptr;
    machine.run_thread("find", [&] {
        OSDictionary* matching = IOService::nameMatching(kQLMServiceName);
        // A zero timeout finds only a service that is already registered. The call does not
        // consume the dictionary, so it is released afterwards.
        found = IOService::waitForMatchingService(matching, 0);
        matching->release();
    });
    EXPECT_EQ(found, service);
    olbin::kernel::Machine::Scope scope(machine);
    // The lookup returned a reference of its own, separate from the fixture's. The comparison
    // comes first because this call also clears the pointer.
    OSSafeReleaseNULL(found);
}

} // namespace
} // namespace olbin::trace::testing
