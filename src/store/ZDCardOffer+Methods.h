#pragma once
// The per-context cache behind ZDCardOffer::cards().
#include <memory>

#include "store/LiveFetchHeap.h"
#include "store/ZDCardOffer.h"

// The live cards (not deleted on the device) of one context, by identifier ascending, kept current by the
// context's change tracking. A context gets its heap at the first cards() asked through one of its offers
// and keeps it for its life.
class ZDCardOffer::CardsHeap : public LiveFetchHeap {
public:
    // Stores the context and replaces the controller: a new live query over the context's live cards when it
    // is a ZendarManagedObjectContext (a failed fetch is logged as "card fetching error …"), none otherwise.
    void setManagedObjectContext(const std::shared_ptr<NSManagedObjectContext>& context);
};
