// Reads, writes and compare-and-swaps through a unit: data and byte counts, the limits the
// family refuses, time-outs, error responses, short blocks, the generation check, and the
// completion callback's context.
#include "FamilyFixture.h"
#include "platform/firewire/IOFWCompareAndSwapCommand.h"
#include "platform/firewire/IOFWReadCommand.h"
#include "platform/firewire/IOFWWriteCommand.h"
#include "platform/kernel/IOMemoryDescriptor.h"
#include "platform/kernel/SimThread.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace olbin::firewire::test {
namespace {

using namespace std::chrono_literals;
using kernel::Nanos;

// Drives asynchronous FireWire commands from a unit to a fake node on a simulated bus. The fixture
// plugs the node, waits for the scan and looks up the unit; helpers then create a command on a
// simulated thread, submit it, collect its outcome and release it. Tests compare that outcome with
// the node's memory, the bus's transfer log and the simulated clock, so a refused command can be
// told from one that failed on the bus. Fault rules make the bus misbehave, and because time is
// simulated, durations are compared exactly.
constexpr UInt16 kSpaceHi = 0xFFFF;
constexpr UInt32 kSpaceLo = 0xE0000000;

// What is left of a command after its release: status and byte count have to be copied out while
// the command still exists.
struct Result {
    IOReturn status = kIOReturnSuccess;
    UInt32 bytes = 0;
    std::vector<uint8_t> data;
    Nanos elapsed{0};
};

class AsyncCommandTest : public FamilyFixture {
protected:
    // The unit appears only after the scan, so the lookup has to follow settle. It may yield null,
    // which the first test checks for.
    AsyncCommandTest() : node(kGuidA, 4096) {
        bus->plug(node);
        settle();
        unit = unit_of(controller, kGuidA);
    }

    // Reads `length` bytes at window offset `offset` on a simulated thread.
    Result read(uint32_t offset, uint32_t length, std::optional<UInt32> timeoutUs = {},
                bool failOnReset = false) {
        // The result lives outside the lambda because the command, its memory descriptor and the
        // simulated thread are all done with before it is returned.
        Result result;
        on_thread([&] {
            // Filling with 0xEE makes bytes that a transfer did not write recognisable, which the
            // short-block test uses.
            result.data.assign(length, 0xEE);
            IOMemoryDescriptor* memory =
                IOMemoryDescriptor::withAddress(result.data.data(), length, kIODirectionIn);
            IOFWReadCommand* command = unit->createReadCommand(
                FWAddress(kSpaceHi, kSpaceLo + offset), memory, nullptr, nullptr, failOnReset);
            // A failed ASSERT leaves only the lambda, not the test. The caller then gets the
            // default result with status success, but the test is already marked as failed.
            ASSERT_NE(command, nullptr);
            // Without a value the command keeps its own default time-out, which one test measures.
            if (timeoutUs)
                command->setTimeout(*timeoutUs);
            const Nanos start = machine.now();
            // With no callback given, submit returns only when the command is finished, so the
            // clock difference around it is the command's full duration.
            result.status = command->submit();
            result.elapsed = machine.now() - start;
            result.bytes = command->getBytesTransferred();
            command->release();
            memory->release();
        });
        return result;
    }

    // The bytes are taken by value, so the descriptor points at a copy that lives until the
    // function returns.
    Result write(uint32_t offset, std::vector<uint8_t> bytes) {
        Result result;
        on_thread([&] {
            IOMemoryDescriptor* memory =
                IOMemoryDescriptor::withAddress(bytes.data(), bytes.size(), kIODirectionOut);
            IOFWWriteCommand* command =
                unit->createWriteCommand(FWAddress(kSpaceHi, kSpaceLo + offset), memory);
            ASSERT_NE(command, nullptr);
            result.status = command->submit();
            result.bytes = command->getBytesTransferred();
            command->release();
            memory->release();
        });
        return result;
    }

    // Puts one fault rule in force on the bus. It is not used up by a single transfer: after one
    // call, several reads in a row can all go unanswered.
    void fault(FireWireFaultAction action, FireWireResponse response = FireWireResponse::none,
               uint32_t returned_bytes = 0) {
        FireWireFaultRule rule;
        rule.action = action;
        rule.response = response;
        rule.returned_bytes = returned_bytes;
        bus->set_faults(FireWireFaultOptions{{rule}});
    }

    size_t log_size() const { return bus->transfer_log().size(); }

    FakeNode node;
    IOFireWireUnit* unit = nullptr;
};

// Successive bytes are 1, 8, 15 and so on modulo 256. The step of 7 gives 256 different values
// before the pattern repeats, so shifted or swapped bytes are noticed.
std::vector<uint8_t> pattern(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

TEST_F(AsyncCommandTest, ReadsBringTheBytesAsTheyAreOnTheBus) {
    ASSERT_NE(unit, nullptr);
    node.set_bytes(kFakeWindowBase, pattern(512));

    // A length of 4 goes out as a quadlet read, while the 512-byte read below goes out as a block;
    // the log at the end tells them apart.
    const Result quadlet = read(8, 4);
    EXPECT_EQ(quadlet.status, kIOReturnSuccess);
    EXPECT_EQ(quadlet.bytes, 4u);
    EXPECT_EQ(quadlet.data, node.bytes(kFakeWindowBase + 8, 4));

    const Result block = read(0, 512);
    EXPECT_EQ(block.status, kIOReturnSuccess);
    EXPECT_EQ(block.bytes, 512u);
    EXPECT_EQ(block.data, pattern(512));

    const auto records = bus->transfer_log().records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, FireWireTransactionKind::read_quadlet);
    EXPECT_EQ(records[1].kind, FireWireTransactionKind::read_block);
    EXPECT_EQ(records[1].address, kFakeWindowBase);
    EXPECT_EQ(records[1].destination, bus->nodes()[0].node_id);
}

TEST_F(AsyncCommandTest, AReadOfMoreThan512BytesIsRefusedWithoutBusTraffic) {
    struct Case {
        uint32_t length;
        IOReturn status;
        size_t records;
    };
    // 512 is the largest read accepted and 513 the first one refused. The log is emptied for every
    // case, so its size is the traffic of that one read.
    for (const Case& c : {Case{512, kIOReturnSuccess, 1}, Case{513, kIOReturnBadArgument, 0},
                          Case{1024, kIOReturnBadArgument, 0}}) {
        bus->transfer_log().clear();
        const Result result = read(0, c.length);
        EXPECT_EQ(result.status, c.status) << c.length;
        EXPECT_EQ(log_size(), c.records) << c.length;
    }
}

TEST_F(AsyncCommandTest, NoAnswerTimesOutAtExactlyTheTimeOut) {
    fault(FireWireFaultAction::no_answer);
    for (const UInt32 timeoutUs : {1000000u, 250000u}) {
        const Result result = read(0, 4, timeoutUs);
        EXPECT_EQ(result.status, kIOReturnTimeout);
        EXPECT_EQ(result.elapsed, std::chrono::microseconds(timeoutUs));
        EXPECT_EQ(result.bytes, 0u);
    }
    // A command that was given no time-out waits 1 s.
    const Result defaulted = read(0, 4);
    EXPECT_EQ(defaulted.status, kIOReturnTimeout);
    EXPECT_EQ(defaulted.elapsed, 1s);
    // Commands that timed out must not leave their requests behind on the bus.
    EXPECT_EQ(bus->requests_in_flight(), 0u);
}

TEST_F(AsyncCommandTest, AnErrorResponseFailsWithTheResponseCode) {
    struct Case {
        FireWireResponse response;
        UInt32 rcode;
    };
    for (const Case& c : {Case{FireWireResponse::conflict_error, kFWResponseConflictError},
                          Case{FireWireResponse::data_error, kFWResponseDataError},
                          Case{FireWireResponse::type_error, kFWResponseTypeError},
                          Case{FireWireResponse::address_error, kFWResponseAddressError}}) {
        fault(FireWireFaultAction::error_response, c.response);
        const Result result = read(0, 16);
        // The status is the response base plus the response code, so a driver can get the code
        // back by subtracting the base.
        EXPECT_EQ(result.status, kIOFireWireResponseBase + static_cast<IOReturn>(c.rcode))
            << IOFireWireReturnName(result.status);
        EXPECT_EQ(result.bytes, 0u);
        // The error arrives after two packet delays, the same time a successful read takes in the
        // callback test, so the command does not wait for its time-out.
        EXPECT_EQ(result.elapsed, 2 * bus->options().packet_delay);
    }
}

TEST_F(AsyncCommandTest, AShortBlockCompletesWithFewerBytesTransferred) {
    node.set_bytes(kFakeWindowBase, pattern(16));
    // The node holds 16 matching bytes, but the answer is cut to 12. That still counts as success,
    // so callers have to look at the byte count.
    fault(FireWireFaultAction::short_block, FireWireResponse::none, 12);
    const Result result = read(0, 16);
    EXPECT_EQ(result.status, kIOReturnSuccess);
    EXPECT_EQ(result.bytes, 12u);
    const std::vector<uint8_t> expected = pattern(12);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), result.data.begin()));
    EXPECT_EQ(result.data[12], 0xEE) << "bytes beyond the short block stay untouched";
}

TEST_F(AsyncCommandTest, ABusResetMidTransferFailsTheCommandWithTheGenerationError) {
    const uint32_t before = bus->generation();
    fault(FireWireFaultAction::bus_reset_mid_transfer);
    const Result result = read(0, 4);
    EXPECT_EQ(result.status, kIOFireWireBusReset);
    EXPECT_EQ(bus->generation(), before + 1);
    // The node never saw the read, so the command failed because of the reset and not because of
    // an answer.
    EXPECT_EQ(node.reads, 0);
}

TEST_F(AsyncCommandTest, ACommandOfAnOldGenerationFailsAtOnceWithoutBusTraffic) {
    std::vector<uint8_t> data(4);
    // The command and its memory are declared out here because they must outlive the first thread:
    // the reset has to fall between creating the command and submitting it.
    IOMemoryDescriptor* memory = nullptr;
    IOFWReadCommand* command = nullptr;
    on_thread([&] {
        memory = IOMemoryDescriptor::withAddress(data.data(), 4, kIODirectionIn);
        // The last argument asks the command to fail after a reset, which ties it to the
        // generation it was created in.
        command =
            unit->createReadCommand(FWAddress(kSpaceHi, kSpaceLo), memory, nullptr, nullptr, true);
    });
    bus->reset();
    settle();
    // Emptied after the reset, so the single record expected at the end can only come from the
    // second submit.
    bus->transfer_log().clear();

    IOReturn stale = kIOReturnSuccess;
    // Starts at 1 so that the expected 0 has to come from the measurement.
    Nanos elapsed{1};
    on_thread([&] {
        const Nanos start = machine.now();
        stale = command->submit();
        elapsed = machine.now() - start;
        // Brought to the nub's new generation it goes through.
        command->updateGeneration();
        EXPECT_EQ(command->submit(), kIOReturnSuccess);
        command->release();
        memory->release();
    });
    EXPECT_EQ(stale, kIOFireWireBusReset);
    EXPECT_EQ(elapsed, Nanos{0});
    EXPECT_EQ(log_size(), 1u);
}

TEST_F(AsyncCommandTest, WhileTheUnitIsSuspendedCommandsFailWithTheGenerationError) {
    // The reset has happened but the scan has not confirmed the node yet.
    bus->reset();
    // Long enough for the reset to take effect but too short for the scan to finish, so the unit
    // is still suspended when the read is submitted.
    machine.run_for(100us);
    // This read leaves failOnReset at false and still gets the bus reset status, so suspension
    // alone is enough to refuse it.
    const Result suspended = read(0, 4);
    EXPECT_EQ(suspended.status, kIOFireWireBusReset);
    settle();
    const Result resumed = read(0, 4);
    EXPECT_EQ(resumed.status, kIOReturnSuccess);
}

TEST_F(AsyncCommandTest, WritesLandInTheNodeAndTheLimitsAreRefused) {
    const Result quadlet = write(0x50, {0, 0, 0, 1});
    EXPECT_EQ(quadlet.status, kIOReturnSuccess);
    EXPECT_EQ(quadlet.bytes, 4u);
    EXPECT_EQ(node.bytes(kFakeWindowBase + 0x50, 4), (std::vector<uint8_t>{0, 0, 0, 1}));

    const Result block = write(0x100, pattern(64));
    EXPECT_EQ(block.status, kIOReturnSuccess);
    EXPECT_EQ(node.bytes(kFakeWindowBase + 0x100, 64), pattern(64));

    const auto records = bus->transfer_log().records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, FireWireTransactionKind::write_quadlet);
    EXPECT_EQ(records[1].kind, FireWireTransactionKind::write_block);
    EXPECT_EQ(records[1].length, 64u);

    // Writes may be up to 2048 bytes, four times the limit for reads. The refused 2049 bytes add
    // nothing to the log, which therefore ends at 3 records.
    EXPECT_EQ(write(0, pattern(2049)).status, kIOReturnBadArgument);
    EXPECT_EQ(write(0, pattern(2048)).status, kIOReturnSuccess);
    EXPECT_EQ(log_size(), 3u);
}

TEST_F(AsyncCommandTest, AWriteToAnAddressTheNodeLacksFailsWithItsResponse) {
    // Offset 8192 lies beyond the 4096 the node was built with. The length is fine, so the request
    // does go out and the node's answer decides the status.
    const Result result = write(8192, {1, 2, 3, 4});
    EXPECT_EQ(result.status,
              kIOFireWireResponseBase + static_cast<IOReturn>(kFWResponseAddressError));
    EXPECT_EQ(result.bytes, 0u);
}

// The value in the node beforehand, the two operands, and what the command must report and leave
// behind.
struct SwapCase {
    const char* name;
    uint64_t held;
    uint64_t compare;
    uint64_t swap;
    bool locked;
    uint64_t held_after;
};

TEST_F(AsyncCommandTest, CompareAndSwapTakesPlaceOnlyWhenTheOldValueMatches) {
    constexpr uint64_t kNoOwner = 0xFFFF000000000000ull;
    constexpr uint64_t kOurs = 0xFFC1000100000000ull;
    constexpr uint64_t kTheirs = 0xFFC3000200000040ull;
    // The three cases are a match that changes the value, a mismatch that leaves it alone, and a
    // match whose swap value equals the old one. The last still counts as locked, because the
    // outcome depends on the comparison and not on whether the memory changed.
    for (const SwapCase& c : {SwapCase{"free", kNoOwner, kNoOwner, kOurs, true, kOurs},
                              SwapCase{"owned_elsewhere", kTheirs, kNoOwner, kOurs, false, kTheirs},
                              SwapCase{"ours_already", kOurs, kOurs, kOurs, true, kOurs}}) {
        node.set_octlet(kFakeWindowBase + 0x10, c.held);
        IOReturn status = kIOReturnError;
        bool locked = false;
        UInt32 old[2] = {};
        on_thread([&] {
            // Operands are passed in bus order, the high quadlet first and each quadlet
            // big-endian: 0xFFC1000100000000 becomes 0xFFC10001 followed by 0.
            const UInt32 compare[2] = {htonl(static_cast<UInt32>(c.compare >> 32)),
                                       htonl(static_cast<UInt32>(c.compare))};
            const UInt32 swap[2] = {htonl(static_cast<UInt32>(c.swap >> 32)),
                                    htonl(static_cast<UInt32>(c.swap))};
            IOFWCompareAndSwapCommand* command = unit->createCompareAndSwapCommand(
                FWAddress(kSpaceHi, kSpaceLo + 0x10), compare, swap, 2);
            ASSERT_NE(command, nullptr);
            // A mismatch is not an error: submit reports success in all three cases, and only
            // locked tells whether the swap took place.
            status = command->submit();
            locked = command->locked(old);
            command->release();
        });
        EXPECT_EQ(status, kIOReturnSuccess) << c.name;
        EXPECT_EQ(locked, c.locked) << c.name;
        // The old value comes back in bus order too, so it is converted before the halves are
        // joined. It is the value held before the command, whether or not the swap happened.
        EXPECT_EQ((uint64_t{ntohl(old[0])} << 32) | ntohl(old[1]), c.held) << c.name;
        EXPECT_EQ(node.octlet(kFakeWindowBase + 0x10), c.held_after) << c.name;
    }
    const auto records = bus->transfer_log().records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, FireWireTransactionKind::lock_compare_swap64);
    EXPECT_EQ(records[0].length, 8u);
}

TEST_F(AsyncCommandTest, CompareAndSwapRefusesOperandsThisBusCannotCarry) {
    struct Case {
        int size;
        UInt32 offset;
        IOReturn status;
    };
    const UInt32 operand[2] = {0, 0};
    // Only operands of 2 quadlets are accepted here, so 1 and 4 are refused. Offset 0x12 is 18,
    // which is not a multiple of 4, so that case fails on alignment although its size is right.
    for (const Case& c : {Case{1, 0x10, kIOReturnBadArgument}, Case{4, 0x10, kIOReturnBadArgument},
                          Case{2, 0x12, kIOReturnNotAligned}}) {
        IOReturn status = kIOReturnSuccess;
        // Starts as true so that the false expected below must come from the command.
        bool locked = true;
        on_thread([&] {
            IOFWCompareAndSwapCommand* command = unit->createCompareAndSwapCommand(
                FWAddress(kSpaceHi, kSpaceLo + c.offset), operand, operand, c.size);
            ASSERT_NE(command, nullptr);
            status = command->submit();
            // Null may be passed when the old value is not wanted.
            locked = command->locked(nullptr);
            command->release();
        });
        EXPECT_EQ(status, c.status) << c.size << " quadlets at " << c.offset;
        EXPECT_FALSE(locked);
    }
    // Neither the node nor the log saw a lock, so the operands were refused before anything was
    // sent.
    EXPECT_EQ(node.locks, 0);
    EXPECT_EQ(log_size(), 0u);
}

// Filled in by the completion callback and read by the test afterwards; the call count would
// expose a second completion.
struct CallbackRecord {
    int calls = 0;
    IOReturn status = kIOReturnSuccess;
    bool inline_context = false;
    Nanos time{0};
    IOFireWireNub* device = nullptr;
};

// The refcon is the pointer given when the command was created, so the record must stay alive
// until the command completes.
void record_completion(void* refcon, IOReturn status, IOFireWireNub* device, IOFWCommand*) {
    auto* record = static_cast<CallbackRecord*>(refcon);
    ++record->calls;
    record->status = status;
    // True only when the callback runs inside an inline event with no simulated thread current,
    // which means it must not rely on being able to block.
    record->inline_context =
        kernel::Scheduler::in_inline_event() && kernel::SimThread::current() == nullptr;
    record->time = kernel::Machine::require_current("completion").now();
    record->device = device;
}

TEST_F(AsyncCommandTest, ACommandWithACallbackCompletesInTheFireWireContext) {
    struct Case {
        bool answer;
        IOReturn status;
        Nanos after;
    };
    for (const Case& c : {Case{true, kIOReturnSuccess, 2 * bus->options().packet_delay},
                          Case{false, kIOReturnTimeout, 500ms}}) {
        // A rule from an earlier pass would stay in force, so the answering case clears the rules
        // explicitly.
        if (c.answer)
            bus->set_faults({});
        else
            fault(FireWireFaultAction::no_answer);
        CallbackRecord record;
        std::vector<uint8_t> data(4);
        IOReturn submitted = kIOReturnError;
        Nanos start{0};
        on_thread([&] {
            IOMemoryDescriptor* memory =
                IOMemoryDescriptor::withAddress(data.data(), 4, kIODirectionIn);
            IOFWReadCommand* command = unit->createReadCommand(FWAddress(kSpaceHi, kSpaceLo),
                                                               memory, &record_completion, &record);
            command->setTimeout(500000);
            start = machine.now();
            // With a callback, submit returns success as soon as the command is accepted; even the
            // case that times out expects success here, and the real outcome goes to the callback.
            submitted = command->submit();
            // The family keeps the command alive until it completes.
            command->release();
            memory->release();
        });
        // The record and data belong to this pass of the loop, so the clock has to run past the
        // 500 ms time-out before they go out of scope.
        machine.run_for(2s);
        EXPECT_EQ(submitted, kIOReturnSuccess);
        EXPECT_EQ(record.calls, 1);
        EXPECT_EQ(record.status, c.status);
        EXPECT_TRUE(record.inline_context);
        EXPECT_EQ(record.time - start, c.after);
        EXPECT_EQ(record.device, unit);
    }
}

TEST_F(AsyncCommandTest, CommandsOnARemovedDeviceFailWithNoDevice) {
    std::vector<uint8_t> data(4);
    IOMemoryDescriptor* memory = nullptr;
    IOFWReadCommand* command = nullptr;
    on_thread([&] {
        memory = IOMemoryDescriptor::withAddress(data.data(), 4, kIODirectionIn);
        // The command is created while the node is still present; the test is about submitting it
        // after the device has gone.
        command = unit->createReadCommand(FWAddress(kSpaceHi, kSpaceLo), memory);
    });
    bus->unplug(bus->nodes()[0].handle);
    settle();
    IOReturn status = kIOReturnSuccess;
    on_thread([&] {
        status = command->submit();
        command->release();
        memory->release();
    });
    EXPECT_EQ(status, kIOReturnNoDevice);
}

} // namespace
} // namespace olbin::firewire::test
