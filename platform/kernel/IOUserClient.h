// The kernel end of a user-client connection: a service attached to the service it was opened
// on (IOService::newUserClient), through which one client task calls methods, registers for
// asynchronous results and maps memory the driver hands out.
//
// Calls arrive on the connection's simulated thread (one per connection). Asynchronous
// results may be sent from any context, inline events included.
#pragma once

#include "platform/kernel/IOExternalMethodArguments.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/UniqueFd.h"

class IOMemoryDescriptor;

// Options a driver may return from clientMemoryForType.
inline constexpr IOOptionBits kIOMapReadOnly = 0x00001000;

namespace olbin::kernel {

// Memory of a user client ready to travel to the client process: a file descriptor the
// client maps (MAP_SHARED) and the length that is meaningful from offset 0. A read-only
// hand-out cannot be mapped writable by anyone (its file's seals forbid writable mappings
// and writes), while the kernel keeps writing through its own mapping.
struct MemoryHandOut {
    UniqueFd fd;
    uint64_t length = 0;
    bool read_only = false;
};

} // namespace olbin::kernel

class IOUserClient : public IOService {
    OSDeclareDefaultStructors(IOUserClient)

public:
    // False for a null task. Keeps the task and the connection type.
    virtual bool initWithTask(task_t owningTask, void* securityToken, UInt32 type,
                              OSDictionary* properties);
    virtual bool initWithTask(task_t owningTask, void* securityToken, UInt32 type);

    // With a `dispatch` entry: checks the caller's counts and sizes against it (any
    // difference: kIOReturnBadArgument, before the method runs), also refuses a non-zero
    // size or count whose buffer is null, then calls dispatch->function(target or this,
    // reference, arguments). Without one: kIOReturnUnsupported. Null arguments:
    // kIOReturnBadArgument.
    virtual IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                                    IOExternalMethodDispatch* dispatch = nullptr,
                                    OSObject* target = nullptr, void* reference = nullptr);

    // Both forms: kIOReturnUnsupported by default (drivers keep the port themselves).
    virtual IOReturn registerNotificationPort(mach_port_t port, UInt32 type,
                                              io_user_reference_t refCon);
    virtual IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon);

    // The memory of `type` for the client, retained for the caller. kIOReturnUnsupported by
    // default. A driver marks a read-only hand-out by a descriptor of direction
    // kIODirectionOut (data flows out to the client only) or by setting kIOMapReadOnly in
    // *options.
    virtual IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options,
                                         IOMemoryDescriptor** memory);

    // The client closed the connection (clientDied: the client went away; calls clientClose).
    // kIOReturnUnsupported by default.
    virtual IOReturn clientClose();
    virtual IOReturn clientDied();

    task_t getOwningTask() const { return task_; }
    UInt32 getConnectionType() const { return type_; }

    // ^ Asynchronous references and results.
    // Word 0 := the port (flags cleared), then the callback and refcon. A driver marks a 64-bit
    // client's reference with `ref[kIOAsyncReservedIndex] |= kIOUCAsync64Flag`.
    static void setAsyncReference64(OSAsyncReference64 asyncRef, mach_port_t wakePort,
                                    mach_vm_address_t callback, io_user_reference_t refcon);
    static void setAsyncReference64(OSAsyncReference64 asyncRef, mach_port_t wakePort,
                                    mach_vm_address_t callback, io_user_reference_t refcon,
                                    task_t task);
    static void setAsyncReference(OSAsyncReference asyncRef, mach_port_t wakePort, void* callback,
                                  void* refcon);
    // Delivers {callback, refcon, result, args} to the reference's port in the calling
    // thread's machine. kIOReturnBadArgument for more than kMaxAsyncArgs arguments,
    // kIOReturnNotFound when the port is gone, kIOReturnNoSpace when its queue is full.
    static IOReturn sendAsyncResult64(OSAsyncReference64 reference, IOReturn result,
                                      io_user_reference_t args[], UInt32 numArgs);
    static IOReturn sendAsyncResult(OSAsyncReference reference, IOReturn result, void* args[],
                                    UInt32 numArgs);

    // Platform, for the socket layer: asks clientMemoryForType for `type` and turns the
    // descriptor into a hand-out. `wantReadOnly` asks for a read-only one even when the
    // driver allows writing. The driver's error as it is; kIOReturnUnsupported when the
    // memory is not shareable (not an IOBufferMemoryDescriptor); kIOReturnNotPermitted when
    // a writable hand-out is asked of memory already handed out read-only.
    IOReturn handOutClientMemory(UInt32 type, bool wantReadOnly,
                                 olbin::kernel::MemoryHandOut* handOut);

private:
    task_t task_ = nullptr;
    UInt32 type_ = 0;
};
