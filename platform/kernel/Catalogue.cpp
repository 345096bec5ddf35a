/*
 * Stores driver personalities and finds those that fit a service. add_drivers appends them and can
 * start matching again for services already registered; candidates_for tests each stored one
 * against a provider. The mutex guards only the list, and matching and releasing happen outside
 * it. Each stored personality holds a reference, dropped by clear, which the destructor also
 * calls.
 */
#include "platform/kernel/Catalogue.h"

#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSArray.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/detail/IOServicePrivate.h"

namespace olbin::kernel {

Catalogue::Catalogue(Machine& machine) : machine_(machine) {}

Catalogue::~Catalogue() {
    clear();
}

bool Catalogue::add_drivers(OSArray* personalities, bool match_existing) {
    if (!personalities)
        return false;
    size_t added = 0;
    {
        std::lock_guard lock(mutex_);
        for (unsigned int i = 0; i < personalities->getCount(); ++i) {
            auto* personality = OSDynamicCast(OSDictionary, personalities->getObject(i));
            if (!personality) {
                IOLog("IOCatalogue: entry %u is not a dictionary, skipped\n", i);
                continue;
            }
            // The list needs its own reference, since the caller may release the array afterwards.
            personality->retain();
            personalities_.push_back(personality);
            ++added;
        }
    }
    // With nothing but skipped entries or an empty array the call fails and no matching is
    // started.
    if (added == 0)
        return false;
    if (match_existing) {
        // The registry belongs to the machine's own contexts: the walk runs there, as an
        // inline event (it only starts matching threads), whichever thread added the drivers.
        Machine& machine = machine_;
        machine.post(
            [&machine] {
                for (IOService* service : IOServicePrivate::collectServices(machine.root())) {
                    // Services not yet registered, or already going away, are passed over.
                    if (service->isRegistered() && !service->isInactive())
                        IOServicePrivate::spawnMatching(machine, service, false);
                    // Drops the reference that came with the collected list, whether or not
                    // matching was started.
                    service->release();
                }
            },
            "catalogue");
    }
    return true;
}

std::vector<Catalogue::Candidate> Catalogue::candidates_for(IOService* provider) {
    std::vector<OSDictionary*> snapshot;
    {
        std::lock_guard lock(mutex_);
        for (OSDictionary* personality : personalities_) {
            // The extra reference keeps the personality alive if clear runs on another thread
            // while the snapshot is being matched.
            personality->retain();
            snapshot.push_back(personality);
        }
    }
    std::vector<Candidate> candidates;
    for (OSDictionary* personality : snapshot) {
        SInt32 score = 0;
        if (IOServicePrivate::matchWithScore(provider, personality, &score))
            candidates.push_back({personality, score});
        else
            personality->release();
    }
    return candidates;
}

size_t Catalogue::size() const {
    std::lock_guard lock(mutex_);
    return personalities_.size();
}

void Catalogue::clear() {
    std::vector<OSDictionary*> old;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the list under the lock and leaves the releases, which may run
        // destructors, until after it is dropped.
        old.swap(personalities_);
    }
    for (OSDictionary* personality : old)
        personality->release();
}

} // namespace olbin::kernel
