/*
 * Supplies the store contexts and builds the standing queries that run on them. One main-queue
 * context is made on first demand and shared, while other threads get private-queue children of
 * it. The special-offer requests are layered: each narrower one joins its own condition to the
 * caller's through buildCompoundPredicate and hands the result to specialOffersFetchRequest, which
 * adds the expiry and removal tests. Typed fetches go through the general fetchObjects and
 * fetchObject and then cast what comes back.
 */
#include "store/ZendarManagedObjectContext.h"

#include <mutex>

#include "dispatch/DispatchQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSDate.h"
#include "store/DataConfigurator.h"
#include "store/IdentifierList.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDSpecialOffer.h"

namespace {

// Created on first use, so it is ready even when another file's static initialiser asks for a
// context. It guards the pointer in mainContextStorage, not the context's contents.
std::mutex& mainContextMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ZendarManagedObjectContext>& mainContextStorage() {
    static auto& context = *new std::shared_ptr<ZendarManagedObjectContext>;  // never freed: other threads may use it during exit
    return context;
}

// A format that does not parse is logged and gives null.
NSPredicatePtr predicate(std::string_view format, const ValueArray& arguments) {
    NSError error;
    auto p = NSPredicate::predicateWithFormat(format, arguments, &error);
    if (!p) ZDLogError("Bad store query {}: {}", format, error.description());
    return p;
}

// A comma-separated identifier list at a key path holds the item as one of its items, case and diacritics
// ignored. Matched item by item rather than with a pattern, which gives up on long lists.
class ListItemPredicate final : public NSPredicate {
public:
    ListItemPredicate(std::string_view keyPath, std::string item)
        : list_(NSExpression::expressionForKeyPath(keyPath)),
          item_(std::move(item)),
          equal_(NSExpression::expressionForEvaluatedObject(), NSExpression::expressionForConstantValue(Value(item_)),
                 NSPredicateOperatorType::EqualTo, NSCaseInsensitivePredicateOption | NSDiacriticInsensitivePredicateOption) {}

    // Compares whole entries: for the item "ab" the list "x,AB" matches at its second entry, while
    // "abc" does not match. An object with no text at the key path never matches.
    bool evaluateWithObject(const Value& object) const override {
        auto list = list_->expressionValueWithObject(object);
        const std::string* text = list.stringPtr();
        if (!text) return false;
        const Value item(item_);
        for (auto& entry : identifierListItems(*text))
            if (equal_.compare(Value(std::move(entry)), item)) return true;
        return false;
    }
    std::string predicateFormat() const override {
        return "ANY ITEM OF " + list_->description() + " ==[cd] " + Value(item_).description();
    }

private:
    std::shared_ptr<NSExpression> list_;
    std::string item_;
    // Members are initialised in declaration order, and equal_ is built from item_, so it must
    // stay declared after it.
    NSComparisonPredicate equal_;
};

// Null entries and objects of another class are dropped, so the result can be shorter than the
// input.
template <class T>
std::vector<std::shared_ptr<T>> typed(const std::vector<NSManagedObjectPtr>& objects) {
    std::vector<std::shared_ptr<T>> out;
    out.reserve(objects.size());
    for (auto& o : objects)
        if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
    return out;
}

}  // namespace

// ---- the stack

std::shared_ptr<ZendarManagedObjectContext> ZendarManagedObjectContext::mainManagedObjectContext() {
    {
        // The lock covers this look only. Were it still held during the sync below, make would
        // wait for the same mutex on the main thread while this thread waited for make.
        std::lock_guard lock(mainContextMutex());
        if (auto& context = mainContextStorage()) return context;
    }
    // Made on the main thread only, and checked again there, so that there is exactly one.
    auto make = [] {
        {
            // Two workers can both find no context and each send make to the main queue. The
            // blocks run there one after the other, so the second finds the first one's context
            // and leaves.
            std::lock_guard lock(mainContextMutex());
            if (mainContextStorage()) return;
        }
        auto context = std::make_shared<ZendarManagedObjectContext>(NSManagedObjectContextConcurrencyType::MainQueue);
        // On a save conflict the merge goes property by property, and the changes held in memory
        // win over those in the store.
        context->setMergePolicy(NSMergeByPropertyObjectTrumpMergePolicy);
        DataConfigurator::sharedConfigurator()->configureManagedObjectContext(context);
        // The context is published only after it has been configured, so no other thread can
        // receive one that is half set up.
        std::lock_guard lock(mainContextMutex());
        mainContextStorage() = std::move(context);
    };
    // A sync onto the main queue from the main thread would wait for itself, so there make is
    // called directly.
    if (NSThread::isMainThread()) make();
    else DispatchQueue::main()->sync(make);
    std::lock_guard lock(mainContextMutex());
    return mainContextStorage();
}

std::shared_ptr<ZendarManagedObjectContext> ZendarManagedObjectContext::managedObjectContextForThread(
    const std::shared_ptr<NSThread>& thread) {
    // A null thread counts as a background thread and gets a child context.
    if (thread && thread->isMain()) return mainManagedObjectContext();
    auto context = std::make_shared<ZendarManagedObjectContext>(NSManagedObjectContextConcurrencyType::PrivateQueue);
    // Saving a child passes its changes up to the main context; they reach the store only when
    // that one is saved too.
    context->setParentContext(mainManagedObjectContext());
    return context;
}

std::shared_ptr<ZendarManagedObjectContext> managedObjectContext(const std::shared_ptr<NSThread>& thread) {
    return ZendarManagedObjectContext::managedObjectContextForThread(thread);
}

// Works only while a shared_ptr owns the context, which is why the contexts here are created with
// make_shared.
NSManagedObjectContextPtr ZendarManagedObjectContext::self() {
    return std::static_pointer_cast<NSManagedObjectContext>(shared_from_this());
}

// ---- fetch requests

NSPredicatePtr ZendarManagedObjectContext::buildCompoundPredicate(const NSPredicatePtr& base,
                                                                  const NSPredicatePtr& subpredicate) {
    std::vector<NSPredicatePtr> parts{base};
    auto compound = std::dynamic_pointer_cast<NSCompoundPredicate>(subpredicate);
    // Base A with the extra "B and C" gives "A and B and C". An OR or NOT compound must stay
    // whole, since splitting it into AND parts would change its meaning; it is added as a single
    // part. A null extra leaves only A.
    if (compound && compound->compoundPredicateType() == NSCompoundPredicateType::And) {
        for (auto& p : compound->subpredicates()) parts.push_back(p);
    } else if (subpredicate) {
        parts.push_back(subpredicate);
    }
    return NSCompoundPredicate::andPredicateWithSubpredicates(std::move(parts));
}

NSFetchRequestPtr ZendarManagedObjectContext::specialOffersFetchRequest(const NSPredicatePtr& extra) {
    auto request = NSFetchRequest::fetchRequestWithEntityName(ZDSpecialOffer::entityName);
    // The current time is fixed into the predicate here. A request that is kept and run later
    // still lets through offers that expired in between, so build a new one for an up-to-date
    // list.
    auto current = predicate("expireAt > %@ and removed != %@", {Value(NSDate::now()), Value(true)});
    request->setPredicate(buildCompoundPredicate(current, extra));
    request->setSortDescriptors({NSSortDescriptor("expireAt", true)});
    return request;
}

NSFetchRequestPtr ZendarManagedObjectContext::likedSpecialOffersFetchRequest(const NSPredicatePtr& extra) {
    // The inner call gives "liked and extra", which the outer one splits, so the final condition
    // is the current-offer test, the liked test and the extra side by side.
    auto request = specialOffersFetchRequest(buildCompoundPredicate(predicate("liked == %@", {Value(true)}), extra));
    // Replaces the order set by specialOffersFetchRequest. Descending text order is what puts
    // "special" before "online" and "online" before "card".
    request->setSortDescriptors({NSSortDescriptor("type", false), NSSortDescriptor("expireAt", true)});
    return request;
}

NSFetchRequestPtr ZendarManagedObjectContext::cardsSpecialOffersFetchRequest(const NSPredicatePtr& extra) {
    return specialOffersFetchRequest(
        buildCompoundPredicate(predicate("type == %@", {Value(SpecialOfferKindCard)}), extra));
}

NSFetchRequestPtr ZendarManagedObjectContext::cardSpecialOffersFetchRequest(const std::shared_ptr<ZDCard>& card,
                                                                            const NSPredicatePtr& extra) {
    // The card list is matched item by item: "12" is not one of "4,123".
    std::string identifier = card ? card->identifier().value_or("") : "";
    // Without a card or an identifier the request must match nothing; leaving the condition out
    // would return the current offers of every card.
    NSPredicatePtr own = identifier.empty() ? NSPredicate::predicateWithValue(false)
                                            : std::make_shared<ListItemPredicate>("cardOffer.cardIdentifiers", identifier);
    return specialOffersFetchRequest(buildCompoundPredicate(own, extra));
}

NSFetchRequestPtr ZendarManagedObjectContext::untetherSpecialOffersFetchRequest(const NSPredicatePtr& extra) {
    return specialOffersFetchRequest(
        buildCompoundPredicate(predicate("type == %@", {Value(SpecialOfferKindUntether)}), extra));
}

NSFetchRequestPtr ZendarManagedObjectContext::categorizedSpecialOffersFetchRequest(
    const std::shared_ptr<ZDOfferCategory>& category, const NSPredicatePtr& extra) {
    // A missing category goes in as a null Value, so the condition stays in place and the request
    // does not widen to all categories.
    return specialOffersFetchRequest(
        buildCompoundPredicate(predicate("categories contains %@", {category ? Value(category) : Value()}), extra));
}

NSFetchRequestPtr ZendarManagedObjectContext::liveCardsFetchRequest(const NSPredicatePtr& extra) {
    auto request = NSFetchRequest::fetchRequestWithEntityName(ZDCard::entityName);
    // A card deleted on the device can still have a record, marked by its originState, so it has
    // to be filtered out here.
    request->setPredicate(
        buildCompoundPredicate(predicate("originState != %@", {Value(DataEntityOriginDeleted)}), extra));
    request->setSortDescriptors({NSSortDescriptor("order", true)});
    return request;
}

std::size_t ZendarManagedObjectContext::liveCardsCount(const NSPredicatePtr& extra) {
    return countForFetchRequest(liveCardsFetchRequest(extra));
}

std::size_t ZendarManagedObjectContext::countForFetchRequest(const NSFetchRequestPtr& request) {
    if (!request) return 0;
    std::size_t count = 0;
    // Waiting for the block is what makes it valid to capture count and request by reference.
    performBlockAndWait([&] {
        NSError error;
        // The qualified name selects the base class's count, which takes the request by reference
        // and reports failure through error.
        count = NSManagedObjectContext::countForFetchRequest(*request, &error);
        // NSNotFound is a marker for failure and a very large number; passed on, it would look
        // like a real count.
        if (count == NSNotFound) {
            NSLog("Error while counting objects: {}", error.localizedDescription());
            count = 0;
        }
    });
    return count;
}

// ---- typed fetches

std::vector<std::shared_ptr<ZDCard>> ZendarManagedObjectContext::fetchCards(
    long fetchLimit, const NSPredicatePtr& predicate, const std::vector<NSSortDescriptor>& sortDescriptors) {
    // Inside the typed fetches `predicate` is the parameter, which hides the helper function of
    // that name above.
    return typed<ZDCard>(fetchObjects(self(), ZDCard::entityName, fetchLimit, predicate, sortDescriptors));
}

std::vector<std::shared_ptr<ZDCard>> ZendarManagedObjectContext::fetchCards(
    long fetchLimit, const std::optional<ValueDictionary>& attributes, const std::vector<NSSortDescriptor>& sortDescriptors) {
    return typed<ZDCard>(fetchObjects(self(), ZDCard::entityName, fetchLimit, attributes, sortDescriptors));
}

std::shared_ptr<ZDCard> ZendarManagedObjectContext::fetchCard(const std::optional<ValueDictionary>& attributes) {
    // Gives null both when nothing was fetched and when the object is not a ZDCard.
    return std::dynamic_pointer_cast<ZDCard>(fetchObject(self(), ZDCard::entityName, attributes));
}

std::vector<std::shared_ptr<ZDOfferCategory>> ZendarManagedObjectContext::fetchOfferCategories(
    long fetchLimit, const NSPredicatePtr& predicate, const std::vector<NSSortDescriptor>& sortDescriptors) {
    return typed<ZDOfferCategory>(fetchObjects(self(), ZDOfferCategory::entityName, fetchLimit, predicate, sortDescriptors));
}

std::vector<std::shared_ptr<ZDBrand>> ZendarManagedObjectContext::fetchBrands(
    long fetchLimit, const NSPredicatePtr& predicate, const std::vector<NSSortDescriptor>& sortDescriptors) {
    return typed<ZDBrand>(fetchObjects(self(), ZDBrand::entityName, fetchLimit, predicate, sortDescriptors));
}
