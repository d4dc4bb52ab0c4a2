/*
 * Plain accessors over the managed object's stored attributes, with a to-many link to brands;
 * matching by identifier is done in the methods of ZDCard and ZDCardOffer.
 */
#pragma once
// ZDBrandOffer, entity "BrandOffer": an offer of the partner bank at one brand's shops.
#include <string_view>

#include "store/ManagedObjectAccessors.h"

class ZDBrand;

class ZDBrandOffer : public NSManagedObject {
public:
    static constexpr std::string_view entityName = "BrandOffer";

    // The value a card offer's brandOfferIdentifiers list names; both matching loops read a
    // missing one as the empty string.
    ZD_STRING_ATTRIBUTE(identifier, setIdentifier, "identifier")
    ZD_STRING_ATTRIBUTE(category, setCategory, "category")
    ZD_STRING_ATTRIBUTE(city, setCity, "city")
    ZD_STRING_ATTRIBUTE(detailsUrl, setDetailsUrl, "detailsUrl")
    ZD_STRING_ATTRIBUTE(logoPath, setLogoPath, "logoPath")
    ZD_STRING_ATTRIBUTE(offerText, setOfferText, "offerText")
    ZD_STRING_ATTRIBUTE(offerType, setOfferType, "offerType")
    ZD_STRING_ATTRIBUTE(shopContacts, setShopContacts, "shopContacts")
    ZD_STRING_ATTRIBUTE(shopName, setShopName, "shopName")
    ZD_STRING_ATTRIBUTE(shopUrl, setShopUrl, "shopUrl")

    ZD_TO_MANY_RELATIONSHIP(ZDBrand, brands, setBrands, addBrandsObject, removeBrandsObject, "brands")
};
