/*
 * Prints the violated rule with its source position to stderr, flushes it and aborts the process.
 */
#include "platform/kernel/KernelAssert.h"

#include <cstdio>
#include <cstdlib>

namespace olbin::kernel {

void kernel_fatal(const char* what, const char* file, int line) {
    std::fprintf(stderr, "kernel platform: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace olbin::kernel
