/*
 * Builds two in-memory logs, each a ring of entries with a shareable state block, and answers
 * requests for where those blocks live. The logs have to exist before the service is registered,
 * because a reply hands out addresses inside them. A request enters through message and is checked
 * and answered in answer, which copies the reply into the caller's buffer. Entries are stored by
 * append, which claims a slot through the block's write counter, and entries walks back from that
 * same counter. A slot's class word is the hand-over between the two: zeroed before the fill,
 * stored last, and loaded first by the reader.
 */
#include "platform/trace/QLMTraceService.h"

#include "platform/kernel/IOResources.h"
#include "platform/kernel/Machine.h"
#include "platform/trace/QLMTraceUserClient.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace olbin::trace {

OSDefineMetaClassAndStructors(QLMTraceService, IOService)

    namespace {

    // The acquire load pairs with the release in StoreWord and in append's atomic updates, since
    // these words change while other contexts read them.
    uint32_t LoadWord(const uint32_t& word) {
        return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
    }
    void StoreWord(uint32_t & word, uint32_t value) {
        __atomic_store_n(&word, value, __ATOMIC_RELEASE);
    }

} // namespace

QLMTraceService* QLMTraceService::publish(const QLMTraceServiceOptions& options) {
    // The reference from the allocation becomes the caller's on success, so each failing path has
    // to release it. Logs that were only partly built are then cleaned up by free.
    auto* service = OSTypeAlloc(QLMTraceService);
    if (!service->init() || !service->init_logs(options)) {
        service->release();
        return nullptr;
    }
    service->setName(kQLMServiceName);
    // User-space clients connect through QLMTraceUserClient.
    olbin::kernel::Machine::require_current("QLMTraceService::publish")
        .classes()
        .add(&QLMTraceUserClient::gMetaClass);
    // Names the class that was just added to the machine, so the two have to stay in step.
    service->setProperty(kIOUserClientClassKey, "QLMTraceUserClient");
    IOService* resources = IOService::getResourceService();
    if (!service->attach(resources)) {
        service->release();
        return nullptr;
    }
    // Registration makes the service visible to clients, so it comes after the name, the user
    // client class and the logs are in place.
    service->registerService();
    return service;
}

bool QLMTraceService::init_logs(const QLMTraceServiceOptions& options) {
    // The rows hold references to the members, so the loop below fills standard_ and realtime_ in
    // place.
    const struct {
        Log& log;
        uint32_t name;
        uint32_t entries;
        uint32_t enable;
        uint32_t trigger;
    } kLogs[] = {
        {standard_, kQLMLogStandard, options.standard_entries, options.standard_enable,
         options.standard_trigger},
        {realtime_, kQLMLogRealTime, options.realtime_entries, options.realtime_enable,
         options.realtime_trigger},
    };
    for (const auto& l : kLogs) {
        // Slots are found by masking the counter with entries - 1, which reaches every slot only
        // for a power of two. 4096 gives the mask 0xFFF, while 4095 and 0 are refused.
        if (!std::has_single_bit(l.entries)) {
            return false;
        }
        // The array form of make_unique zeroes the entries, so each slot starts with class 0, the
        // mark of an incomplete entry.
        l.log.ring = std::make_unique<QLMLogEntry[]>(l.entries);
        // Shareable memory, handed to user clients read-only (kIODirectionOut): they read the
        // enable word; only the service and kernel clients write the block.
        l.log.memory = IOBufferMemoryDescriptor::withCapacity(kQLMStateBlockBytes, kIODirectionOut);
        if (l.log.memory == nullptr) {
            return false;
        }
        // Value-initialising the block in place zeroes the write counter, the countdown and the
        // reserved fields, so it has to come before the assignments below. The descriptor owns the
        // storage; state only points into it.
        l.log.state = new (l.log.memory->getBytesNoCopy()) QLMLogStateBlock{};
        QLMLogStateBlock& s = *l.log.state;
        s.log_name = l.name;
        s.entry_bytes = sizeof(QLMLogEntry);
        s.entry_count = l.entries;
        // Clients write through this address, so the ring must not be reallocated while the
        // service is in use.
        s.entries = reinterpret_cast<uintptr_t>(l.log.ring.get());
        s.index_mask = l.entries - 1;
        s.enable = l.enable;
        s.trigger_mask = l.trigger;
    }
    version_magic_ = options.version_magic;
    answer_standard_ = options.answer_standard;
    answer_realtime_ = options.answer_realtime;
    return true;
}

void QLMTraceService::free() {
    // Also reached when init_logs failed part way, so a log may have a ring but no memory, or
    // nothing at all. The state pointer is cleared before the descriptor it points into is
    // released.
    for (Log* log : {&standard_, &realtime_}) {
        log->ring.reset();
        log->state = nullptr;
        OSSafeReleaseNULL(log->memory);
    }
    IOService::free();
}

IOReturn QLMTraceService::message(UInt32 type, IOService* provider, void* argument) {
    if (type != kQLMRequestMessageType) {
        return IOService::message(type, provider, argument);
    }
    if (argument == nullptr) {
        return kIOReturnBadArgument;
    }
    // Version requests from user clients pass through here as well, so they are counted together
    // with those of kernel clients.
    const IOReturn result = answer(*static_cast<const IOExternalMethodArguments*>(argument));
    if (result == kIOReturnSuccess) {
        ++requests_answered_;
    }
    return result;
}

IOReturn QLMTraceService::answer(const IOExternalMethodArguments& request) {
    if (request.version != kQLMMagic) {
        return kIOReturnBadArgument;
    }
    switch (request.selector) {
    case kQLMRequestVersion: {
        if (request.structureOutput == nullptr ||
            request.structureOutputSize < kQLMVersionAnswerBytes) {
            return kIOReturnBadArgument;
        }
        // All 16 bytes are written, the last three words as 0. The first word comes from the
        // options and may differ from kQLMMagic, although the request itself was checked against
        // the constant.
        const uint32_t answer[kQLMVersionAnswerBytes / 4] = {version_magic_, 0, 0, 0};
        std::memcpy(request.structureOutput, answer, sizeof(answer));
        return kIOReturnSuccess;
    }
    case kQLMRequestLogState: {
        if (request.structureInput == nullptr || request.structureInputSize < 4 ||
            request.structureOutput == nullptr ||
            request.structureOutputSize < kQLMLogStateAnswerBytes) {
            return kIOReturnBadArgument;
        }
        uint32_t name;
        std::memcpy(&name, request.structureInput, sizeof(name));
        uint64_t address;
        if (name == kQLMLogStandard) {
            // A log that is configured as absent still gets a success reply, with address 0, so a
            // client has to test the address and not just the return code.
            address = answer_standard_ ? reinterpret_cast<uintptr_t>(standard_.state) : 0;
        } else if (name == kQLMLogRealTime) {
            address = answer_realtime_ ? reinterpret_cast<uintptr_t>(realtime_.state) : 0;
        } else {
            return kIOReturnBadArgument;
        }
        std::memcpy(request.structureOutput, &address, sizeof(address));
        return kIOReturnSuccess;
    }
    default:
        return kIOReturnUnsupported;
    }
}

IOBufferMemoryDescriptor* QLMTraceService::state_memory(TraceLog log) const {
    // No reference is added for the caller; whoever passes the descriptor on has to retain it.
    return log_of(log).memory;
}

void QLMTraceService::append(TraceLog which, uint32_t id, uint32_t cls, const uint64_t args[4]) {
    // The enable word is not consulted here, so filtering by class is up to the caller.
    Log& log = log_of(which);
    // The time is taken before the slot is claimed, so entries of concurrent writers may sit in
    // the ring slightly out of time order.
    const uint64_t now = uint64_t(olbin::kernel::Machine::require_current("QLM append").now().count());
    // The fetch returns the old count, so concurrent writers get different counts. Only the index
    // is masked, the counter runs on: with 4096 entries, count 4098 lands in slot 2.
    const uint32_t index = __atomic_fetch_add(&log.state->write_counter, 1, __ATOMIC_ACQ_REL) &
                           log.state->index_mask;
    QLMLogEntry& entry = log.ring[index];
    // The slot may still hold an entry from an earlier lap; class 0 hides it from the reader while
    // the fields change.
    __atomic_store_n(&entry.cls, 0u, __ATOMIC_RELEASE);
    entry.time_ns = now;
    entry.id = id;
    std::copy(args, args + 4, entry.args);
    // The release store makes the fields above visible to a reader that sees this class. A class
    // of 0 would leave the entry hidden for good.
    __atomic_store_n(&entry.cls, cls, __ATOMIC_RELEASE);
    // The trigger lets this entry and the next ones through, then switches both logs off, as
    // kernel clients do when they append.
    if ((cls & LoadWord(log.state->trigger_mask)) != 0) {
        uint32_t idle = 0;
        // The exchange succeeds only from 0, so a second trigger during a running countdown does
        // not restart it.
        __atomic_compare_exchange_n(&log.state->stop_countdown, &idle, kQLMStopCountdown, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
    // The triggering entry counts itself: it takes the countdown from 50 to 49, and the 49th entry
    // after it reaches 0. The countdown belongs to one log, but its end disables both.
    if (LoadWord(log.state->stop_countdown) != 0 &&
        __atomic_sub_fetch(&log.state->stop_countdown, 1, __ATOMIC_ACQ_REL) == 0) {
        StoreWord(standard_.state->enable, 0);
        StoreWord(realtime_.state->enable, 0);
    }
}

std::vector<QLMLogEntry> QLMTraceService::entries(TraceLog which) const {
    const Log& log = log_of(which);
    // This snapshot bounds the walk, so entries appended afterwards are not visited.
    const uint32_t written = LoadWord(log.state->write_counter);
    // The counter wraps at 2^32; the ring holds the last entry_count writes at most. A writer
    // that has taken an index but not finished leaves its class at 0 and is left out.
    const uint32_t held = std::min(written, log.state->entry_count);
    std::vector<QLMLogEntry> out;
    out.reserve(held);
    // The walk uses unmasked counts to keep the oldest entry first. With 5000 written and 4096
    // held, k runs from 904 to 4999, that is slots 904 to 4095 and then 0 to 903.
    for (uint32_t k = written - held; k != written; ++k) {
        const QLMLogEntry& slot = log.ring[k & log.state->index_mask];
        // The class is loaded before the other fields, so that the acquire covers them.
        const uint32_t cls = __atomic_load_n(&slot.cls, __ATOMIC_ACQUIRE);
        if (cls == 0) {
            continue;
        }
        QLMLogEntry copy = slot;
        // Keeps the class that was tested, so no returned entry has class 0.
        copy.cls = cls;
        out.push_back(copy);
    }
    return out;
}

uint32_t QLMTraceService::write_counter(TraceLog log) const {
    return LoadWord(log_of(log).state->write_counter);
}

uint32_t QLMTraceService::entry_count(TraceLog log) const {
    // A plain read is enough, as the count is set once in init_logs.
    return log_of(log).state->entry_count;
}

uint32_t QLMTraceService::enable_word(TraceLog log) const {
    return LoadWord(log_of(log).state->enable);
}

void QLMTraceService::set_enable_word(TraceLog log, uint32_t classes) {
    // Replaces the whole word and leaves a running countdown alone. This is also how a log is
    // switched on again after a stop.
    StoreWord(log_of(log).state->enable, classes);
}

uint32_t QLMTraceService::trigger_mask(TraceLog log) const {
    return LoadWord(log_of(log).state->trigger_mask);
}

void QLMTraceService::set_trigger_mask(TraceLog log, uint32_t classes) {
    StoreWord(log_of(log).state->trigger_mask, classes);
}

uint32_t QLMTraceService::stop_countdown(TraceLog log) const {
    return LoadWord(log_of(log).state->stop_countdown);
}

const volatile uint32_t* QLMTraceService::enable_word_address(TraceLog log) const {
    return &log_of(log).state->enable;
}

} // namespace olbin::trace
