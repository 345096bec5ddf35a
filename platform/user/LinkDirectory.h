// Which link a master port names: kIOMasterPortDefault is the process's default link, made on
// first use at default_socket_path() and made again when it was lost; other master ports are
// private links (SimHost.h). Internal to the user library. Any thread.
#pragma once

#include "platform/user/Link.h"

#include <memory>
#include <mutex>

namespace olbin::user {

class LinkDirectory {
public:
    static LinkDirectory& shared();

    IOReturn link_for(mach_port_t master, std::shared_ptr<Link>& link);
    // Drops the default link; the next use connects again.
    void reset_default();

private:
    // Guards default_; held while the default link connects (order: Link.h).
    std::mutex mutex_;
    std::shared_ptr<Link> default_;
};

} // namespace olbin::user
