// Registry bookkeeping of one machine that the service classes share: the matching
// notifications and the matching and termination work in flight (so shutdown knows when the
// registry has settled). Internal; owned by the Machine.
#pragma once

#include <cstddef>
#include <vector>

class IOService;
class OSSymbol;

namespace olbin::kernel::detail {

class ServiceNotifier;

struct RegistryState {
    std::vector<ServiceNotifier*> notifiers; // retained
    size_t matching_in_flight = 0;
    size_t terminations_in_flight = 0;

    bool settled() const { return matching_in_flight == 0 && terminations_in_flight == 0; }
};

} // namespace olbin::kernel::detail
