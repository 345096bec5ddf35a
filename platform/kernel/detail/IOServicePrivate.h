// The parts of IOService that its matching, termination and notification code share.
// Internal to the platform.
#pragma once

#include "platform/kernel/IOService.h"

#include <vector>

namespace olbin::kernel {
class Machine;
}

class IOServicePrivate {
public:
    // Generic keys, then service->matchPropertyTable; `score` starts from IOProbeScore.
    static bool matchWithScore(IOService* service, OSDictionary* table, SInt32* score);

    // Every service of the registry under `root` (pre-order, each once), retained.
    static std::vector<IOService*> collectServices(IOService* root);

    // The matching work for a registered provider: publish notifications (when `announce`),
    // then the drivers of every category the provider has no driver for yet.
    static void runMatching(IOService* provider, bool announce);
    // Whether registering `provider` gives a matching thread anything to do.
    static bool hasMatchingWork(olbin::kernel::Machine& machine, IOService* provider);
    // Starts runMatching on a new matching thread (provider retained meanwhile).
    static void spawnMatching(olbin::kernel::Machine& machine, IOService* provider, bool announce);

    // The willTerminate / stop / detach phases for services already marked inactive (in
    // pre-order), then the terminated notifications. Releases the victims.
    static void runTermination(std::vector<IOService*> victims, IOOptionBits options);

    // Notifications of `kind` for `service` to every live notifier of the machine.
    static void deliverPublish(olbin::kernel::Machine& machine, IOService* service);
    static void deliverTerminated(olbin::kernel::Machine& machine, IOService* service);

    static void setRegistered(IOService* service) { service->registered_ = true; }
    static bool& starting(IOService* service) { return service->starting_; }
    static bool& started(IOService* service) { return service->started_; }
    static bool& inactive(IOService* service) { return service->inactive_; }
    static std::set<std::string>& matchedCategories(IOService* service) {
        return service->matched_categories_;
    }
    static std::string& matchedAsCategory(IOService* service) {
        return service->matched_as_category_;
    }
    static std::set<std::string>& categoriesInProgress(IOService* service) {
        return service->categories_in_progress_;
    }
};
