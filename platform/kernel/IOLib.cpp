/*
 * Provides the kernel's basic services on top of the C library and the current Machine. Log text
 * is formatted into a string first, then goes to that machine's log, or to stderr when no machine
 * is current. The sleeping calls differ only in their time unit and all end in the scheduler's
 * sleep_for. Allocation maps onto malloc, calloc and posix_memalign, so the size passed to the
 * freeing calls plays no part.
 */
#include "platform/kernel/IOLib.h"

#include "platform/kernel/Machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Formats in two passes: the first only measures, the second writes. An empty result and a
// formatting error (negative length) both give an empty string.
std::string format_message(const char* format, va_list ap) {
    va_list copy;
    // vsnprintf consumes the list it is given, so the measuring pass works on a copy and leaves
    // `ap` intact for the second pass.
    va_copy(copy, ap);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    // The measured length excludes the terminator, hence the + 1: "%d" with 42 measures 2, and 3
    // bytes are written, the last being the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, ap);
    return text;
}

} // namespace

void IOLogv(const char* format, va_list ap) {
    if (!format)
        return;
    std::string text = format_message(format, ap);
    if (olbin::kernel::Machine* machine = olbin::kernel::Machine::current())
        machine->log().write(text, static_cast<uint64_t>(machine->now().count()));
    else
        std::fputs(text.c_str(), stderr);
}

void IOLog(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    IOLogv(format, ap);
    va_end(ap);
}

void IOSleep(unsigned milliseconds) {
    olbin::kernel::Machine::require_current("IOSleep").scheduler().sleep_for(
        std::chrono::milliseconds(milliseconds));
}

// The leeway is ignored; the sleep is requested for exactly the interval.
void IOSleepWithLeeway(unsigned intervalMilliseconds, unsigned) {
    IOSleep(intervalMilliseconds);
}

void IODelay(unsigned microseconds) {
    olbin::kernel::Machine::require_current("IODelay").scheduler().sleep_for(
        std::chrono::microseconds(microseconds));
}

void IOPause(unsigned nanoseconds) {
    olbin::kernel::Machine::require_current("IOPause").scheduler().sleep_for(
        std::chrono::nanoseconds(nanoseconds));
}

// Size 0 is answered here because malloc(0) may return a non-null pointer.
void* IOMalloc(vm_size_t size) {
    return size == 0 ? nullptr : std::malloc(size);
}

void* IOMallocZero(vm_size_t size) {
    return size == 0 ? nullptr : std::calloc(1, size);
}

void IOFree(void* address, vm_size_t) {
    std::free(address);
}

void* IOMallocAligned(vm_size_t size, vm_size_t alignment) {
    // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 24 & 23 is 16
    // and is refused.
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    // posix_memalign demands at least pointer alignment, so a request for 4 becomes 8 on a 64-bit
    // platform; the stricter alignment still satisfies the caller.
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    void* memory = nullptr;
    return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void IOFreeAligned(void* address, vm_size_t) {
    std::free(address);
}

// Writes the message to the machine log, if there is one, and to stderr as well, since abort ends
// the process right after.
void panic(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = format_message(format, ap);
    va_end(ap);
    if (olbin::kernel::Machine* machine = olbin::kernel::Machine::current())
        machine->log().write("panic: " + text + "\n");
    std::fprintf(stderr, "panic: %s\n", text.c_str());
    std::abort();
}
