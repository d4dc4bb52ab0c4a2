#pragma once
// ZDCardOffer, entity "CardOffer": the details of a special offer bound to cards. The identifier lists are
// the server's identifiers joined by "," without spaces.
#include <string_view>

#include "store/ManagedObjectAccessors.h"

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
};
