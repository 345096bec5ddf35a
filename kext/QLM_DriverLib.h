// The driver's trace client. Every class of the driver sends numbered trace messages with class
// bits to the trace service "qz_hollenwerk_QLM_Driver_Service" when it is present: the client
// learns from the service where its standard and real-time logs live and appends fixed-size
// entries to their rings directly. Nothing depends on the service: without it every message
// function does nothing and the enable words read 0.
//
// A message of class c is sent only when every bit of c is set in its log's enable word; test
// that (QLM_StdEnabled / QLM_RltEnabled) before building the message, so a disabled class costs
// one load and one test. The standard log takes the control paths' messages; the real-time log
// those of the packet engine, the MIDI path and suspension.
//
// The client's state is process-wide: one copy per loaded driver module, which lives on one
// machine.
#pragma once

#include "platform/kernel/IOReturn.h"
#include "platform/kernel/IOTypes.h"

// Connects to the trace service, waiting up to 1 s of machine time for it, or counts one more
// user of the existing connection. kIOReturnError when there is no service or a request fails,
// kIOReturnBadMessageID when the service speaks another format, kIOReturnNoMemory when the lock
// cannot be made; the client then stays disconnected. Simulated threads only (it blocks).
IOReturn QLM_OpenConnection();

// Drops one user; the last one disconnects. kIOReturnError when there is no user. Simulated
// threads only.
IOReturn QLM_CloseConnection();

// Appends an entry (id, class, uptime in nanoseconds, four arguments) to the standard or the
// real-time log; does nothing while disconnected. When the class shares a bit with the log's
// trigger mask, a stop countdown of 50 entries starts; when it runs out, both logs' enable words
// become 0. Lock-free and allocation-free: any context, isochronous completion included.
void QLM_StdMsg(UInt32 cls, UInt32 id, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4);
void QLM_RltMsg(UInt32 cls, UInt32 id, UInt64 a1, UInt64 a2, UInt64 a3, UInt64 a4);

// The enable words of the two logs: the service's while connected, private zero words
// otherwise (and from the moment the driver is loaded). Read without synchronisation: a stale
// read only adds or drops a message.
extern volatile UInt32* g_QLM_Std_Log_Flags;
extern volatile UInt32* g_QLM_Rlt_Log_Flags;

inline bool QLM_StdEnabled(UInt32 cls) {
    return (*g_QLM_Std_Log_Flags & cls) == cls;
}
inline bool QLM_RltEnabled(UInt32 cls) {
    return (*g_QLM_Rlt_Log_Flags & cls) == cls;
}

// Ends the client's life on its machine: disconnects whatever users remain and frees the
// open/close lock, which belongs to that machine. Called when the driver module leaves its
// machine, and by a process that runs the client on one machine after another, before each
// machine goes (for example at the end of a test). No open or close may be running. Simulated
// threads and inline events, or an outside thread with the machine current.
void QLM_UnloadDriverLib();
