// The IOKit user library as the control panel calls it, over the simulated computer's socket:
// finding services and following their publication and termination, opening connections to
// user clients, calling their methods, asynchronous results and notifications through
// notification ports on a run loop, and mapping the memory a user client hands out.
//
// Objects (services, iterators, connections, master ports) are named by numbers as in IOKit;
// the same service always has the same name in this process while it is referenced, so names
// compare equal. Every name obtained from a call holds one reference: IOObjectRelease it.
//
// Master ports: kIOMasterPortDefault is the process's link to the simulated computer, made on
// first use at the path of SocketPath.h (and made again after it was lost); private links are
// made with olbin::user::open_master_port (SimHost.h). Objects belong to the link they came from.
//
// Thread use: every call from any thread. Callbacks run on the thread that runs the run loop
// to which the notification port's source was added.
#pragma once

#include "platform/kernel/IOReturn.h"
#include "platform/user/CFRunLoop.h"
#include "platform/user/CoreFoundation.h"

#include <cstddef>
#include <cstdint>

using mach_port_t = uint32_t;
using kern_return_t = int32_t;
using io_object_t = mach_port_t;
using io_service_t = io_object_t;
using io_connect_t = io_object_t;
using io_iterator_t = io_object_t;
using io_registry_entry_t = io_object_t;
using task_port_t = mach_port_t;
using IOOptionBits = uint32_t;
using io_user_reference_t = uint64_t;
using mach_vm_address_t = uint64_t;
using mach_vm_size_t = uint64_t;
using io_name_t = char[128];

inline constexpr mach_port_t MACH_PORT_NULL = 0;
inline constexpr io_object_t IO_OBJECT_NULL = 0;
inline constexpr mach_port_t kIOMasterPortDefault = 0;
inline constexpr mach_port_t kIOMainPortDefault = 0;

// Notification types of IOServiceAddMatchingNotification.
inline constexpr const char* kIOPublishNotification = "IOServicePublish";
inline constexpr const char* kIOFirstPublishNotification = "IOServiceFirstPublish";
inline constexpr const char* kIOMatchedNotification = "IOServiceMatched";
inline constexpr const char* kIOFirstMatchNotification = "IOServiceFirstMatch";
inline constexpr const char* kIOTerminatedNotification = "IOServiceTerminate";

// Keys of matching dictionaries.
inline constexpr const char* kIOProviderClassKey = "IOProviderClass";
inline constexpr const char* kIONameMatchKey = "IONameMatch";
inline constexpr const char* kIOPropertyMatchKey = "IOPropertyMatch";

// Options of IOConnectMapMemory.
inline constexpr IOOptionBits kIOMapAnywhere = 0x00000001;
inline constexpr IOOptionBits kIOMapDefaultCache = 0x00000000;
inline constexpr IOOptionBits kIOMapReadOnly = 0x00001000;

// Asynchronous reference words of IOConnectCallAsyncMethod: word 0 is the system's (the port),
// then the callback and its refcon.
enum {
    kOSAsyncRef64Count = 8,
    kIOAsyncReservedIndex = 0,
    kIOAsyncCalloutFuncIndex = 1,
    kIOAsyncCalloutRefconIndex = 2,
    kIOAsyncCalloutCount = 3,
};

struct IONotificationPort;
using IONotificationPortRef = IONotificationPort*;

using IOServiceMatchingCallback = void (*)(void* refcon, io_iterator_t iterator);
// An asynchronous result: `args` holds `numArgs` 64-bit values.
using IOAsyncCallback = void (*)(void* refcon, IOReturn result, void** args, uint32_t numArgs);

// The calling task (accepted and ignored where IOKit takes a task).
mach_port_t mach_task_self();
kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);

// ^ Matching dictionaries (CFRelease them unless a call consumes them).
CFMutableDictionaryRef IOServiceMatching(const char* className);
CFMutableDictionaryRef IOServiceNameMatching(const char* name);

// ^ Finding services. Both consume one reference of `matching`.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);
// The first match, or IO_OBJECT_NULL.
io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching);

// ^ Objects and iterators.
// The next object (a reference for the caller), or IO_OBJECT_NULL at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);
Boolean IOIteratorIsValid(io_iterator_t iterator);
kern_return_t IOObjectRetain(io_object_t object);
kern_return_t IOObjectRelease(io_object_t object);
Boolean IOObjectIsEqualTo(io_object_t object, io_object_t anObject);
// The service's registry entry id (the same number the simulated computer's registry uses).
kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID);

// ^ Notification ports.
IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort);
// Ends the port: its queued deliveries are dropped and its source is invalidated.
void IONotificationPortDestroy(IONotificationPortRef notify);
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);
mach_port_t IONotificationPortGetMachPort(IONotificationPortRef notify);

// Calls `callback` on the port's run loop whenever services matching `matching` are
// published (the publish types) or terminated. The iterator holds the services since the last
// callback; drain it (this re-arms the notification). For the publish types it starts with the
// services present now. Releasing the iterator ends the notification. Consumes `matching`.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const char* notificationType,
                                               CFDictionaryRef matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification);

// ^ Connections.
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect);
// Closes the connection (the user client's clientClose) and releases the name.
kern_return_t IOServiceClose(io_connect_t connect);

// Calls on a closed or unknown connection, or on one whose driver was terminated, answer
// kIOReturnNotOpen.
// A method call. Counts and sizes are in-out: the capacity given, the amount returned.
kern_return_t IOConnectCallMethod(mach_port_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt);
// The same with an asynchronous reference: results of the call go to `wake_port`.
kern_return_t IOConnectCallAsyncMethod(mach_port_t connection, uint32_t selector,
                                       mach_port_t wake_port, uint64_t* reference,
                                       uint32_t referenceCnt, const uint64_t* input,
                                       uint32_t inputCnt, const void* inputStruct,
                                       size_t inputStructCnt, uint64_t* output, uint32_t* outputCnt,
                                       void* outputStruct, size_t* outputStructCnt);
kern_return_t IOConnectCallScalarMethod(mach_port_t connection, uint32_t selector,
                                        const uint64_t* input, uint32_t inputCnt, uint64_t* output,
                                        uint32_t* outputCnt);
kern_return_t IOConnectCallStructMethod(mach_port_t connection, uint32_t selector,
                                        const void* inputStruct, size_t inputStructCnt,
                                        void* outputStruct, size_t* outputStructCnt);

// Attaches the connection's notifications of `type` to `port` (a notification port's mach
// port of the same master port; MACH_PORT_NULL detaches). One port may serve several
// connections.
kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference);

// Maps the memory of `memoryType` that the user client hands out, shared with the simulated
// computer. Writable unless `options` has kIOMapReadOnly; memory the driver hands out
// read-only cannot be mapped writable (kIOReturnNotWritable). The mapping lasts until
// IOConnectUnmapMemory64 or the connection's close.
kern_return_t IOConnectMapMemory64(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                   mach_vm_address_t* atAddress, mach_vm_size_t* ofSize,
                                   IOOptionBits options);
kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 mach_vm_address_t* atAddress, mach_vm_size_t* ofSize,
                                 IOOptionBits options);
kern_return_t IOConnectUnmapMemory64(io_connect_t connect, uint32_t memoryType,
                                     task_port_t fromTask, mach_vm_address_t atAddress);
