#pragma once
// Whether a card-bound special offer applies to any of the user's live cards, by the card identifiers and
// the partner-bank brand-offer identifiers its card part lists (each list matched item by item).
//
// This is the service's own copy of the rule until the card-offer entity methods (`ZDCardOffer::cards`
// and the context's `fixCardsSpecialOffersForActualCards`) are in the store; the service calls the two
// functions below only, so that switching over touches nothing else.
#include <memory>
#include <set>
#include <string>

class NSManagedObjectContext;
class ZDCardOffer;

class CardOfferVisibility {
public:
    // Reads the context's live cards once; use it inside the context's perform block.
    explicit CardOfferVisibility(const std::shared_ptr<NSManagedObjectContext>& context);

    // True when the card part names none of the live cards.
    bool matchesNoCard(const std::shared_ptr<ZDCardOffer>& cardOffer) const;

    // Sets `removed` of every offer of the card kind: true exactly when its card part matches no live card.
    // Saves nothing.
    static void fixCardsSpecialOffersForActualCards(const std::shared_ptr<NSManagedObjectContext>& context);

private:
    std::set<std::string> cardIdentifiers_;
    std::set<std::string> brandOfferIdentifiers_;
};
