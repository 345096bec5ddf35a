// The record of one user-client method call, and the method table entry that checks it.
// The record has a fixed 248-byte layout (checked below): besides carrying calls into
// IOUserClient::externalMethod it is the request format of the kernel trace service.
#pragma once

#include "platform/kernel/IOReturn.h"
#include "platform/kernel/IOTypes.h"

#include <cstddef>
#include <cstdint>

class IOMemoryDescriptor;
class OSObject;

inline constexpr uint32_t kIOExternalMethodArgumentsCurrentVersion = 2;
// A structure size or scalar count that the dispatcher does not check.
inline constexpr uint32_t kIOUCVariableStructureSize = 0xFFFFFFFFu;
inline constexpr uint32_t kIOUCVariableScalarCount = 0xFFFFFFFFu;

// Asynchronous references: word 0 carries the port and flags, then the callback and refcon.
enum {
    kOSAsyncRefCount = 8,
    kOSAsyncRef64Count = 8,
    kIOAsyncReservedIndex = 0,
    kIOAsyncReservedCount = 1,
    kIOAsyncCalloutFuncIndex = kIOAsyncReservedCount,
    kIOAsyncCalloutRefconIndex,
    kIOAsyncCalloutCount,
};
// Flag bits in word 0: the reference belongs to a 64-bit client.
inline constexpr uint64_t kIOUCAsync64Flag = 1;
inline constexpr uint64_t kIOUCAsync0Flags = 0xFF;
// At most this many arguments travel with one asynchronous result.
inline constexpr uint32_t kMaxAsyncArgs = 16;

using OSAsyncReference64 = io_user_reference_t[kOSAsyncRef64Count];
using OSAsyncReference = natural_t[kOSAsyncRefCount];

struct IOExternalMethodArguments {
    uint32_t version;
    uint32_t selector;

    mach_port_t asyncWakePort;
    uint32_t asyncWakePortPadding;
    io_user_reference_t* asyncReference;
    uint32_t asyncReferenceCount;
    uint32_t asyncReferencePadding;

    const uint64_t* scalarInput;
    uint32_t scalarInputCount;
    uint32_t scalarInputPadding;

    const void* structureInput;
    uint32_t structureInputSize;
    uint32_t structureInputPadding;

    IOMemoryDescriptor* structureInputDescriptor;

    uint64_t* scalarOutput;
    uint32_t scalarOutputCount;
    uint32_t scalarOutputPadding;

    void* structureOutput;
    uint32_t structureOutputSize;
    uint32_t structureOutputPadding;

    IOMemoryDescriptor* structureOutputDescriptor;
    uint32_t structureOutputDescriptorSize;
    uint32_t reservedA;

    OSObject** structureVariableOutputData;

    uint32_t reserved[30];
};

static_assert(sizeof(IOExternalMethodArguments) == 248);
static_assert(offsetof(IOExternalMethodArguments, version) == 0);
static_assert(offsetof(IOExternalMethodArguments, selector) == 4);
static_assert(offsetof(IOExternalMethodArguments, asyncWakePort) == 8);
static_assert(offsetof(IOExternalMethodArguments, asyncReference) == 16);
static_assert(offsetof(IOExternalMethodArguments, asyncReferenceCount) == 24);
static_assert(offsetof(IOExternalMethodArguments, scalarInput) == 32);
static_assert(offsetof(IOExternalMethodArguments, scalarInputCount) == 40);
static_assert(offsetof(IOExternalMethodArguments, structureInput) == 48);
static_assert(offsetof(IOExternalMethodArguments, structureInputSize) == 56);
static_assert(offsetof(IOExternalMethodArguments, structureInputDescriptor) == 64);
static_assert(offsetof(IOExternalMethodArguments, scalarOutput) == 72);
static_assert(offsetof(IOExternalMethodArguments, scalarOutputCount) == 80);
static_assert(offsetof(IOExternalMethodArguments, structureOutput) == 88);
static_assert(offsetof(IOExternalMethodArguments, structureOutputSize) == 96);
static_assert(offsetof(IOExternalMethodArguments, structureOutputDescriptor) == 104);
static_assert(offsetof(IOExternalMethodArguments, structureOutputDescriptorSize) == 112);
static_assert(offsetof(IOExternalMethodArguments, structureVariableOutputData) == 120);
static_assert(offsetof(IOExternalMethodArguments, reserved) == 128);

// A method: `target` is the dispatcher's target (the user client by default), `reference` is
// passed through.
using IOExternalMethodAction = IOReturn (*)(OSObject* target, void* reference,
                                            IOExternalMethodArguments* arguments);

// One entry of a method table. Each count or size must equal the caller's, unless it is
// kIOUCVariableStructureSize. The structure output size checked is the caller's buffer size.
struct IOExternalMethodDispatch {
    IOExternalMethodAction function;
    uint32_t checkScalarInputCount;
    uint32_t checkStructureInputSize;
    uint32_t checkScalarOutputCount;
    uint32_t checkStructureOutputSize;
};
