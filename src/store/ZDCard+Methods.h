#pragma once
// The per-context cache behind ZDCard::fetchLinkedObjects().
#include <memory>

#include "store/LiveFetchHeap.h"
#include "store/ZDCard.h"

// The special offers of kind "card" of one context, by identifier ascending, kept current by the context's
// change tracking. A context gets its heap at the first fetchLinkedObjects() of one of its cards and keeps it
// for its life.
class ZDCard::SpecialOffersHeap : public LiveFetchHeap {
public:
    // Stores the context; for a context, replaces the controller by a new live query over its card-bound
    // offers (a failed fetch is logged as "offers fetching error …"). Null keeps the controller in place.
    void setManagedObjectContext(const std::shared_ptr<NSManagedObjectContext>& context);
};
