// The device access layer's client of the trace service: the same service, request magic, log
// names and entry layout as the driver's trace client, reached through a user-client connection.
// Messages travel as request 11 and the service stamps and stores them; the two log state blocks
// are mapped from the connection (memory types 256 and 512) only to read their enable words.
//
// Without the service nothing is traced and the enable pointers point at zero words, so every
// PELM_TRACE test fails at one load.
//
// Threads: open and close are serialised by a recursive lock made on first use; messages take no
// lock (the service serialises its log) and may be sent from any thread.
#pragma once

#include "platform/kernel/IOReturn.h"

#include <cstddef>
#include <cstdint>

// The enable words of the standard and the real-time log (state block + 0x54), or zero words
// while no connection exists.
extern volatile uint32_t* g_QLM_Std_Log_Flags;
extern volatile uint32_t* g_QLM_Rlt_Log_Flags;

IOReturn QLM_OpenConnection();
IOReturn QLM_CloseConnection();
IOReturn QLM_StdMsg(uint32_t cls, uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3,
                    uint64_t a4);
IOReturn QLM_RltMsg(uint32_t cls, uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3,
                    uint64_t a4);
// The one path to the service: clears `output`, then calls method `request` with the input and
// output structures. Request 2 with "STND" or "REAL" maps that log's state block and answers its
// address in the first 8 bytes of `output`.
IOReturn QLM_SendRequest(uint32_t request, const void* input, size_t input_size, void* output,
                         size_t output_size);

namespace pelm::vorl {

// Requests and memory types of the service's user client.
inline constexpr uint32_t kQLMUserRequestVersion = 0;
inline constexpr uint32_t kQLMUserRequestLogState = 2;
inline constexpr uint32_t kQLMUserRequestMessage = 11;
inline constexpr uint32_t kQLMMemoryStandardLog = 256;
inline constexpr uint32_t kQLMMemoryRealTimeLog = 512;
inline constexpr uint32_t kQLMUserMessageBytes = 56;

// Sends a standard message when every bit of `cls` is enabled.
inline void trace_std(uint32_t cls, uint32_t id, uint64_t a1 = 0, uint64_t a2 = 0,
                      uint64_t a3 = 0, uint64_t a4 = 0) {
    if ((*g_QLM_Std_Log_Flags & cls) == cls)
        QLM_StdMsg(cls, id, a1, a2, a3, a4);
}

inline uint64_t trace_address(const void* object) {
    return reinterpret_cast<uintptr_t>(object);
}

} // namespace pelm::vorl
