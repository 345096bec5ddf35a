// Kernel library calls: the kernel log, sleeping and delaying, memory allocation.
#pragma once

#include "platform/kernel/IOTypes.h"

#include <cstdarg>

// Appends a formatted line to the calling thread's machine log (KernelLog); without a current
// machine, to stderr. Any thread; never blocks.
void IOLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void IOLogv(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));

// Blocks the calling simulated thread for that long in machine time; a held gate stays held.
// A scheduling point: simulated threads only (never inline events).
void IOSleep(unsigned milliseconds);
void IOSleepWithLeeway(unsigned intervalMilliseconds, unsigned leewayMilliseconds);
// A short wait: like IOSleep in microseconds (the kernel spins; the simulation sleeps).
void IODelay(unsigned microseconds);
void IOPause(unsigned nanoseconds);

// Allocation. IOMalloc memory is uninitialised, IOMallocZero zeroed; null for size 0 or on
// failure. IOMallocAligned takes a power-of-two alignment. Free with the matching call and
// the same size. Any thread.
void* IOMalloc(vm_size_t size);
void* IOMallocZero(vm_size_t size);
void IOFree(void* address, vm_size_t size);
void* IOMallocAligned(vm_size_t size, vm_size_t alignment);
void IOFreeAligned(void* address, vm_size_t size);

// A fatal kernel error: logs and aborts.
[[noreturn]] void panic(const char* format, ...) __attribute__((format(printf, 1, 2)));
