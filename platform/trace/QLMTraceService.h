// The trace service the driver's trace client connects to: a service published under the name
// "qz_hollenwerk_QLM_Driver_Service" that answers the version and log-state requests and owns
// the standard and real-time logs (a state block and a ring of entries each). Clients append to
// the rings directly; the service only hands out where they live.
//
// It stands in for the maker's own trace service, which is not part of the system: tests and the
// host program publish one on a machine so the driver's tracing can be switched on and read, and
// so that nothing waits for a service that never comes. Its reader and setters are for them.
//
// Which thread: publish, message and the setters on simulated threads and inline events of the
// service's machine; the reader also from an outside thread while the machine is not running
// (between run_for calls), as tests do.
#pragma once

#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOExternalMethodArguments.h"
#include "platform/kernel/IOService.h"
#include "platform/trace/QLMTraceFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace olbin::trace {

enum class TraceLog { Standard, RealTime };

struct QLMTraceServiceOptions {
    // Ring sizes in entries; powers of two.
    uint32_t standard_entries = 4096;
    uint32_t realtime_entries = 4096;
    // Enable words and trigger masks at start.
    uint32_t standard_enable = 0;
    uint32_t realtime_enable = 0;
    uint32_t standard_trigger = 0;
    uint32_t realtime_trigger = 0;
    // Faults a client must survive: the first word of the version answer, and whether each
    // log-state request answers the block's address or 0 (no such log).
    uint32_t version_magic = kQLMMagic;
    bool answer_standard = true;
    bool answer_realtime = true;
};

// A log's state block as clients see it; only the fields at the kQLMState*Offset offsets are
// theirs. Every field clients touch is accessed atomically (the counter and the countdown are
// changed by several contexts at once; the enable word by the service and clients).
struct alignas(8) QLMLogStateBlock {
    uint32_t log_name;      // kQLMLogStandard or kQLMLogRealTime
    uint32_t entry_bytes;   // sizeof(QLMLogEntry)
    uint32_t entry_count;   // index_mask + 1
    uint8_t reserved[0x34]; // the service's own, unused
    uint64_t entries;       // address of the QLMLogEntry array
    uint32_t reserved_48;
    uint32_t index_mask;
    uint32_t write_counter;
    uint32_t enable;
    uint32_t trigger_mask;
    uint32_t stop_countdown;
};
static_assert(sizeof(QLMLogStateBlock) == kQLMStateBlockBytes);
static_assert(offsetof(QLMLogStateBlock, entries) == kQLMStateEntriesOffset);
static_assert(offsetof(QLMLogStateBlock, index_mask) == kQLMStateIndexMaskOffset);
static_assert(offsetof(QLMLogStateBlock, write_counter) == kQLMStateWriteCounterOffset);
static_assert(offsetof(QLMLogStateBlock, enable) == kQLMStateEnableOffset);
static_assert(offsetof(QLMLogStateBlock, trigger_mask) == kQLMStateTriggerOffset);
static_assert(offsetof(QLMLogStateBlock, stop_countdown) == kQLMStateCountdownOffset);

class QLMTraceService : public IOService {
    OSDeclareDefaultStructors(QLMTraceService)

public:
    // Creates the service on the calling thread's machine, attaches it to IOResources and
    // registers it under kQLMServiceName. Returns it retained for the caller, or null when the
    // options are invalid (a ring size that is not a power of two) or it cannot be registered.
    static QLMTraceService* publish(const QLMTraceServiceOptions& options = {});

    // ^IOService
    // Answers kQLMRequestMessageType: kIOReturnSuccess with the answer written, or
    // kIOReturnBadArgument for a missing record, a wrong magic, a missing or short buffer or an
    // unknown log name, kIOReturnUnsupported for an unknown request. Other types go to IOService.
    IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr) override;

    // Requests answered with success, for tests.
    uint32_t requests_answered() const { return requests_answered_; }

    // ^ Reader. The complete entries still in the ring, oldest first: the last `entry_count` or
    // fewer writes, without those whose class is still 0 (being written).
    std::vector<QLMLogEntry> entries(TraceLog log) const;
    uint32_t write_counter(TraceLog log) const;
    uint32_t entry_count(TraceLog log) const;

    // ^ Controls.
    uint32_t enable_word(TraceLog log) const;
    void set_enable_word(TraceLog log, uint32_t classes);
    uint32_t trigger_mask(TraceLog log) const;
    void set_trigger_mask(TraceLog log, uint32_t classes);
    uint32_t stop_countdown(TraceLog log) const;
    // Where the enable word and the whole state block live, so tests can tell whether a client
    // points at them.
    const volatile uint32_t* enable_word_address(TraceLog log) const;
    const void* state_block(TraceLog log) const { return log_of(log).state; }
    // The memory holding a log's state block, handed to user clients.
    IOBufferMemoryDescriptor* state_memory(TraceLog log) const;
    // Stamps and stores one entry as a kernel client appends it (its trigger and countdown
    // included). Inline events and simulated threads of the service's machine.
    void append(TraceLog log, uint32_t id, uint32_t cls, const uint64_t args[4]);

protected:
    void free() override;

private:
    struct Log {
        IOBufferMemoryDescriptor* memory = nullptr;
        QLMLogStateBlock* state = nullptr; // in `memory`
        std::unique_ptr<QLMLogEntry[]> ring;
    };

    bool init_logs(const QLMTraceServiceOptions& options);
    Log& log_of(TraceLog log) { return log == TraceLog::Standard ? standard_ : realtime_; }
    const Log& log_of(TraceLog log) const {
        return log == TraceLog::Standard ? standard_ : realtime_;
    }
    IOReturn answer(const IOExternalMethodArguments& request);

    Log standard_;
    Log realtime_;
    uint32_t version_magic_ = kQLMMagic;
    bool answer_standard_ = true;
    bool answer_realtime_ = true;
    uint32_t requests_answered_ = 0;
};

} // namespace olbin::trace
