#pragma once
// ZDUntetherOffer, entity "UntetherOffer": the details of a special offer bound to no card ("special").
#include <string_view>

#include "store/ManagedObjectAccessors.h"

class ZDSpecialOffer;

class ZDUntetherOffer : public NSManagedObject {
public:
    static constexpr std::string_view entityName = "UntetherOffer";

    ZD_STRING_ATTRIBUTE(bannerImage, setBannerImage, "bannerImage")
    ZD_STRING_ATTRIBUTE(contentImage, setContentImage, "contentImage")
    ZD_STRING_ATTRIBUTE(deeplink, setDeeplink, "deeplink")

    ZD_TO_ONE_RELATIONSHIP(ZDSpecialOffer, specialOffer, setSpecialOffer, "specialOffer")
};
