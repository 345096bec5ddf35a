/*
 * Gives each OS thread its own context, empty until something sets it.
 */
#include "platform/kernel/detail/ThreadContext.h"

namespace olbin::kernel::detail {

ThreadContext& thread_context() {
    thread_local ThreadContext context;
    return context;
}

} // namespace olbin::kernel::detail
