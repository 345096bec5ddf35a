/*
 * Creates the device system, closes it on destruction, and finds devices by GUID on the first bus
 * under the base lock.
 */
#include "sim/simctl/SimCtlModel.h"

#include "pal/base_lock.h"
#include "sim/simctl/SimCtlDriver.h"

#include <cstdio>
#include <string>

namespace olbin::simctl {

using namespace pelm::vorl;

SimCtlModel::SimCtlModel() {
    system_ = new System;
    system_->create();
}

SimCtlModel::~SimCtlModel() {
    system_->close_all();
}

reference<eap_device> SimCtlModel::device(uint64_t guid) const {
    reference<eap_device> found;
    {
        base_guard guard(&s_root_base);
        if (!system_->m_buses.empty()) {
            found = system_->m_buses.front()->find_device(guid);
        }
    }
    // Tested after the guard's scope has ended, so the throw happens without the lock; a system
    // with no buses ends here too.
    if (!found) {
        char text[64];
        std::snprintf(text, sizeof text, "no device 0x%016llx on the bus",
                      static_cast<unsigned long long>(guid));
        throw SimCtlError(text);
    }
    return found;
}

} // namespace olbin::simctl
