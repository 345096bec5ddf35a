// The shapes of a DCL program as the family takes it: the program leader that names a DCL
// pool, the task information with its port options, the DCL flags, callbacks and the
// notification kinds a local port understands.
//
// Only pool-based programs exist on this platform: the program handed to a local port is one
// leader command (opcode kDCLNuDCLLeaderOp) whose `program` is an IOFWDCLPool; the pool's DCLs
// in allocation order are the program. Header only.
#pragma once

#include "platform/kernel/IOTypes.h"

#include <cstdint>

class IOMemoryMap;
class IOWorkLoop;
class IOFWDCLPool;

// A range of memory in the kernel's address space: DCL data buffers.
struct IOVirtualRange {
    IOVirtualAddress address = 0;
    IOByteCount length = 0;
};

inline constexpr UInt32 kDCLNuDCLLeaderOp = 20;

// The first command of every program. `pNextDCLCommand` is null: the leader is the whole
// program. Always the start of a DCLNuDCLLeader on this platform.
struct DCLCommand {
    DCLCommand* pNextDCLCommand = nullptr;
    UInt32 opcode = 0;
};

// The leader of a pool-based program: the pool whose DCLs are the program.
struct DCLNuDCLLeader : DCLCommand {
    IOFWDCLPool* program = nullptr;
};

// Port options, version 2: the mapping of the program's data buffer, the work loop the
// callbacks should run on (null: the family's isochronous completion context, the only one
// this platform offers) and option bits (none defined; must be 0).
struct DCLTaskInfoAux {
    UInt32 version = 0;
    IOMemoryMap* bufferMemoryMap = nullptr;
    IOWorkLoop* workloop = nullptr;
    IOOptionBits options = 0;
};
inline constexpr UInt32 kDCLTaskInfoAuxVersion = 2;

// Task information handed to a local port with its program. The reserved words stay 0;
// `auxInfo` may be null (no options).
struct DCLTaskInfo {
    UInt32 reserved[6] = {};
    DCLTaskInfoAux* auxInfo = nullptr;
};

// Completion callback of a DCL. Runs in the port's isochronous completion context (an inline
// event of the machine's scheduler): it must not block or take a command gate.
using NuDCLCallback = void (*)(void* refcon);

// DCL flags. This platform writes a DCL's status and time stamp when the DCL runs, so both
// flags are accepted and change nothing: the status is always up to date before a callback.
enum : UInt32 {
    kNuDCLDynamic = 1u << 1,
    kNuDCLUpdateBeforeCallback = 1u << 2,
};

// What IOFWLocalIsochPort::notify is told about the listed DCLs.
enum IOFWDCLNotificationType : UInt32 {
    // Bring the DCLs' status and time stamps up to date (they always are here).
    kFWNuDCLUpdateNotification = 3,
    // The DCLs' branches changed: copy them into the running program.
    kFWNuDCLModifyJumpNotification = 4,
};
