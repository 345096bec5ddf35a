/*
 * Closes the old descriptor when another replaces it; negative means none is held.
 */
#include "platform/kernel/UniqueFd.h"

#include <unistd.h>

namespace olbin::kernel {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

} // namespace olbin::kernel
