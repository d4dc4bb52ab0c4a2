#pragma once
// ZDSpecialOffer, entity "SpecialOffer": one promotion sent by the server. The detail record that matches
// `type` is set; the other two stay empty.
#include <string>
#include <string_view>

#include "store/ManagedObjectAccessors.h"

class ZDCardOffer;
class ZDOfferCategory;
class ZDOnlineOffer;
class ZDUntetherOffer;

// Special-offer kinds (`type`), compared exactly.
inline constexpr std::string_view SpecialOfferKindOnline = "online";
inline constexpr std::string_view SpecialOfferKindUntether = "special";
inline constexpr std::string_view SpecialOfferKindCard = "card";

class ZDSpecialOffer : public NSManagedObject {
public:
    static constexpr std::string_view entityName = "SpecialOffer";

    ZD_STRING_ATTRIBUTE(identifier, setIdentifier, "identifier")
    ZD_STRING_ATTRIBUTE(type, setType, "type")
    ZD_STRING_ATTRIBUTE(title, setTitle, "title")
    ZD_STRING_ATTRIBUTE(depiction, setDepiction, "depiction")
    ZD_STRING_ATTRIBUTE(conditions, setConditions, "conditions")
    ZD_STRING_ATTRIBUTE(shopName, setShopName, "shopName")
    ZD_STRING_ATTRIBUTE(logoImage, setLogoImage, "logoImage")
    ZD_STRING_ATTRIBUTE(listImage, setListImage, "listImage")
    ZD_STRING_ATTRIBUTE(shareLink, setShareLink, "shareLink")
    ZD_DOUBLE_ATTRIBUTE(createdAt, setCreatedAt, "createdAt")  // seconds since 2001
    ZD_DOUBLE_ATTRIBUTE(expireAt, setExpireAt, "expireAt")     // seconds since 2001
    ZD_BOOL_ATTRIBUTE(liked, setLiked, "liked")
    ZD_BOOL_ATTRIBUTE(read, setRead, "read")
    ZD_BOOL_ATTRIBUTE(changed, setChanged, "changed")
    ZD_BOOL_ATTRIBUTE(removed, setRemoved, "removed")

    ZD_TO_MANY_RELATIONSHIP(ZDOfferCategory, categories, setCategories, addCategoriesObject, removeCategoriesObject,
                            "categories")
    ZD_TO_ONE_RELATIONSHIP(ZDCardOffer, cardOffer, setCardOffer, "cardOffer")
    ZD_TO_ONE_RELATIONSHIP(ZDUntetherOffer, untetherOffer, setUntetherOffer, "untetherOffer")
    ZD_TO_ONE_RELATIONSHIP(ZDOnlineOffer, onlineOffer, setOnlineOffer, "onlineOffer")

    // ---- domain methods (ZDSpecialOffer+Methods.cpp)

    // The label under which the offer is reported to analytics: "<category name without markup>_<shop name>",
    // with "" for a missing part.
    std::string analyticsTitle() const;
};
