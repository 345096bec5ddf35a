/*
 * Maps handles to a device and its owning session, each method under one mutex; a handle of
 * another session is refused exactly like an unknown one.
 */
#include "sim/server/FireWireOpenTable.h"

#include <algorithm>

namespace olbin::sim {

IOReturn FireWireOpenTable::open(uint64_t guid, uint64_t session, uint32_t& handle) {
    std::lock_guard lock(mutex_);
    // Searches by device, not by session, so a second open by the same session is refused too.
    if (std::any_of(opens_.begin(), opens_.end(),
                    [guid](const auto& entry) { return entry.second.guid == guid; }))
        return kIOReturnExclusiveAccess;
    handle = next_handle_++;
    // After 4294967295 the counter wraps to 0 and is moved on to 1, which keeps 0 from being a
    // handle.
    if (next_handle_ == 0)
        next_handle_ = 1;
    opens_[handle] = Open{guid, session};
    return kIOReturnSuccess;
}

bool FireWireOpenTable::device_of(uint32_t handle, uint64_t session, uint64_t& guid) const {
    std::lock_guard lock(mutex_);
    auto found = opens_.find(handle);
    if (found == opens_.end() || found->second.session != session)
        return false;
    guid = found->second.guid;
    return true;
}

bool FireWireOpenTable::close(uint32_t handle, uint64_t session) {
    std::lock_guard lock(mutex_);
    auto found = opens_.find(handle);
    if (found == opens_.end() || found->second.session != session)
        return false;
    opens_.erase(found);
    return true;
}

void FireWireOpenTable::close_all(uint64_t session) {
    std::lock_guard lock(mutex_);
    std::erase_if(opens_, [session](const auto& entry) { return entry.second.session == session; });
}

} // namespace olbin::sim
