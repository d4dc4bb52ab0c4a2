#pragma once
// ZDOnlineOffer, entity "OnlineOffer": the details of an online offer.
#include <string_view>

#include "store/ManagedObjectAccessors.h"

class ZDSpecialOffer;

class ZDOnlineOffer : public NSManagedObject {
public:
    static constexpr std::string_view entityName = "OnlineOffer";

    ZD_STRING_ATTRIBUTE(deeplink, setDeeplink, "deeplink")

    ZD_TO_ONE_RELATIONSHIP(ZDSpecialOffer, specialOffer, setSpecialOffer, "specialOffer")
};
