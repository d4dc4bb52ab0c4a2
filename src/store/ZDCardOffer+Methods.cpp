/*
 * Resolves the identifier lists of a card offer into stored cards and brand offers, and uses the
 * result to flag special offers that no live card matches. cards() reads a heap of live cards
 * shared by the offers of one context, so asking many offers does not need a card query for each.
 * brandOffers() keeps no cache and runs a fetch on each call that has identifiers.
 * fixCardsSpecialOffersForActualCards() ties these together by calling cards() for every
 * card-bound offer of a context.
 */
#include "store/ZDCardOffer+Methods.h"

#include <unordered_set>

#include "coredata/NSSortDescriptor.h"
#include "store/IdentifierList.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDBrand.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCard.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZendarManagedObjectContext.h"

namespace {

constexpr std::string_view cardsHeapKey = "ZDCardOffer.CardsHeap";

}  // namespace

std::string_view ZDCardOffer::rawValue(Kind kind) {
    switch (kind) {
        case Kind::Kelvo: return "kelvo";
        case Kind::Generic: return "generic";
    }
    return "";
}

std::optional<ZDCardOffer::Kind> ZDCardOffer::kindFromRawValue(std::string_view text) {
    // Compares through rawValue(), so the two directions agree; a new kind must be added both to
    // this list and to the switch.
    for (auto kind : {Kind::Kelvo, Kind::Generic})
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

void ZDCardOffer::CardsHeap::setManagedObjectContext(const std::shared_ptr<NSManagedObjectContext>& context) {
    context_ = context;
    // Cleared before the context is checked, so a null or unsuitable context does not go on
    // serving the previous context's cards.
    controller_ = nullptr;
    auto zendarContext = std::dynamic_pointer_cast<ZendarManagedObjectContext>(context);
    if (!zendarContext) return;
    auto request = zendarContext->liveCardsFetchRequest(nullptr);
    // Both matching passes keep this order.
    request->setSortDescriptors({NSSortDescriptor("identifier", true)});
    controller_ = makeController(request, context, "card fetching error ");
}

std::optional<std::string> ZDCardOffer::subtype() const {
    // The card list is tested first, so an offer with both lists filled is "generic".
    if (auto cards = cardIdentifiers(); cards && !cards->empty()) return std::string(rawValue(Kind::Generic));
    if (auto offers = brandOfferIdentifiers(); offers && !offers->empty()) return std::string(rawValue(Kind::Kelvo));
    return std::nullopt;
}

std::vector<std::shared_ptr<ZDCard>> ZDCardOffer::cards() const {
    return findAssociatedCards(cardIdentifiers(), brandOfferIdentifiers());
}

std::vector<std::shared_ptr<ZDCard>> ZDCardOffer::findAssociatedCards(
    const std::optional<std::string>& cardIdentifiers, const std::optional<std::string>& brandOfferIdentifiers) const {
    auto context = managedObjectContext();
    if (!context) return {};
    auto objects = attachedHeap<CardsHeap>(context, cardsHeapKey)->fetchedObjects();
    if (!objects) return {};
    std::vector<std::shared_ptr<ZDCard>> liveCards;
    for (auto& object : *objects) {
        auto card = std::dynamic_pointer_cast<ZDCard>(object);
        // One object of another class gives up the whole answer, not just that entry.
        if (!card) return {};
        liveCards.push_back(std::move(card));
    }

    // The two passes do not look at each other's hits: for the lists "5,6" and "9", a card "5"
    // whose brand has brand offer "9" is added once by each.
    std::vector<std::shared_ptr<ZDCard>> result;
    if (cardIdentifiers) {
        for (auto& card : liveCards)
            if (auto identifier = card->identifier(); identifier && identifierListContains(*cardIdentifiers, *identifier))
                result.push_back(card);
    }
    if (brandOfferIdentifiers) {
        for (auto& card : liveCards) {
            auto brand = card->brand();
            if (!brand) continue;
            for (auto& brandOffer : brand->brandOffers()) {
                if (identifierListContains(*brandOfferIdentifiers, brandOffer->identifier().value_or(""))) {
                    result.push_back(card);
                    // Ends the search at the first hit, so several matching brand offers still add
                    // the card once in this pass.
                    break;
                }
            }
        }
    }
    return result;
}

std::vector<std::shared_ptr<ZDBrandOffer>> ZDCardOffer::brandOffers() const {
    auto list = brandOfferIdentifiers();
    auto context = managedObjectContext();
    if (!list || !context) return {};
    ValueArray identifiers;
    for (auto& item : identifierListItems(*list)) identifiers.emplace_back(item);
    // With no identifiers nothing could match, so the fetch is skipped.
    if (identifiers.empty()) return {};
    NSError error;
    // %K puts in an attribute name and %@ a value, here the array that IN searches.
    auto predicate = NSPredicate::predicateWithFormat("%K IN %@", {Value("identifier"), Value(std::move(identifiers))}, &error);
    std::vector<std::shared_ptr<ZDBrandOffer>> result;
    // Holds object addresses, so the same object returned twice is kept once.
    std::unordered_set<const NSManagedObject*> seen;
    for (auto& object : fetchObjects(context, ZDBrandOffer::entityName, kDefaultFetchLimit, predicate))
        if (auto brandOffer = std::dynamic_pointer_cast<ZDBrandOffer>(object); brandOffer && seen.insert(object.get()).second)
            result.push_back(std::move(brandOffer));
    return result;
}

void ZendarManagedObjectContext::fixCardsSpecialOffersForActualCards(const std::shared_ptr<NSManagedObjectContext>& context) {
    if (!context) return;
    auto request = NSFetchRequest::fetchRequestWithEntityName(ZDSpecialOffer::entityName);
    request->setPredicate(NSPredicate::predicateWithFormat("type == %@", {Value(SpecialOfferKindCard)}));
    auto offers = context->executeFetchRequest(*request);
    // A failed fetch leaves all the flags as they were.
    if (!offers) return;
    for (auto& object : *offers) {
        auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(object);
        if (!offer) continue;
        auto cardOffer = offer->cardOffer();
        // Written in both directions: an offer whose only card was deleted becomes removed, and is
        // cleared again once a live card matches. An offer without card details is never marked
        // removed. Saving the context is left to the caller.
        offer->setRemoved(cardOffer ? cardOffer->cards().empty() : false);
    }
}
