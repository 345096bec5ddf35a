// Scalar types of the kernel interfaces, named as the driver code expects them.
//
// Absolute time runs in nanoseconds on this platform (a 1:1 time base, as on the Intel machines
// the driver was written for); convert with the functions of KernTime.h all the same.
#pragma once

#include <cstddef>
#include <cstdint>

using UInt8 = uint8_t;
using UInt16 = uint16_t;
using UInt32 = uint32_t;
using UInt64 = uint64_t;
using SInt8 = int8_t;
using SInt16 = int16_t;
using SInt32 = int32_t;
using SInt64 = int64_t;
using Boolean = bool;

using IOReturn = int32_t;
using kern_return_t = int32_t;
using errno_t = int;
using IOOptionBits = uint32_t;
using IOByteCount = uint64_t;
using IOItemCount = uint32_t;
using IOVirtualAddress = uintptr_t;
using IOPhysicalAddress = uint64_t;
using IOPhysicalLength = uint64_t;
using mach_vm_address_t = uint64_t;
using mach_vm_size_t = uint64_t;
using vm_address_t = uintptr_t;
using vm_size_t = size_t;
using natural_t = uint32_t;
using AbsoluteTime = uint64_t;
using clock_sec_t = uint32_t;
using clock_nsec_t = uint32_t;
using io_user_reference_t = uint64_t;

// A port name in the machine's port table (see NotificationPort.h). Names are never reused
// within one machine, so a stale name reaches nothing instead of another port.
using mach_port_t = uint32_t;
inline constexpr mach_port_t MACH_PORT_NULL = 0;

// A client task (the process behind a user-client connection). Opaque to the driver.
struct task;
using task_t = task*;

// The kernel's own task, for buffers the kernel allocates for itself.
extern task_t kernel_task;

// Registry planes: this platform has one, the service plane.
using IORegistryPlane = char;
extern const IORegistryPlane* const gIOServicePlane;
