/*
 * Connects the process to an IOKit trace service, sends it log messages and exposes two enable
 * words through global pointers. QLM_OpenConnection finds the service, checks its version answer
 * and maps both state blocks; later opens only raise a user count, and the close that brings it to
 * zero disconnects. Messages and the opening requests go through QLM_SendRequest, which reads the
 * connection from s_client. Open and close run under a lock made on first use, while messages take
 * none.
 */
#include "pal/qlm_trace.h"

#include "platform/trace/QLMTraceFormat.h"
#include "platform/user/IOKitLib.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

namespace {

using namespace olbin::trace;

// Read in place of the mapped enable words while there is no connection, so code that reads the
// flags finds zero and needs no null test.
uint32_t s_std_zero = 0;
uint32_t s_rlt_zero = 0;

// Changed under the client lock; the connection is also read by messages, which take none.
struct client_state {
    std::atomic<io_connect_t> connection{IO_OBJECT_NULL};
    int32_t users = 0;
};
client_state s_client;

std::atomic<pthread_mutex_t*> s_lock{nullptr};

pthread_mutex_t* client_lock() {
    pthread_mutex_t* existing = s_lock.load(std::memory_order_acquire);
    if (existing)
        return existing;
    auto* made = new pthread_mutex_t;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(made, &attr);
    pthread_mutexattr_destroy(&attr);
    // When two threads get here together, the loser's exchange writes the winner's pointer into
    // existing, so both use one mutex and the spare is destroyed.
    if (s_lock.compare_exchange_strong(existing, made, std::memory_order_acq_rel))
        return made;
    pthread_mutex_destroy(made);
    delete made;
    return existing;
}

struct held {
    explicit held(pthread_mutex_t* m) : m(m) { pthread_mutex_lock(m); }
    ~held() { pthread_mutex_unlock(m); }
    pthread_mutex_t* m;
};

void point_at_zero_words() {
    s_std_zero = 0;
    s_rlt_zero = 0;
    g_QLM_Std_Log_Flags = &s_std_zero;
    g_QLM_Rlt_Log_Flags = &s_rlt_zero;
}

void disconnect() {
    // The pointers leave the mapped blocks first: closing the connection unmaps them, and a flag
    // read through an old pointer would then fault.
    point_at_zero_words();
    const io_connect_t connection = s_client.connection.exchange(IO_OBJECT_NULL);
    if (connection != IO_OBJECT_NULL)
        IOServiceClose(connection); // its mappings go with it
    s_client.users = 0;
}

IOReturn send_message(uint32_t log, uint32_t cls, uint32_t id, uint64_t a1, uint64_t a2,
                      uint64_t a3, uint64_t a4) {
    if (s_client.connection == IO_OBJECT_NULL)
        return kIOReturnNotOpen;
    // Zero-filled because bytes 4 to 7, between the log number and the entry at offset 8, are not
    // written below.
    uint8_t input[pelm::vorl::kQLMUserMessageBytes] = {};
    QLMLogEntry entry{};
    entry.id = id;
    entry.cls = cls;
    entry.args[0] = a1;
    entry.args[1] = a2;
    entry.args[2] = a3;
    entry.args[3] = a4;
    std::memcpy(input, &log, 4);
    std::memcpy(input + 8, &entry, sizeof entry);
    uint32_t unused = 0;
    return QLM_SendRequest(pelm::vorl::kQLMUserRequestMessage, input, sizeof input, &unused,
                           sizeof unused);
}

} // namespace

volatile uint32_t* g_QLM_Std_Log_Flags = &s_std_zero;
volatile uint32_t* g_QLM_Rlt_Log_Flags = &s_rlt_zero;

IOReturn QLM_SendRequest(uint32_t request, const void* input, size_t input_size, void* output,
                         size_t output_size) {
    // Cleared first, so a refused request leaves zeros in the answer, not stale bytes.
    if (output && output_size)
        std::memset(output, 0, output_size);
    const io_connect_t connection = s_client.connection;
    if (connection == IO_OBJECT_NULL)
        return kIOReturnError;
    // Answered by mapping memory, not by a struct call to the service: the log's name goes in as 4
    // bytes and the block's address comes out as 8.
    if (request == pelm::vorl::kQLMUserRequestLogState) {
        uint32_t name = 0;
        if (input_size < sizeof name || output_size < sizeof(uint64_t))
            return kIOReturnError;
        std::memcpy(&name, input, sizeof name);
        uint32_t type;
        if (name == kQLMLogStandard)
            type = pelm::vorl::kQLMMemoryStandardLog;
        else if (name == kQLMLogRealTime)
            type = pelm::vorl::kQLMMemoryRealTimeLog;
        else
            return kIOReturnError;
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        // The mapping is read-only, so a store through the flag pointers would fault. A block
        // shorter than kQLMStateBlockBytes is refused before its address is handed out.
        if (IOConnectMapMemory64(connection, type, mach_task_self(), &address, &size,
                                 kIOMapAnywhere | kIOMapReadOnly) != kIOReturnSuccess ||
            size < kQLMStateBlockBytes)
            return kIOReturnError;
        std::memcpy(output, &address, sizeof address);
        return kIOReturnSuccess;
    }
    size_t out_size = output_size;
    const kern_return_t result =
        IOConnectCallStructMethod(connection, request, input, input_size, output, &out_size);
    return result == kIOReturnSuccess ? kIOReturnSuccess : kIOReturnError;
}

IOReturn QLM_OpenConnection() {
    held lock(client_lock());
    if (s_client.connection != IO_OBJECT_NULL) {
        ++s_client.users;
        return kIOReturnSuccess;
    }
    point_at_zero_words();
    io_iterator_t services = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceNameMatching(kQLMServiceName),
                                     &services) != kIOReturnSuccess)
        return kIOReturnError;
    // A service that refuses to open is passed over and the next one tried; the first that opens
    // is kept.
    while (io_service_t service = IOIteratorNext(services)) {
        io_connect_t connection = IO_OBJECT_NULL;
        const kern_return_t opened = IOServiceOpen(service, mach_task_self(), 0, &connection);
        IOObjectRelease(service);
        if (opened == kIOReturnSuccess) {
            s_client.connection = connection;
            break;
        }
    }
    IOObjectRelease(services);
    if (s_client.connection == IO_OBJECT_NULL)
        return kIOReturnError;
    // From here each failure goes through disconnect, which clears this count and resets both flag
    // pointers, so a caller gets the whole connection or none.
    s_client.users = 1;

    uint32_t version[kQLMVersionAnswerBytes / 4];
    if (QLM_SendRequest(pelm::vorl::kQLMUserRequestVersion, nullptr, 0, version,
                        sizeof version) != kIOReturnSuccess) {
        disconnect();
        return kIOReturnError;
    }
    if (version[0] != kQLMMagic) {
        disconnect();
        return kIOReturnBadMessageID;
    }
    for (const uint32_t name : {kQLMLogStandard, kQLMLogRealTime}) {
        mach_vm_address_t block = 0;
        if (QLM_SendRequest(pelm::vorl::kQLMUserRequestLogState, &name, sizeof name, &block,
                            sizeof block) != kIOReturnSuccess ||
            block == 0) {
            disconnect();
            return kIOReturnError;
        }
        auto* enable = reinterpret_cast<volatile uint32_t*>(block + kQLMStateEnableOffset);
        if (name == kQLMLogStandard)
            g_QLM_Std_Log_Flags = enable;
        else
            g_QLM_Rlt_Log_Flags = enable;
    }
    return kIOReturnSuccess;
}

IOReturn QLM_CloseConnection() {
    // Only loaded, not made: without a lock no open has been tried, so there is nothing to close.
    pthread_mutex_t* lock = s_lock.load(std::memory_order_acquire);
    if (!lock)
        return kIOReturnError;
    held hold(lock);
    if (s_client.users <= 0)
        return kIOReturnError;
    // After two opens the first close leaves one user and the connection; the second disconnects,
    // and a third is refused above.
    if (--s_client.users == 0)
        disconnect();
    return kIOReturnSuccess;
}

// cls is not compared with the enable word here or in send_message, so a message is sent whatever
// the flags say.
IOReturn QLM_StdMsg(uint32_t cls, uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3,
                    uint64_t a4) {
    return send_message(kQLMLogStandard, cls, id, a1, a2, a3, a4);
}

IOReturn QLM_RltMsg(uint32_t cls, uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3,
                    uint64_t a4) {
    return send_message(kQLMLogRealTime, cls, id, a1, a2, a3, a4);
}
