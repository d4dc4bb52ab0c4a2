#pragma once
// ZendarManagedObjectContext: the class of every store context of the application. The main thread has the
// one main-queue context, which owns the store; every request from another thread gets a new private-queue
// child of it, kept nowhere. The class carries the standing queries: the special offers that may be shown
// (all, liked, card-bound, of one card, not bound to cards, of one category), the live cards and their
// count, and typed fetches of cards, brands and offer categories.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObjectContext.h"
#include "store/NSManagedObjectContext+Records.h"

class NSThread;
class ZDBrand;
class ZDCard;
class ZDOfferCategory;

class ZendarManagedObjectContext : public NSManagedObjectContext {
public:
    explicit ZendarManagedObjectContext(NSManagedObjectContextConcurrencyType type) : NSManagedObjectContext(type) {}

    // The main context for the main thread, otherwise a new child context of it. The main context is made
    // once, on the main thread: a worker that asks first waits until the main thread has made it, so the
    // main thread must never wait on a worker that may be opening the store.
    static std::shared_ptr<ZendarManagedObjectContext> managedObjectContextForThread(const std::shared_ptr<NSThread>& thread);

    // Special offers still running (ending strictly after the moment the request is built) and not removed,
    // and the extra condition; soonest end first.
    virtual NSFetchRequestPtr specialOffersFetchRequest(const NSPredicatePtr& predicate = nullptr);
    // Liked ones, by kind ("special", "online", "card") and then by end.
    virtual NSFetchRequestPtr likedSpecialOffersFetchRequest(const NSPredicatePtr& predicate = nullptr);
    // Those bound to cards.
    virtual NSFetchRequestPtr cardsSpecialOffersFetchRequest(const NSPredicatePtr& predicate = nullptr);
    // Those whose card list names the card (item by item, ignoring case and diacritics).
    virtual NSFetchRequestPtr cardSpecialOffersFetchRequest(const std::shared_ptr<ZDCard>& card,
                                                            const NSPredicatePtr& predicate = nullptr);
    // Those bound to no card.
    virtual NSFetchRequestPtr untetherSpecialOffersFetchRequest(const NSPredicatePtr& predicate = nullptr);
    // Those of the category.
    virtual NSFetchRequestPtr categorizedSpecialOffersFetchRequest(const std::shared_ptr<ZDOfferCategory>& category,
                                                                   const NSPredicatePtr& predicate = nullptr);

    // Cards not deleted on the device, by `order`.
    virtual NSFetchRequestPtr liveCardsFetchRequest(const NSPredicatePtr& predicate = nullptr);
    virtual std::size_t liveCardsCount(const NSPredicatePtr& predicate = nullptr);
    // The count of the request on the context's own queue; 0 when the store fails (logged).
    virtual std::size_t countForFetchRequest(const NSFetchRequestPtr& request);
    using NSManagedObjectContext::countForFetchRequest;

    // Typed fetches; deleted cards are included unless the predicate leaves them out.
    std::vector<std::shared_ptr<ZDCard>> fetchCards(long fetchLimit = kDefaultFetchLimit,
                                                    const NSPredicatePtr& predicate = nullptr,
                                                    const std::vector<NSSortDescriptor>& sortDescriptors = {});
    std::vector<std::shared_ptr<ZDCard>> fetchCards(long fetchLimit, const std::optional<ValueDictionary>& attributes,
                                                    const std::vector<NSSortDescriptor>& sortDescriptors = {});
    std::shared_ptr<ZDCard> fetchCard(const std::optional<ValueDictionary>& attributes = std::nullopt);
    std::vector<std::shared_ptr<ZDOfferCategory>> fetchOfferCategories(
        long fetchLimit = kDefaultFetchLimit, const NSPredicatePtr& predicate = nullptr,
        const std::vector<NSSortDescriptor>& sortDescriptors = {});
    std::vector<std::shared_ptr<ZDBrand>> fetchBrands(long fetchLimit = kDefaultFetchLimit,
                                                      const NSPredicatePtr& predicate = nullptr,
                                                      const std::vector<NSSortDescriptor>& sortDescriptors = {});

    // Sets `removed` on every stored card-bound special offer of `context` (expired and hidden ones too):
    // true when its card-offer record names none of the live cards, false otherwise and for an offer without
    // that record. Runs on the calling thread, which must be `context`'s own; nothing is saved, and a failed
    // fetch changes nothing.
    virtual void fixCardsSpecialOffersForActualCards(const std::shared_ptr<NSManagedObjectContext>& context);

protected:
    // base AND extra; an extra that is an AND compound gives its own parts (one level only).
    static NSPredicatePtr buildCompoundPredicate(const NSPredicatePtr& base, const NSPredicatePtr& subpredicate);

private:
    static std::shared_ptr<ZendarManagedObjectContext> mainManagedObjectContext();
    NSManagedObjectContextPtr self();
};

// The calling thread's store context: managedObjectContext(NSThread::currentThread()).
std::shared_ptr<ZendarManagedObjectContext> managedObjectContext(const std::shared_ptr<NSThread>& thread);
