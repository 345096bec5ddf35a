#include "kext/QLM_DriverLib.h"

#include "platform/kernel/IOExternalMethodArguments.h"
#include "platform/kernel/IOLocks.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/KernTime.h"
#include "platform/kernel/OSAtomic.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/trace/QLMTraceFormat.h"

#include <cstring>

using namespace olbin::trace;

namespace pelm {

// Open/close state, changed only under sQLMDriverOpenCloseMutex. The lock itself is created on
// first use and published with a compare-and-swap.
static IOLock* sQLMDriverOpenCloseMutex = nullptr;
static IOService* sQLMDriverService = nullptr;
static SInt32 sQLMDriverOpenCount = 0;

// The service's state blocks and their entries-address fields; null while disconnected, so an
// append after a close finds nothing to write to. Read by appenders in any context.
static UInt8* sLogState_Std = nullptr;
static UInt64* sLogEntries_Std = nullptr;
static UInt8* sLogState_Rlt = nullptr;
static UInt64* sLogEntries_Rlt = nullptr;

// What the enable pointers point at while disconnected.
static UInt32 sNullRunFlags_Std = 0;
static UInt32 sNullRunFlags_Rlt = 0;

namespace {

constexpr uint64_t kServiceWaitNs = 1'000'000'000; // 1 s

template <typename T> T* LoadPtr(T* const& p) {
    return __atomic_load_n(&p, __ATOMIC_ACQUIRE);
}
template <typename T> void StorePtr(T*& p, T* value) {
    __atomic_store_n(&p, value, __ATOMIC_RELEASE);
}

UInt32* Field(UInt8* state, size_t offset) {
    return reinterpret_cast<UInt32*>(state + offset);
}

void PointAtZeroWords() {
    __atomic_store_n(&sNullRunFlags_Std, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&sNullRunFlags_Rlt, 0, __ATOMIC_RELAXED);
    StorePtr(g_QLM_Std_Log_Flags, static_cast<volatile UInt32*>(&sNullRunFlags_Std));
    StorePtr(g_QLM_Rlt_Log_Flags, static_cast<volatile UInt32*>(&sNullRunFlags_Rlt));
}

void ForgetLogs() {
    StorePtr(sLogState_Std, static_cast<UInt8*>(nullptr));
    StorePtr(sLogEntries_Std, static_cast<UInt64*>(nullptr));
    StorePtr(sLogState_Rlt, static_cast<UInt8*>(nullptr));
    StorePtr(sLogEntries_Rlt, static_cast<UInt64*>(nullptr));
}

// Back to "not connected". Under the lock.
void Disconnect() {
    PointAtZeroWords();
    ForgetLogs();
    OSSafeReleaseNULL(sQLMDriverService);
    sQLMDriverOpenCount = 0;
}

// One step of a running stop countdown: a compare-and-swap loop, so that writers racing on the
// last entries can neither take it below 0 nor both see it reach 0. True for the one writer
// that takes it from 1 to 0.
bool CountDown(UInt32* countdown) {
    UInt32 value = __atomic_load_n(countdown, __ATOMIC_RELAXED);
    while (value != 0) {
        if (__atomic_compare_exchange_n(countdown, &value, value - 1, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED)) {
            return value == 1;
        }
    }
    return false;
}

void Append(UInt8* const& stateRef, UInt64* const& entriesRef, UInt32 cls, UInt32 id, UInt64 a1,
            UInt64 a2, UInt64 a3, UInt64 a4) {
    UInt8* state = LoadPtr(stateRef);
    UInt64* entriesField = LoadPtr(entriesRef);
    if (state == nullptr || entriesField == nullptr) {
        return;
    }
    uint64_t uptime;
    clock_get_uptime(&uptime);
    uint64_t nanos;
    absolutetime_to_nanoseconds(uptime, &nanos);

    // The counter gives every writer its own entry; the ring overwrites the oldest.
    const UInt32 mask = __atomic_load_n(Field(state, kQLMStateIndexMaskOffset), __ATOMIC_RELAXED);
    const UInt32 index =
        __atomic_fetch_add(Field(state, kQLMStateWriteCounterOffset), 1, __ATOMIC_RELAXED) & mask;
    auto* entry = reinterpret_cast<QLMLogEntry*>(static_cast<uintptr_t>(*entriesField)) + index;
    // Class 0 first and the message's class last: a reader takes a non-zero class as "complete".
    __atomic_store_n(&entry->cls, 0, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    entry->time_ns = nanos;
    entry->id = id;
    entry->args[0] = a1;
    entry->args[1] = a2;
    entry->args[2] = a3;
    entry->args[3] = a4;
    __atomic_store_n(&entry->cls, cls, __ATOMIC_RELEASE);

    UInt32* countdown = Field(state, kQLMStateCountdownOffset);
    if ((cls & __atomic_load_n(Field(state, kQLMStateTriggerOffset), __ATOMIC_RELAXED)) != 0) {
        UInt32 idle = 0;
        __atomic_compare_exchange_n(countdown, &idle, kQLMStopCountdown, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED);
    }
    if (CountDown(countdown)) {
        // Tracing stops until the service enables it again.
        __atomic_store_n(LoadPtr(g_QLM_Std_Log_Flags), 0, __ATOMIC_RELAXED);
        __atomic_store_n(LoadPtr(g_QLM_Rlt_Log_Flags), 0, __ATOMIC_RELAXED);
    }
}

} // namespace

// Sends one request record to the service as a message. kIOReturnError without a service or
// when the service does not answer success. Under the open/close lock.
static IOReturn sendIoRequest(UInt32 request, const void* input, UInt32 inputSize, void* output,
                              UInt32 outputSize) {
    if (sQLMDriverService == nullptr) {
        return kIOReturnError;
    }
    IOExternalMethodArguments record;
    std::memset(&record, 0, sizeof(record));
    record.version = kQLMMagic;
    record.selector = request;
    record.structureInput = input;
    record.structureInputSize = inputSize;
    record.structureOutput = output;
    record.structureOutputSize = outputSize;
    const IOReturn answer = sQLMDriverService->message(kQLMRequestMessageType, nullptr, &record);
    return answer == kIOReturnSuccess ? kIOReturnSuccess : kIOReturnError;
}

namespace {

// Asks the service where one log lives and points the client at it. Under the lock.
IOReturn AttachLog(UInt32 name, UInt8*& state, UInt64*& entries, volatile UInt32*& flags) {
    UInt64 address = 0;
    if (sendIoRequest(kQLMRequestLogState, &name, sizeof(name), &address, sizeof(address)) !=
        kIOReturnSuccess) {
        return kIOReturnError;
    }
    if (address == 0) {
        return kIOReturnError;
    }
    auto* block = reinterpret_cast<UInt8*>(static_cast<uintptr_t>(address));
    StorePtr(entries, reinterpret_cast<UInt64*>(block + kQLMStateEntriesOffset));
    StorePtr(state, block);
    StorePtr(flags, static_cast<volatile UInt32*>(Field(block, kQLMStateEnableOffset)));
    return kIOReturnSuccess;
}

// Requests 0 and 1 once a service was found. Under the lock.
IOReturn Handshake() {
    UInt32 version[kQLMVersionAnswerBytes / 4] = {};
    if (sendIoRequest(kQLMRequestVersion, nullptr, 0, version, sizeof(version)) !=
        kIOReturnSuccess) {
        return kIOReturnError;
    }
    if (version[0] != kQLMMagic) {
        return kIOReturnBadMessageID;
    }
    const IOReturn standard =
        AttachLog(kQLMLogStandard, sLogState_Std, sLogEntries_Std, g_QLM_Std_Log_Flags);
    if (standard != kIOReturnSuccess) {
        return standard;
    }
    return AttachLog(kQLMLogRealTime, sLogState_Rlt, sLogEntries_Rlt, g_QLM_Rlt_Log_Flags);
}

// The open/close lock, created on first use: a caller that loses the race to publish its own
// frees it and takes the winner's. Null when no lock can be made.
IOLock* TheLock() {
    IOLock* lock = LoadPtr(sQLMDriverOpenCloseMutex);
    if (lock != nullptr) {
        return lock;
    }
    IOLock* mine = IOLockAlloc();
    if (mine == nullptr) {
        return nullptr;
    }
    if (!OSCompareAndSwapPtr(nullptr, mine,
                             reinterpret_cast<void* volatile*>(&sQLMDriverOpenCloseMutex))) {
        IOLockFree(mine);
    }
    return LoadPtr(sQLMDriverOpenCloseMutex);
}

} // namespace

} // namespace pelm

volatile UInt32* g_QLM_Std_Log_Flags = &pelm::sNullRunFlags_Std;
volatile UInt32* g_QLM_Rlt_Log_Flags = &pelm::sNullRunFlags_Rlt;

IOReturn QLM_OpenConnection() {
    using namespace pelm;
    IOLock* lock = TheLock();
    if (lock == nullptr) {
        return kIOReturnNoMemory;
    }
    IOLockLock(lock);
    if (sQLMDriverService != nullptr) {
        ++sQLMDriverOpenCount;
        IOLockUnlock(lock);
        return kIOReturnSuccess;
    }
    PointAtZeroWords();

    OSDictionary* matching = IOService::nameMatching(kQLMServiceName);
    IOService* service =
        matching != nullptr ? IOService::waitForMatchingService(matching, kServiceWaitNs) : nullptr;
    OSSafeReleaseNULL(matching);
    if (service == nullptr) {
        IOLockUnlock(lock);
        return kIOReturnError;
    }
    sQLMDriverService = service;
    ++sQLMDriverOpenCount;

    const IOReturn result = Handshake();
    if (result != kIOReturnSuccess) {
        PointAtZeroWords();
        ForgetLogs();
        OSSafeReleaseNULL(sQLMDriverService);
        --sQLMDriverOpenCount;
    }
    IOLockUnlock(lock);
    return result;
}

IOReturn QLM_CloseConnection() {
    using namespace pelm;
    IOLock* lock = LoadPtr(sQLMDriverOpenCloseMutex);
    if (lock == nullptr) {
        return kIOReturnError;
    }
    IOLockLock(lock);
    IOReturn result = kIOReturnSuccess;
    if (sQLMDriverOpenCount == 1) {
        Disconnect();
    } else if (sQLMDriverOpenCount > 1) {
        --sQLMDriverOpenCount;
    } else {
        result = kIOReturnError;
    }
    IOLockUnlock(lock);
    return result;
}

void QLM_StdMsg(UInt32 cls, UInt32 id, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4) {
    pelm::Append(pelm::sLogState_Std, pelm::sLogEntries_Std, cls, id, a1, a2, a3, a4);
}

void QLM_RltMsg(UInt32 cls, UInt32 id, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4) {
    pelm::Append(pelm::sLogState_Rlt, pelm::sLogEntries_Rlt, cls, id, a1, a2, a3, a4);
}

void QLM_UnloadDriverLib() {
    using namespace pelm;
    if (sQLMDriverService != nullptr) {
        Disconnect();
    }
    IOLock* lock = LoadPtr(sQLMDriverOpenCloseMutex);
    StorePtr(sQLMDriverOpenCloseMutex, static_cast<IOLock*>(nullptr));
    if (lock != nullptr) {
        IOLockFree(lock);
    }
}
