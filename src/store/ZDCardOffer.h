#pragma once
// ZDCardOffer, entity "CardOffer": the details of a special offer bound to cards. The identifier lists are
// the server's identifiers joined by "," without spaces.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ManagedObjectAccessors.h"

class ZDBrandOffer;
class ZDCard;
class ZDSpecialOffer;

class ZDCardOffer : public NSManagedObject {
public:
    static constexpr std::string_view entityName = "CardOffer";

    ZD_STRING_ATTRIBUTE(cardIdentifiers, setCardIdentifiers, "cardIdentifiers")
    ZD_STRING_ATTRIBUTE(brandOfferIdentifiers, setBrandOfferIdentifiers, "brandOfferIdentifiers")
    ZD_STRING_ATTRIBUTE(bannerImage, setBannerImage, "bannerImage")
    ZD_STRING_ATTRIBUTE(contentImage, setContentImage, "contentImage")
    ZD_STRING_ATTRIBUTE(deeplink, setDeeplink, "deeplink")

    ZD_TO_ONE_RELATIONSHIP(ZDSpecialOffer, specialOffer, setSpecialOffer, "specialOffer")

    // ---- domain methods (ZDCardOffer+Methods.cpp); called on the offer's context's queue

    // What the offer names: partner-bank brand offers ("kelvo") or the user's cards ("generic").
    enum class Kind { Kelvo, Generic };
    static std::string_view rawValue(Kind kind);
    // Exactly the two raw values, case-sensitive.
    static std::optional<Kind> kindFromRawValue(std::string_view text);

    // The per-context cache of live cards (ZDCardOffer+Methods.h).
    class CardsHeap;

    // "generic" when the card list is not empty, else "kelvo" when the brand-offer list is not empty, else
    // nothing.
    std::optional<std::string> subtype() const;
    // The live cards of the offer's context that the lists name, by card identifier: first those the card
    // list names, then those whose brand has a brand offer the brand-offer list names (a card matched both
    // ways comes twice). Lists are matched item by item.
    std::vector<std::shared_ptr<ZDCard>> cards() const;
    // The stored brand offers the brand-offer list names, each once, in no particular order.
    std::vector<std::shared_ptr<ZDBrandOffer>> brandOffers() const;

private:
    std::vector<std::shared_ptr<ZDCard>> findAssociatedCards(const std::optional<std::string>& cardIdentifiers,
                                                             const std::optional<std::string>& brandOfferIdentifiers) const;
};
