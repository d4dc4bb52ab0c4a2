/*
 * Decides which card-bound offers to hide by comparing the identifiers they list with those of the
 * cards the user holds. The constructor collects two sets from the live cards, matchesNoCard looks
 * an offer's lists up in them, and the static function applies the result to the stored offers.
 * The sets are a snapshot, so cards changed later need a new object.
 */
#include "api/CardOfferVisibility.h"

#include "api/ServiceSupport.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPredicate.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDBrand.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDSpecialOffer.h"

CardOfferVisibility::CardOfferVisibility(const std::shared_ptr<NSManagedObjectContext>& context) {
    auto live = NSPredicate::predicateWithFormat("originState != %@", {Value(DataEntityOriginDeleted)});
    for (auto& object : fetchObjects(context, ZDCard::entityName, kDefaultFetchLimit, live)) {
        auto card = std::dynamic_pointer_cast<ZDCard>(object);
        if (!card) continue;
        // Empty identifiers stay out of both sets, so an empty list item can never match.
        if (auto identifier = card->identifier(); identifier && !identifier->empty()) cardIdentifiers_.insert(*identifier);
        if (auto brand = card->brand())
            for (auto& offer : brand->brandOffers())
                if (auto identifier = offer->identifier(); identifier && !identifier->empty())
                    brandOfferIdentifiers_.insert(*identifier);
    }
}

bool CardOfferVisibility::matchesNoCard(const std::shared_ptr<ZDCardOffer>& cardOffer) const {
    if (!cardOffer) return true;
    // One hit in either list is enough. An offer with both lists unset matches no card and gives
    // true.
    for (auto& identifier : service::commaSeparated(cardOffer->cardIdentifiers().value_or("")))
        if (cardIdentifiers_.count(identifier)) return false;
    for (auto& identifier : service::commaSeparated(cardOffer->brandOfferIdentifiers().value_or("")))
        if (brandOfferIdentifiers_.count(identifier)) return false;
    return true;
}

void CardOfferVisibility::fixCardsSpecialOffersForActualCards(const std::shared_ptr<NSManagedObjectContext>& context) {
    context->performBlockAndWait([&] {
        CardOfferVisibility visibility(context);
        auto cardKind = NSPredicate::predicateWithFormat("type == %@", {Value(SpecialOfferKindCard)});
        for (auto& object : fetchObjects(context, ZDSpecialOffer::entityName, kDefaultFetchLimit, cardKind)) {
            auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(object);
            if (!offer) continue;
            auto part = offer->cardOffer();
            // An offer without a card part is kept visible; the null test must stay here, because
            // matchesNoCard answers true for null.
            bool removed = part && visibility.matchesNoCard(part);
            // Written only when the value differs, so offers that are already right are not
            // touched.
            if (offer->removed() != removed) offer->setRemoved(removed);
        }
    });
}
