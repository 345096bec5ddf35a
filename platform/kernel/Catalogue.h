// The personalities of one machine (IOKit's driver catalogue): matching dictionaries that say
// which class to create for which provider.
//
// A personality is an OSDictionary with "IOClass" (class to create), "IOProviderClass" (the
// provider's class or a superclass) and optionally "IOProbeScore" (number, default 0),
// "IOMatchCategory" (string; at most one driver per provider and category), "IONameMatch"
// (string or array of strings against the provider's name), "IOPropertyMatch" (dictionary of
// properties the provider must have with equal values), "IOResourceMatch" (a resource that
// must be published on IOResources). Other keys are the provider family's to check in its
// matchPropertyTable, or the driver's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class IOService;
class OSArray;
class OSDictionary;

namespace olbin::kernel {

class Machine;

class Catalogue {
public:
    explicit Catalogue(Machine& machine);
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // Adds the dictionaries of `personalities` (entries that are not dictionaries are skipped
    // and logged), retaining them. With `match_existing`, matching of the new personalities
    // starts for every registered service (on matching threads, from an inline event at the
    // current time). False when nothing usable was given. Any thread.
    bool add_drivers(OSArray* personalities, bool match_existing = true);

    struct Candidate {
        OSDictionary* personality; // retained for the caller
        int32_t score;             // IOProbeScore as adjusted by matchPropertyTable
    };
    // The personalities that `provider` passes (generic keys, then the provider's
    // matchPropertyTable), in catalogue order. The caller releases the personalities.
    std::vector<Candidate> candidates_for(IOService* provider);

    size_t size() const;
    // Drops every personality (machine shutdown).
    void clear();

private:
    Machine& machine_;
    mutable std::mutex mutex_;
    std::vector<OSDictionary*> personalities_;
};

} // namespace olbin::kernel
