// Checks of programmer errors in the kernel platform. They stay on in every build type: a
// violated rule (blocking in an inline event, taking a gate outside a simulated thread, using
// the kernel from a thread that belongs to no machine) prints what was violated and aborts.
#pragma once

namespace olbin::kernel {

[[noreturn]] void kernel_fatal(const char* what, const char* file, int line);

} // namespace olbin::kernel

#define OLBIN_KERNEL_CHECK(condition, what)                                                        \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::olbin::kernel::kernel_fatal((what), __FILE__, __LINE__);                             \
    } while (false)
