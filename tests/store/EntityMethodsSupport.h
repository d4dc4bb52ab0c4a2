/*
 * Builds ready-filled store objects: a helper inserts an object by its entity name, casts it to
 * that entity's class and passes the caller's values to its setters. The cast result is used at
 * once, so the entity name must give an object of exactly the class asked for. Special offers take
 * their values from one spec struct and may bring a second, linked object with them. The closing
 * template turns a list of objects into plain texts that a test can compare in one step.
 */
#pragma once
// Records for the entity-method tests: cards, brands with brand offers, and special offers with their
// card-offer part, inserted into a context (not saved).
#include <optional>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "store/LocalizedString.h"
#include "store/ZDBrand.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDSpecialOffer.h"

inline std::shared_ptr<ZDCard> makeCard(const NSManagedObjectContextPtr& context, std::optional<std::string> identifier,
                                        std::int32_t originState = DataEntityOriginIddle) {
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
    card->setIdentifier(identifier);
    card->setOriginState(originState);
    return card;
}

inline std::shared_ptr<ZDBrandOffer> makeBrandOffer(const NSManagedObjectContextPtr& context, std::optional<std::string> identifier) {
    auto offer = std::dynamic_pointer_cast<ZDBrandOffer>(insertObject(context, ZDBrandOffer::entityName));
    offer->setIdentifier(identifier);
    return offer;
}

inline std::shared_ptr<ZDBrand> makeBrand(const NSManagedObjectContextPtr& context, std::string identifier,
                                          std::optional<std::string> brandType = std::nullopt,
                                          std::vector<std::shared_ptr<ZDBrandOffer>> brandOffers = {}) {
    auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, ZDBrand::entityName));
    brand->setIdentifier(identifier);
    brand->setBrandType(brandType);
    brand->setBrandOffers(brandOffers);
    return brand;
}

// The defaults describe an unread card offer whose card-offer part names no cards and no brand
// offers, so a test sets just the fields it is about. The type field is a view and owns no text:
// what it points to must live until makeOffer has copied it into a string.
struct OfferSpec {
    std::string identifier = {};
    std::optional<std::string> cardIdentifiers = std::nullopt;
    std::optional<std::string> brandOfferIdentifiers = std::nullopt;
    bool withCardOffer = true;
    std::string_view type = SpecialOfferKindCard;
    // 2e9 seconds is about 63 years, so an offer left at the default ends around 2064.
    double expireAt = 2e9;  // seconds since 2001: far ahead
    bool read = false;
};

inline std::shared_ptr<ZDSpecialOffer> makeOffer(const NSManagedObjectContextPtr& context, const OfferSpec& given) {
    auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, ZDSpecialOffer::entityName));
    offer->setIdentifier(given.identifier);
    offer->setType(std::string(given.type));
    offer->setExpireAt(given.expireAt);
    offer->setRead(given.read);
    // Without the card-offer part, the two identifier lists of the spec have nowhere to go and are
    // ignored.
    if (given.withCardOffer) {
        auto cardOffer = std::dynamic_pointer_cast<ZDCardOffer>(insertObject(context, ZDCardOffer::entityName));
        cardOffer->setCardIdentifiers(given.cardIdentifiers);
        cardOffer->setBrandOfferIdentifiers(given.brandOfferIdentifiers);
        offer->setCardOffer(cardOffer);
    }
    return offer;
}

template <class T>
std::vector<std::string> identifiersOf(const std::vector<std::shared_ptr<T>>& objects) {
    std::vector<std::string> out;
    // A null pointer and an object without an identifier give different marks, so a failed
    // comparison shows which one was met. Order and duplicates are kept.
    for (auto& o : objects) out.push_back(o ? o->identifier().value_or("<none>") : "<null>");
    return out;
}
